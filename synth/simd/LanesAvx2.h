#pragma once
// The eight-lane type: four stereo pairs in an AVX register. Only the AVX2 units of the layers
// (synth/units/Avx2Units.cpp, synth/voice/Avx2Voice.cpp, synth/effects/Avx2Effects.cpp) include
// this; they are called after checking the CPU.
#include <immintrin.h>

#include <cstdint>

#include "synth/simd/Lanes.h"

namespace vantorelle::simd {

struct F32x8 {
    static constexpr int kPairs = 4;
    static constexpr int kLanes = 8;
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

    // Channel strip lanes (synth/effects/ChannelLanes.h).
    friend F32x8 absolute(F32x8 a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
    // x where x > y (ordered), else y: vmaxps by definition, as for F32x4.
    friend F32x8 greaterOr(F32x8 x, F32x8 y) { return {_mm256_max_ps(x.v, y.v)}; }
    friend F32x8 swapPairs(F32x8 x) { return {_mm256_permute_ps(x.v, 0xB1)}; }
    // Eight consecutive floats, and back (any alignment).
    static F32x8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
    void store(float* p) const { _mm256_storeu_ps(p, v); }

    // Voice filters and output stage: the eight lanes as eight independent values, one voice
    // each (the F32x4 operations of the same names, eight wide).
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
    static F32x8 mask(const bool* on) {
        auto bits = [&](int j) { return on[j] ? -1 : 0; };
        return {_mm256_castsi256_ps(_mm256_setr_epi32(bits(0), bits(1), bits(2), bits(3), bits(4),
                                                      bits(5), bits(6), bits(7)))};
    }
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

// The operations shared by the strip, voice and oscillator kernels: each is the eight-lane form of
// the F32x4/U32x4 one in Lanes.h, with the same result per lane.

[[gnu::always_inline]] inline F32x8 operator/(F32x8 a, F32x8 b) {
    return {_mm256_div_ps(a.v, b.v)};
}
[[gnu::always_inline]] inline F32x8 operator&(F32x8 a, F32x8 b) {
    return {_mm256_and_ps(a.v, b.v)};
}
[[gnu::always_inline]] inline F32x8 operator|(F32x8 a, F32x8 b) {
    return {_mm256_or_ps(a.v, b.v)};
}
[[gnu::always_inline]] inline F32x8 andNot(F32x8 m, F32x8 x) {
    return {_mm256_andnot_ps(m.v, x.v)};
}
// Ordered comparisons, false where either is NaN, as cmpgtps and cmpleps.
[[gnu::always_inline]] inline F32x8 operator>(F32x8 a, F32x8 b) {
    return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OS)};
}
[[gnu::always_inline]] inline F32x8 operator<=(F32x8 a, F32x8 b) {
    return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OS)};
}
// Per lane x where m is set, else y. The masks come from comparisons (all bits or none per
// lane), so the blend, which reads each lane's top bit, picks what and/andnot/or would.
[[gnu::always_inline]] inline F32x8 select(F32x8 m, F32x8 x, F32x8 y) {
    return {_mm256_blendv_ps(y.v, x.v, m.v)};
}
[[gnu::always_inline]] inline F32x8 floorExact(F32x8 q) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 integral =
        _mm256_cmp_ps(_mm256_andnot_ps(signBit, q.v), _mm256_set1_ps(8388608.0f), _CMP_NLT_US);
    __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(q.v));
    t = _mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, q.v, _CMP_GT_OS), _mm256_set1_ps(1.0f)));
    t = _mm256_or_ps(_mm256_andnot_ps(signBit, t), _mm256_and_ps(signBit, q.v));
    return {_mm256_or_ps(_mm256_and_ps(integral, q.v), _mm256_andnot_ps(integral, t))};
}

// Eight unsigned 32-bit integers, as U32x4.
struct U32x8 {
    static constexpr int kLanes = 8;
    __m256i v;

    static U32x8 set1(uint32_t x) { return {_mm256_set1_epi32(static_cast<int32_t>(x))}; }
    static U32x8 ramp(uint32_t start, uint32_t step) {
        auto at = [&](uint32_t k) { return static_cast<int32_t>(start + k * step); };
        return {_mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7))};
    }
    friend U32x8 operator+(U32x8 a, U32x8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
    friend U32x8 operator-(U32x8 a, U32x8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
    friend U32x8 operator>>(U32x8 a, int bits) { return {_mm256_srli_epi32(a.v, bits)}; }
    friend U32x8 operator^(U32x8 a, U32x8 b) { return {_mm256_xor_si256(a.v, b.v)}; }
    friend U32x8 operator&(U32x8 a, U32x8 b) { return {_mm256_and_si256(a.v, b.v)}; }
    friend U32x8 operator|(U32x8 a, U32x8 b) { return {_mm256_or_si256(a.v, b.v)}; }
    friend U32x8 andNot(U32x8 m, U32x8 x) { return {_mm256_andnot_si256(m.v, x.v)}; }
    friend U32x8 operator<(U32x8 a, U32x8 b) {
        const __m256i top = _mm256_set1_epi32(INT32_MIN);
        return {_mm256_cmpgt_epi32(_mm256_xor_si256(b.v, top), _mm256_xor_si256(a.v, top))};
    }
    friend U32x8 topBitMask(U32x8 a) { return {_mm256_srai_epi32(a.v, 31)}; }
};

[[gnu::always_inline]] inline F32x8 toFloatSigned(U32x8 x) {
    return {_mm256_cvtepi32_ps(x.v)};
}
[[gnu::always_inline]] inline F32x8 floatMask(U32x8 m) {
    return {_mm256_castsi256_ps(m.v)};
}
[[gnu::always_inline]] inline U32x8 multiplyLow(U32x8 a, U32x8 b) {
    return {_mm256_mullo_epi32(a.v, b.v)};
}
template <>
struct UintLanesOf<F32x8> {
    using type = U32x8;
};

// lessOr of Lanes.h.
[[gnu::always_inline]] inline F32x8 lessOr(F32x8 x, F32x8 y) {
    return {_mm256_min_ps(x.v, y.v)};
}

}  // namespace vantorelle::simd
