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

    // Voice filters and output stage: the eight lanes as eight independent values, one voice
    // each (the F32x4 operations of the same names, eight wide).
    static constexpr int kLanes = 8;
    static F32x8 gather(const float* const* buffers, int i) {
        return {_mm256_setr_ps(buffers[0][i], buffers[1][i], buffers[2][i], buffers[3][i],
                               buffers[4][i], buffers[5][i], buffers[6][i], buffers[7][i])};
    }
    void scatter(float* const* buffers, int count, int i) const {
        alignas(32) float values[kLanes];
        _mm256_store_ps(values, v);
        for (int j = 0; j < count; ++j) buffers[j][i] = values[j];
    }
    void scatterAll(float* const* buffers, int i) const {
        const __m128 low = _mm256_castps256_ps128(v);
        const __m128 high = _mm256_extractf128_ps(v, 1);
        _mm_store_ss(buffers[0] + i, low);
        _mm_store_ss(buffers[1] + i, _mm_shuffle_ps(low, low, 1));
        _mm_store_ss(buffers[2] + i, _mm_movehl_ps(low, low));
        _mm_store_ss(buffers[3] + i, _mm_shuffle_ps(low, low, 3));
        _mm_store_ss(buffers[4] + i, high);
        _mm_store_ss(buffers[5] + i, _mm_shuffle_ps(high, high, 1));
        _mm_store_ss(buffers[6] + i, _mm_movehl_ps(high, high));
        _mm_store_ss(buffers[7] + i, _mm_shuffle_ps(high, high, 3));
    }
    static F32x8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
    static F32x8 mask(const bool* on) {
        auto bits = [&](int j) { return on[j] ? -1 : 0; };
        return {_mm256_castsi256_ps(_mm256_setr_epi32(bits(0), bits(1), bits(2), bits(3), bits(4),
                                                      bits(5), bits(6), bits(7)))};
    }
    friend F32x8 operator/(F32x8 a, F32x8 b) { return {_mm256_div_ps(a.v, b.v)}; }
    friend F32x8 operator&(F32x8 a, F32x8 b) { return {_mm256_and_ps(a.v, b.v)}; }
    friend F32x8 operator|(F32x8 a, F32x8 b) { return {_mm256_or_ps(a.v, b.v)}; }
    friend F32x8 andNot(F32x8 m, F32x8 x) { return {_mm256_andnot_ps(m.v, x.v)}; }
    // (a0, b0, a1, b1, a2, b2, a3, b3) and (a4, b4, ..., a7, b7): two lane sets as
    // interleaved pairs, in order.
    friend F32x8 interleaveLow(F32x8 a, F32x8 b) {
        return {_mm256_permute2f128_ps(_mm256_unpacklo_ps(a.v, b.v), _mm256_unpackhi_ps(a.v, b.v),
                                       0x20)};
    }
    friend F32x8 interleaveHigh(F32x8 a, F32x8 b) {
        return {_mm256_permute2f128_ps(_mm256_unpacklo_ps(a.v, b.v), _mm256_unpackhi_ps(a.v, b.v),
                                       0x31)};
    }
    // Eight rows to columns: afterwards r[k] holds element k of r[0] .. r[7].
    friend void transpose(F32x8 (&r)[8]) {
        const __m256 t0 = _mm256_unpacklo_ps(r[0].v, r[1].v);
        const __m256 t1 = _mm256_unpackhi_ps(r[0].v, r[1].v);
        const __m256 t2 = _mm256_unpacklo_ps(r[2].v, r[3].v);
        const __m256 t3 = _mm256_unpackhi_ps(r[2].v, r[3].v);
        const __m256 t4 = _mm256_unpacklo_ps(r[4].v, r[5].v);
        const __m256 t5 = _mm256_unpackhi_ps(r[4].v, r[5].v);
        const __m256 t6 = _mm256_unpacklo_ps(r[6].v, r[7].v);
        const __m256 t7 = _mm256_unpackhi_ps(r[6].v, r[7].v);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        r[0].v = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1].v = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2].v = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3].v = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4].v = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5].v = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6].v = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7].v = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
};

}  // namespace vantorelle::simd
