#pragma once
// The eight-lane type: four stereo pairs in an AVX register. Only the unit compiled for AVX2
// (synth/simd/Avx2Kernels.cpp) includes this; the engine calls it after checking the CPU.
#include <immintrin.h>

namespace vantorelle::simd {

struct F32x8 {
    static constexpr int kPairs = 4;
    __m256 v;

    static F32x8 set1(float x) { return {_mm256_set1_ps(x)}; }
    static F32x8 loadPairs(const float* const* buffers, int frame) {
        auto pair = [&](int k) {
            return _mm_castpd_ps(
                _mm_load_sd(reinterpret_cast<const double*>(buffers[k] + 2 * frame)));
        };
        const __m128 low = _mm_movelh_ps(pair(0), pair(1));
        const __m128 high = _mm_movelh_ps(pair(2), pair(3));
        return {_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1)};
    }
    void storePairs(float* const* buffers, int frame) const {
        const __m128 low = _mm256_castps256_ps128(v);
        const __m128 high = _mm256_extractf128_ps(v, 1);
        _mm_storel_pi(reinterpret_cast<__m64*>(buffers[0] + 2 * frame), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(buffers[1] + 2 * frame), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(buffers[2] + 2 * frame), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(buffers[3] + 2 * frame), high);
    }
    friend F32x8 operator+(F32x8 a, F32x8 b) { return {_mm256_add_ps(a.v, b.v)}; }
    friend F32x8 operator-(F32x8 a, F32x8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
    friend F32x8 operator*(F32x8 a, F32x8 b) { return {_mm256_mul_ps(a.v, b.v)}; }

    // --- Channel strip lanes (synth/effects/ChannelLanes.h): the F32x4 operations at eight
    // lanes.
    friend F32x8 operator/(F32x8 a, F32x8 b) { return {_mm256_div_ps(a.v, b.v)}; }
    friend F32x8 absolute(F32x8 a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
    friend F32x8 greaterOr(F32x8 x, F32x8 y) {
        const __m256 m = _mm256_cmp_ps(x.v, y.v, _CMP_GT_OQ);
        return {_mm256_blendv_ps(y.v, x.v, m)};
    }
    friend F32x8 operator&(F32x8 a, F32x8 b) { return {_mm256_and_ps(a.v, b.v)}; }
    friend F32x8 operator|(F32x8 a, F32x8 b) { return {_mm256_or_ps(a.v, b.v)}; }
    friend F32x8 operator>(F32x8 a, F32x8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
    // Per lane x where m is set, else y (m all bits set or clear per lane).
    friend F32x8 select(F32x8 m, F32x8 x, F32x8 y) { return {_mm256_blendv_ps(y.v, x.v, m.v)}; }
    friend F32x8 swapPairs(F32x8 x) { return {_mm256_permute_ps(x.v, 0xB1)}; }
};

}  // namespace vantorelle::simd
