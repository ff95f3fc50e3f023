#pragma once
// Lane types for the kernels that run several independent recursions side by side. A kernel is
// written once as a template over one of these; every operator is one IEEE single-precision
// operation per lane (no fused multiply-add, no reassociation), so a lane computes exactly what
// the scalar code computes and every lane width gives the same bits.
//
// The lanes hold stereo frames: kPairs (left, right) pairs, one per channel, so a frame of
// kPairs interleaved channel buffers loads and stores with one access per channel.
//   F32x2  one pair in two scalar floats (the plain code, any CPU)
//   F32x4  two pairs in an SSE register (every x86-64 CPU), or a WebAssembly SIMD register
//   F32x8  four pairs in an AVX register (synth/simd/LanesAvx2.h, only in the AVX2 unit)
//
// Kernels of one-channel units (the voice filters) see the same types as kLanes independent
// values, one unit per lane, and run their scalar form on plain float, the one-lane type; the
// free functions at the end (splat, gatherFields, gatherLanes, ...) take either.
//
// The WebAssembly edition implements F32x4 and U32x4 on wasm_simd128.h below. It does not use
// the compiler's SSE emulation for them: clang 14 moves that emulation's 64-bit lane loads
// (_mm_load_sd) past its lane stores to the same address (_mm_storel_pi), so lanes load and
// store through plain memory accesses here. __m128 stays the register type so that the few SSE
// calls outside this header still compile there (plain arithmetic, shuffles and full loads).
#if defined(__wasm_simd128__)
#define VANTORELLE_WASM_LANES 1
#include <wasm_simd128.h>
#else
#define VANTORELLE_WASM_LANES 0
#endif
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vantorelle::simd {

#if VANTORELLE_WASM_LANES
// A stereo frame as one 64-bit float's bits, and back (loads, stores and lane moves keep every
// bit, NaN patterns included; nothing here does arithmetic on it). A float rather than an
// integer keeps the frame in a vector register: V8 loads and stores it there directly, where
// an integer goes through a general register and a transfer each way. The empty asm statement
// hides the value from the instruction selector, which would otherwise fold the access into
// v128.load64_zero or v128.store64_lane: clang 14 drops those instructions' order against other
// accesses to the same address (a look-ahead line then reads the frame it has just stored).
[[gnu::always_inline]] inline double loadFrameBits(const float* p) {
    double bits;
    std::memcpy(&bits, p, sizeof bits);
    __asm__ volatile("" : "+r"(bits));
    return bits;
}
[[gnu::always_inline]] inline void storeFrameBits(double bits, float* p) {
    __asm__ volatile("" : "+r"(bits));
    std::memcpy(p, &bits, sizeof bits);
}
#endif

struct F32x2 {
    static constexpr int kPairs = 1;
    float l, r;

    static F32x2 set1(float x) { return {x, x}; }
    // Frame `frame` of each of the kPairs interleaved stereo buffers.
    static F32x2 loadPairs(const float* const* buffers, int frame) {
        return {buffers[0][2 * frame], buffers[0][2 * frame + 1]};
    }
    void storePairs(float* const* buffers, int frame) const {
        buffers[0][2 * frame] = l;
        buffers[0][2 * frame + 1] = r;
    }
    friend F32x2 operator+(F32x2 a, F32x2 b) { return {a.l + b.l, a.r + b.r}; }
    friend F32x2 operator-(F32x2 a, F32x2 b) { return {a.l - b.l, a.r - b.r}; }
    friend F32x2 operator*(F32x2 a, F32x2 b) { return {a.l * b.l, a.r * b.r}; }
    friend F32x2 operator/(F32x2 a, F32x2 b) { return {a.l / b.l, a.r / b.r}; }
    // |a| per lane; and per lane x where x > y, else y (y also when either is NaN).
    friend F32x2 absolute(F32x2 a) { return {__builtin_fabsf(a.l), __builtin_fabsf(a.r)}; }
    friend F32x2 greaterOr(F32x2 x, F32x2 y) {
        return {x.l > y.l ? x.l : y.l, x.r > y.r ? x.r : y.r};
    }
};

#if VANTORELLE_WASM_LANES
struct F32x4 {
    static constexpr int kPairs = 2;
    static constexpr int kLanes = 4;
    __m128 v;

    v128_t bits() const { return reinterpret_cast<const v128_t&>(v); }
    static F32x4 of(v128_t x) { return {reinterpret_cast<const __m128&>(x)}; }

    static F32x4 set1(float x) { return of(wasm_f32x4_splat(x)); }
    static F32x4 gather(const float* const* buffers, int i) {
        return of(wasm_f32x4_make(buffers[0][i], buffers[1][i], buffers[2][i], buffers[3][i]));
    }
    void scatter(float* const* buffers, int count, int i) const {
        alignas(16) float values[kLanes];
        wasm_v128_store(values, bits());
        for (int j = 0; j < count; ++j) buffers[j][i] = values[j];
    }
    void scatterAll(float* const* buffers, int i) const {
        buffers[0][i] = wasm_f32x4_extract_lane(bits(), 0);
        buffers[1][i] = wasm_f32x4_extract_lane(bits(), 1);
        buffers[2][i] = wasm_f32x4_extract_lane(bits(), 2);
        buffers[3][i] = wasm_f32x4_extract_lane(bits(), 3);
    }
    static F32x4 load(const float* p) { return of(wasm_v128_load(p)); }
    void store(float* p) const { wasm_v128_store(p, bits()); }
    friend void transpose(F32x4& a, F32x4& b, F32x4& c, F32x4& d) {
        const v128_t ab0 = wasm_i32x4_shuffle(a.bits(), b.bits(), 0, 4, 1, 5);
        const v128_t ab1 = wasm_i32x4_shuffle(a.bits(), b.bits(), 2, 6, 3, 7);
        const v128_t cd0 = wasm_i32x4_shuffle(c.bits(), d.bits(), 0, 4, 1, 5);
        const v128_t cd1 = wasm_i32x4_shuffle(c.bits(), d.bits(), 2, 6, 3, 7);
        a = of(wasm_i64x2_shuffle(ab0, cd0, 0, 2));
        b = of(wasm_i64x2_shuffle(ab0, cd0, 1, 3));
        c = of(wasm_i64x2_shuffle(ab1, cd1, 0, 2));
        d = of(wasm_i64x2_shuffle(ab1, cd1, 1, 3));
    }
    friend F32x4 interleaveLow(F32x4 a, F32x4 b) {
        return of(wasm_i32x4_shuffle(a.bits(), b.bits(), 0, 4, 1, 5));
    }
    friend F32x4 interleaveHigh(F32x4 a, F32x4 b) {
        return of(wasm_i32x4_shuffle(a.bits(), b.bits(), 2, 6, 3, 7));
    }
    static F32x4 mask(const bool* on) {
        auto bits = [&](int j) { return on[j] ? -1 : 0; };
        return of(wasm_i32x4_make(bits(0), bits(1), bits(2), bits(3)));
    }
    // Each pair as one plain 64-bit access.
    static F32x4 loadPairs(const float* const* buffers, int frame) {
        return of(wasm_f64x2_make(loadFrameBits(buffers[0] + 2 * frame),
                                  loadFrameBits(buffers[1] + 2 * frame)));
    }
    void storePairs(float* const* buffers, int frame) const {
        storeFrameBits(wasm_f64x2_extract_lane(bits(), 0), buffers[0] + 2 * frame);
        storeFrameBits(wasm_f64x2_extract_lane(bits(), 1), buffers[1] + 2 * frame);
    }
    friend F32x4 operator+(F32x4 a, F32x4 b) { return of(wasm_f32x4_add(a.bits(), b.bits())); }
    friend F32x4 operator-(F32x4 a, F32x4 b) { return of(wasm_f32x4_sub(a.bits(), b.bits())); }
    friend F32x4 operator*(F32x4 a, F32x4 b) { return of(wasm_f32x4_mul(a.bits(), b.bits())); }
    friend F32x4 operator/(F32x4 a, F32x4 b) { return of(wasm_f32x4_div(a.bits(), b.bits())); }
    friend F32x4 absolute(F32x4 a) { return of(wasm_f32x4_abs(a.bits())); }
    // f32x4.pmax(y, x) is y < x ? x : y by definition (one of its inputs, bits kept): one maxps
    // in V8, where the compare and the select are four instructions.
    friend F32x4 greaterOr(F32x4 x, F32x4 y) { return of(wasm_f32x4_pmax(y.bits(), x.bits())); }
    friend F32x4 operator&(F32x4 a, F32x4 b) { return of(wasm_v128_and(a.bits(), b.bits())); }
    friend F32x4 operator|(F32x4 a, F32x4 b) { return of(wasm_v128_or(a.bits(), b.bits())); }
    // ~m & x (wasm's andnot clears the second operand's bits from the first).
    friend F32x4 andNot(F32x4 m, F32x4 x) { return of(wasm_v128_andnot(x.bits(), m.bits())); }
    friend F32x4 operator>(F32x4 a, F32x4 b) { return of(wasm_f32x4_gt(a.bits(), b.bits())); }
    friend F32x4 operator<=(F32x4 a, F32x4 b) { return of(wasm_f32x4_le(a.bits(), b.bits())); }
    // f32x4.floor is floor(q) exactly as the SSE form computes it for every input: -0 and the
    // negatives in (-1, 0) give -0 and -1, magnitudes of 2^23 and above and the infinities
    // pass unchanged, a quiet NaN passes with its bits (a signalling NaN comes out quieted,
    // which the next arithmetic operation does to it on every edition). V8 compiles it to one
    // roundps where the SSE form's truncation would be a long saturating sequence.
    friend F32x4 floorExact(F32x4 q) { return of(wasm_f32x4_floor(q.bits())); }
};
#else
struct F32x4 {
    static constexpr int kPairs = 2;
    static constexpr int kLanes = 4;
    __m128 v;

    static F32x4 set1(float x) { return {_mm_set1_ps(x)}; }
    // Element i of each lane's buffer.
    static F32x4 gather(const float* const* buffers, int i) {
        return {_mm_setr_ps(buffers[0][i], buffers[1][i], buffers[2][i], buffers[3][i])};
    }
    // Element i of the first count lanes' buffers.
    void scatter(float* const* buffers, int count, int i) const {
        alignas(16) float values[kLanes];
        _mm_store_ps(values, v);
        for (int j = 0; j < count; ++j) buffers[j][i] = values[j];
    }
    // Voice filters: element i of every lane's buffer, each lane stored straight from the
    // register (no round trip through memory, whose reload could wait for the store to retire).
    void scatterAll(float* const* buffers, int i) const {
        _mm_store_ss(buffers[0] + i, v);
        _mm_store_ss(buffers[1] + i, _mm_shuffle_ps(v, v, 1));
        _mm_store_ss(buffers[2] + i, _mm_movehl_ps(v, v));
        _mm_store_ss(buffers[3] + i, _mm_shuffle_ps(v, v, 3));
    }
    // Four consecutive floats, and back (any alignment).
    static F32x4 load(const float* p) { return {_mm_loadu_ps(p)}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    // Rows to columns: afterwards a holds element 0 of a, b, c, d, and so on.
    friend void transpose(F32x4& a, F32x4& b, F32x4& c, F32x4& d) {
        _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
    }
    // (a0, b0, a1, b1) and (a2, b2, a3, b3): two lane sets as interleaved pairs.
    friend F32x4 interleaveLow(F32x4 a, F32x4 b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
    friend F32x4 interleaveHigh(F32x4 a, F32x4 b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
    // All bits set in the lanes where on[j], clear elsewhere.
    static F32x4 mask(const bool* on) {
        auto bits = [&](int j) { return on[j] ? -1 : 0; };
        return {_mm_castsi128_ps(_mm_setr_epi32(bits(0), bits(1), bits(2), bits(3)))};
    }
    static F32x4 loadPairs(const float* const* buffers, int frame) {
        const __m128 low =
            _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(buffers[0] + 2 * frame)));
        return {_mm_loadh_pi(low, reinterpret_cast<const __m64*>(buffers[1] + 2 * frame))};
    }
    void storePairs(float* const* buffers, int frame) const {
        _mm_storel_pi(reinterpret_cast<__m64*>(buffers[0] + 2 * frame), v);
        _mm_storeh_pi(reinterpret_cast<__m64*>(buffers[1] + 2 * frame), v);
    }
    friend F32x4 operator+(F32x4 a, F32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
    friend F32x4 operator-(F32x4 a, F32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend F32x4 operator*(F32x4 a, F32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
    friend F32x4 operator/(F32x4 a, F32x4 b) { return {_mm_div_ps(a.v, b.v)}; }
    friend F32x4 absolute(F32x4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
    // maxps is x > y ? x : y by definition (y for a NaN or two zeros): one instruction, one
    // cycle on a meter's or a peak hold's chain where the compare and the select are four.
    friend F32x4 greaterOr(F32x4 x, F32x4 y) { return {_mm_max_ps(x.v, y.v)}; }
    // Bitwise, for picking lanes through a mask: (m & x) | andNot(m, y) is x where m is set.
    friend F32x4 operator&(F32x4 a, F32x4 b) { return {_mm_and_ps(a.v, b.v)}; }
    friend F32x4 operator|(F32x4 a, F32x4 b) { return {_mm_or_ps(a.v, b.v)}; }
    friend F32x4 andNot(F32x4 m, F32x4 x) { return {_mm_andnot_ps(m.v, x.v)}; }
    // Comparisons as masks (all bits set where true; false where either is NaN).
    friend F32x4 operator>(F32x4 a, F32x4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
    friend F32x4 operator<=(F32x4 a, F32x4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
    // floor(q) as floorExact computes it: toward zero, a step down where that was above q,
    // the sign of q kept; magnitudes of 2^23 and above, infinities and NaN pass unchanged.
    friend F32x4 floorExact(F32x4 q) {
        const __m128 signBit = _mm_set1_ps(-0.0f);
        const __m128 integral = _mm_cmpnlt_ps(_mm_andnot_ps(signBit, q.v), _mm_set1_ps(8388608.0f));
        __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(q.v));
        t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, q.v), _mm_set1_ps(1.0f)));
        t = _mm_or_ps(_mm_andnot_ps(signBit, t), _mm_and_ps(signBit, q.v));
        return {_mm_or_ps(_mm_and_ps(integral, q.v), _mm_andnot_ps(integral, t))};
    }
};
#endif

// Four unsigned 32-bit integers: phases and their wrapping arithmetic. Masks are all bits set
// where true.
#if VANTORELLE_WASM_LANES
struct U32x4 {
    static constexpr int kLanes = 4;
    __m128i v;

    static U32x4 set1(uint32_t x) { return {wasm_u32x4_splat(x)}; }
    static U32x4 ramp(uint32_t start, uint32_t step) {
        return {wasm_u32x4_make(start, start + step, start + 2 * step, start + 3 * step)};
    }
    friend U32x4 operator+(U32x4 a, U32x4 b) { return {wasm_i32x4_add(a.v, b.v)}; }
    friend U32x4 operator-(U32x4 a, U32x4 b) { return {wasm_i32x4_sub(a.v, b.v)}; }
    friend U32x4 operator>>(U32x4 a, int bits) { return {wasm_u32x4_shr(a.v, bits)}; }
    friend U32x4 operator^(U32x4 a, U32x4 b) { return {wasm_v128_xor(a.v, b.v)}; }
    friend U32x4 operator&(U32x4 a, U32x4 b) { return {wasm_v128_and(a.v, b.v)}; }
    friend U32x4 operator|(U32x4 a, U32x4 b) { return {wasm_v128_or(a.v, b.v)}; }
    friend U32x4 andNot(U32x4 m, U32x4 x) { return {wasm_v128_andnot(x.v, m.v)}; }
    friend U32x4 operator<(U32x4 a, U32x4 b) { return {wasm_u32x4_lt(a.v, b.v)}; }
    friend U32x4 topBitMask(U32x4 a) { return {wasm_i32x4_shr(a.v, 31)}; }
};
#else
struct U32x4 {
    static constexpr int kLanes = 4;
    __m128i v;

    static U32x4 set1(uint32_t x) { return {_mm_set1_epi32(static_cast<int32_t>(x))}; }
    // start, start + step, start + 2 step, start + 3 step, each wrapping modulo 2^32.
    static U32x4 ramp(uint32_t start, uint32_t step) {
        return {_mm_setr_epi32(static_cast<int32_t>(start), static_cast<int32_t>(start + step),
                               static_cast<int32_t>(start + 2 * step),
                               static_cast<int32_t>(start + 3 * step))};
    }
    friend U32x4 operator+(U32x4 a, U32x4 b) { return {_mm_add_epi32(a.v, b.v)}; }
    friend U32x4 operator-(U32x4 a, U32x4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
    // Logical shift right (zeros in from the top).
    friend U32x4 operator>>(U32x4 a, int bits) { return {_mm_srli_epi32(a.v, bits)}; }
    friend U32x4 operator^(U32x4 a, U32x4 b) { return {_mm_xor_si128(a.v, b.v)}; }
    friend U32x4 operator&(U32x4 a, U32x4 b) { return {_mm_and_si128(a.v, b.v)}; }
    friend U32x4 operator|(U32x4 a, U32x4 b) { return {_mm_or_si128(a.v, b.v)}; }
    friend U32x4 andNot(U32x4 m, U32x4 x) { return {_mm_andnot_si128(m.v, x.v)}; }
    // Unsigned a < b (SSE2 compares signed: both flipped at the top bit first).
    friend U32x4 operator<(U32x4 a, U32x4 b) {
        const __m128i top = _mm_set1_epi32(INT32_MIN);
        return {_mm_cmplt_epi32(_mm_xor_si128(a.v, top), _mm_xor_si128(b.v, top))};
    }
    // All bits set where the top bit is, clear elsewhere.
    friend U32x4 topBitMask(U32x4 a) { return {_mm_srai_epi32(a.v, 31)}; }
};
#endif

// The bits read as a signed 32-bit integer, converted to the nearest float (cvtdq2ps).
inline float toFloatSigned(uint32_t x) {
    return static_cast<float>(static_cast<int32_t>(x));
}
#if VANTORELLE_WASM_LANES
inline F32x4 toFloatSigned(U32x4 x) {
    return F32x4::of(wasm_f32x4_convert_i32x4(x.v));
}
#else
inline F32x4 toFloatSigned(U32x4 x) {
    return {_mm_cvtepi32_ps(x.v)};
}
#endif
inline uint32_t topBitMask(uint32_t x) {
    return static_cast<uint32_t>(static_cast<int32_t>(x) >> 31);
}

// Eight samples to 16-bit PCM with the rule of WaveFile::toPcm16: x = sample * 32767, then
// +-32767 at or beyond full scale, 0 for NaN, else x rounded by the current rounding mode
// (cvtps2dq, as toInt32 rounds). The clamp leaves in-range values as they are, so the pack's
// saturation never acts.
#if VANTORELLE_WASM_LANES
inline void toPcm16Eight(const float* in, int16_t* out) {
    const v128_t scale = wasm_f32x4_splat(32767.0f);
    const v128_t top = wasm_f32x4_splat(32767.0f);
    const v128_t bottom = wasm_f32x4_splat(-32767.0f);
    // 1.5 * 2^23: a float of magnitude up to 2^22 added to it is rounded to the nearest
    // integer (ties to even, wasm's only mode) in the low mantissa bits, so the sum's bits less
    // the constant's are that integer. Exact for the clamped range, and two operations where
    // V8's saturating truncation is a long sequence on x64.
    const v128_t magic = wasm_f32x4_splat(12582912.0f);
    v128_t half[2];
    for (int h = 0; h < 2; ++h) {
        const v128_t x = wasm_f32x4_mul(wasm_v128_load(in + 4 * h), scale);
        // maxps and minps as SSE has them, the second operand unless the first compares above
        // (below) it, are pmax and pmin with the operands swapped; NaN then becomes 0 through
        // the ordered mask.
        const v128_t high = wasm_f32x4_pmax(bottom, x);
        const v128_t clamped = wasm_f32x4_pmin(top, high);
        const v128_t ordered = wasm_v128_and(clamped, wasm_f32x4_eq(x, x));
        half[h] = wasm_i32x4_sub(wasm_f32x4_add(ordered, magic), magic);
    }
    wasm_v128_store(out, wasm_i16x8_narrow_i32x4(half[0], half[1]));
}
#else
inline void toPcm16Eight(const float* in, int16_t* out) {
    const __m128 scale = _mm_set1_ps(32767.0f);
    const __m128 top = _mm_set1_ps(32767.0f);
    const __m128 bottom = _mm_set1_ps(-32767.0f);
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(in + 4 * h), scale);
        // maxps gives its second operand where x is NaN; the ordered mask then makes it 0.
        const __m128 clamped = _mm_min_ps(_mm_max_ps(x, bottom), top);
        half[h] = _mm_cvtps_epi32(_mm_and_ps(clamped, _mm_cmpord_ps(x, x)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(half[0], half[1]));
}
#endif

// A mask over integer lanes as a mask over float lanes (the one-lane mask is a bool).
inline bool floatMask(bool m) {
    return m;
}
#if VANTORELLE_WASM_LANES
inline F32x4 floatMask(U32x4 m) {
    return F32x4::of(m.v);
}
#else
inline F32x4 floatMask(U32x4 m) {
    return {_mm_castsi128_ps(m.v)};
}
#endif

// Per lane x where m is set, else y.
inline float select(bool m, float x, float y) {
    return m ? x : y;
}
#if VANTORELLE_WASM_LANES
inline F32x4 select(F32x4 m, F32x4 x, F32x4 y) {
    return F32x4::of(wasm_v128_bitselect(x.bits(), y.bits(), m.bits()));
}
#else
inline F32x4 select(F32x4 m, F32x4 x, F32x4 y) {
    return {_mm_or_ps(_mm_and_ps(m.v, x.v), _mm_andnot_ps(m.v, y.v))};
}
#endif
inline bool andNot(bool m, bool x) {
    return !m && x;
}

// The integer lanes beside float lanes V: uint32_t beside float, U32x4 beside F32x4.
template <class V>
using UintLanes = std::conditional_t<std::is_same_v<V, float>, uint32_t, U32x4>;

// The lanes' phases: start, start + step, ... (one lane: start).
template <class U>
U rampLanes(uint32_t start, uint32_t step) {
    if constexpr (std::is_same_v<U, uint32_t>) {
        return start;
    } else {
        return U::ramp(start, step);
    }
}
// A mask of U's lanes with every lane on or every lane off.
template <class U>
auto uniformMask(bool on) {
    if constexpr (std::is_same_v<U, uint32_t>) {
        return on;
    } else {
        return U::set1(on ? ~0u : 0u);
    }
}
template <class U>
U splatUint(uint32_t x) {
    if constexpr (std::is_same_v<U, uint32_t>) {
        return x;
    } else {
        return U::set1(x);
    }
}

// kPairs (left, right) pairs from consecutive floats, and back.
template <class V>
V loadInterleaved(const float* pairs) {
    V out;
    __builtin_memcpy(&out, pairs, sizeof out);
    return out;
}
template <class V>
void storeInterleaved(const V& x, float* pairs) {
    __builtin_memcpy(pairs, &x, sizeof x);
}

// Per pair of lanes a record's two floats (left, right), and back.
template <class V, class Record>
V loadFields(Record* const* records, float Record::*left, float Record::*right) {
    alignas(32) float values[2 * V::kPairs];
    for (int k = 0; k < V::kPairs; ++k) {
        values[2 * k] = records[k]->*left;
        values[2 * k + 1] = records[k]->*right;
    }
    V out;
    static_assert(sizeof(V) == sizeof values);
    __builtin_memcpy(&out, values, sizeof values);
    return out;
}

template <class V, class Record>
void storeFields(const V& x, Record* const* records, int count, float Record::*left,
                 float Record::*right) {
    alignas(32) float values[2 * V::kPairs];
    __builtin_memcpy(values, &x, sizeof values);
    for (int k = 0; k < count; ++k) {
        records[k]->*left = values[2 * k];
        records[k]->*right = values[2 * k + 1];
    }
}

// One-channel units in lanes; V is float (one unit) or a type with kLanes.
template <class V>
inline constexpr int kLaneCount = [] {
    if constexpr (std::is_same_v<V, float>) {
        return 1;
    } else {
        return V::kLanes;
    }
}();

template <class V>
V splat(float x) {
    if constexpr (std::is_same_v<V, float>) {
        return x;
    } else {
        return V::set1(x);
    }
}

// kLaneCount<V> consecutive floats, and back (any alignment).
template <class V>
V loadLanes(const float* p) {
    if constexpr (std::is_same_v<V, float>) {
        return *p;
    } else {
        return V::load(p);
    }
}
inline void storeLanes(float x, float* p) {
    *p = x;
}
template <class V>
void storeLanes(const V& x, float* p) {
    x.store(p);
}

// Element i of each lane's buffer, and back into the first count lanes' buffers.
template <class V>
V gatherLanes(const float* const* buffers, int i) {
    if constexpr (std::is_same_v<V, float>) {
        return buffers[0][i];
    } else {
        return V::gather(buffers, i);
    }
}
inline void scatterLanes(float x, float* const* buffers, int, int i) {
    buffers[0][i] = x;
}
template <class V>
void scatterLanes(const V& x, float* const* buffers, int count, int i) {
    x.scatter(buffers, count, i);
}

// Voice filters and output stage: V::kLanes consecutive samples from `first` of each lane's
// buffer as V::kLanes vectors of one sample each (r[t] holds sample first + t of every lane),
// and back. One load or store per buffer, the rest is shuffles.
template <class V>
[[gnu::always_inline]] inline void transposeSquare(V (&r)[V::kLanes]) {
    if constexpr (V::kLanes == 4) {
        transpose(r[0], r[1], r[2], r[3]);
    } else {
        transpose(r);
    }
}
template <class V>
[[gnu::always_inline]] inline void loadTransposed(const float* const* buffers, int first,
                                                  V (&r)[V::kLanes]) {
    for (int j = 0; j < V::kLanes; ++j) r[j] = V::load(buffers[j] + first);
    transposeSquare(r);
}
template <class V>
[[gnu::always_inline]] inline void storeTransposed(V (&r)[V::kLanes], float* const* buffers,
                                                   int first) {
    transposeSquare(r);
    for (int j = 0; j < V::kLanes; ++j) r[j].store(buffers[j] + first);
}

// Per lane one record's field, and back into the first count records.
template <class V, class Record>
V gatherFields(Record* const* records, float Record::*field) {
    if constexpr (std::is_same_v<V, float>) {
        return records[0]->*field;
    } else {
        alignas(32) float values[V::kLanes];
        for (int j = 0; j < V::kLanes; ++j) values[j] = records[j]->*field;
        V out;
        static_assert(sizeof(V) == sizeof values);
        __builtin_memcpy(&out, values, sizeof values);
        return out;
    }
}
template <class V, class Record>
void scatterFields(const V& x, Record* const* records, int count, float Record::*field) {
    if constexpr (std::is_same_v<V, float>) {
        records[0]->*field = x;
    } else {
        alignas(32) float values[V::kLanes];
        __builtin_memcpy(values, &x, sizeof values);
        for (int j = 0; j < count; ++j) records[j]->*field = values[j];
    }
}

// --- Channel strip lanes (synth/effects/ChannelLanes.h) ---------------------------------------
// Each pair's two lanes swapped: (r0, l0, r1, l1), so x + swapPairs(x) holds L + R in both lanes
// of a pair.
#if VANTORELLE_WASM_LANES
inline F32x4 swapPairs(F32x4 x) {
    return F32x4::of(wasm_i32x4_shuffle(x.bits(), x.bits(), 1, 0, 3, 2));
}
inline F32x4 loadPair(const float* p) {
    return F32x4::of(wasm_f64x2_make(loadFrameBits(p), 0.0));
}
inline void storePair(F32x4 x, float* p) {
    storeFrameBits(wasm_f64x2_extract_lane(x.bits(), 0), p);
}
inline float lane0(F32x4 x) {
    return wasm_f32x4_extract_lane(x.bits(), 0);
}
inline float lane1(F32x4 x) {
    return wasm_f32x4_extract_lane(x.bits(), 1);
}
inline F32x4 evenLanes(F32x4 a, F32x4 b) {
    return F32x4::of(wasm_i32x4_shuffle(a.bits(), b.bits(), 0, 2, 4, 6));
}
inline F32x4 oddLanes(F32x4 a, F32x4 b) {
    return F32x4::of(wasm_i32x4_shuffle(a.bits(), b.bits(), 1, 3, 5, 7));
}
inline F32x4 gatherIndexed(const float* base, const uint32_t* index) {
    return F32x4::of(
        wasm_f32x4_make(base[index[0]], base[index[1]], base[index[2]], base[index[3]]));
}
inline void storeIntegers(U32x4 x, uint32_t* p) {
    wasm_v128_store(p, x.v);
}
// cvtps2dq: nearest, ties to even (wasm has no other rounding mode), and 0x80000000 for NaN and
// values outside the int32 range, where the saturating truncation would give a bound.
inline U32x4 toInt32Lanes(F32x4 x) {
    const v128_t rounded = wasm_f32x4_nearest(x.bits());
    const v128_t inRange = wasm_v128_and(wasm_f32x4_lt(rounded, wasm_f32x4_splat(2147483648.0f)),
                                         wasm_f32x4_ge(rounded, wasm_f32x4_splat(-2147483648.0f)));
    return {wasm_v128_bitselect(wasm_i32x4_trunc_sat_f32x4(rounded), wasm_i32x4_splat(INT32_MIN),
                                inRange)};
}
inline U32x4 multiplyLow(U32x4 a, uint32_t b) {
    return {wasm_i32x4_mul(a.v, wasm_u32x4_splat(b))};
}
inline U32x4 clampSigned(U32x4 v, int32_t lo, int32_t hi) {
    return {wasm_i32x4_min(wasm_i32x4_max(v.v, wasm_i32x4_splat(lo)), wasm_i32x4_splat(hi))};
}
// clang 14 writes the extending multiplies as extend + i64x2.mul and moves the factor's
// extension out of a loop, after which it emits them as such, and V8 expands each i64x2.mul
// into three pmuludq with shifts and adds. The volatile empty asm statement keeps the splat
// beside the multiplies, which then stay single extmul instructions (a pmuludq each in V8).
inline void multiplyWide(U32x4 a, uint32_t b, U32x4& high, U32x4& low) {
    v128_t factor = wasm_u32x4_splat(b);
    __asm__ volatile("" : "+r"(factor));
    const v128_t p01 = wasm_u64x2_extmul_low_u32x4(a.v, factor);   // lanes 0 and 1
    const v128_t p23 = wasm_u64x2_extmul_high_u32x4(a.v, factor);  // lanes 2 and 3
    low = {wasm_i32x4_shuffle(p01, p23, 0, 2, 4, 6)};
    high = {wasm_i32x4_shuffle(p01, p23, 1, 3, 5, 7)};
}
#else
inline F32x4 swapPairs(F32x4 x) {
    return {_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(2, 3, 0, 1))};
}
// A stereo frame (left, right) in lanes 0 and 1 with lanes 2 and 3 zero, and back; and the
// value of lane 0 or lane 1.
inline F32x4 loadPair(const float* p) {
    return {_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)))};
}
inline void storePair(F32x4 x, float* p) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), x.v);
}
inline float lane0(F32x4 x) {
    return _mm_cvtss_f32(x.v);
}
inline float lane1(F32x4 x) {
    return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(1, 1, 1, 1)));
}
// Lanes 0 and 2 of a then of b, and lanes 1 and 3 likewise: the left and the right values of
// four interleaved stereo frames.
inline F32x4 evenLanes(F32x4 a, F32x4 b) {
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))};
}
inline F32x4 oddLanes(F32x4 a, F32x4 b) {
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))};
}
// base[index[0]] .. base[index[3]].
inline F32x4 gatherIndexed(const float* base, const uint32_t* index) {
    return {_mm_setr_ps(base[index[0]], base[index[1]], base[index[2]], base[index[3]])};
}
inline void storeIntegers(U32x4 x, uint32_t* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v);
}
// The lanes' floats to signed 32-bit integers as toInt32 converts one (cvtps2dq: the current
// rounding, 0x80000000 out of range); the lower 32 bits of a * b per lane; and the lanes read
// as signed integers clamped to lo .. hi.
inline U32x4 toInt32Lanes(F32x4 x) {
    return {_mm_cvtps_epi32(x.v)};
}
inline U32x4 multiplyLow(U32x4 a, uint32_t b) {
    const __m128i factor = _mm_set1_epi32(static_cast<int32_t>(b));
    const __m128i even = _mm_mul_epu32(a.v, factor);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), factor);
    return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
inline U32x4 clampSigned(U32x4 v, int32_t lo, int32_t hi) {
    const __m128i low = _mm_set1_epi32(lo), high = _mm_set1_epi32(hi);
    const __m128i below = _mm_cmplt_epi32(v.v, low), above = _mm_cmpgt_epi32(v.v, high);
    __m128i x = _mm_or_si128(_mm_and_si128(below, low), _mm_andnot_si128(below, v.v));
    x = _mm_or_si128(_mm_and_si128(above, high), _mm_andnot_si128(above, x));
    return {x};
}
// Per lane the 64-bit product a * b split into its upper and lower 32 bits (the modulated
// delay's tap position: whole samples and fraction).
inline void multiplyWide(U32x4 a, uint32_t b, U32x4& high, U32x4& low) {
    const __m128i factor = _mm_set1_epi32(static_cast<int32_t>(b));
    const __m128i even = _mm_mul_epu32(a.v, factor);                     // lanes 0 and 2
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), factor);  // lanes 1 and 3
    low = {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
    high = {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 3, 1)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 3, 1)))};
}
#endif

// --- Oscillators (synth/voice/OscillatorKernels.h) ---

// The integer lanes beside float lanes V, for every lane type (LanesAvx2.h adds F32x8's).
template <class V>
struct UintLanesOf {
    using type = UintLanes<V>;
};

// Per lane the low 32 bits of a * b, wrapping like uint32_t. SSE2 has no 32-bit lane
// multiply: the even and the odd lanes as two 64-bit products, their low halves put back.
[[gnu::always_inline]] inline uint32_t multiplyLow(uint32_t a, uint32_t b) {
    return a * b;
}
#if VANTORELLE_WASM_LANES
[[gnu::always_inline]] inline U32x4 multiplyLow(U32x4 a, U32x4 b) {
    return {wasm_i32x4_mul(a.v, b.v)};
}
#else
[[gnu::always_inline]] inline U32x4 multiplyLow(U32x4 a, U32x4 b) {
    const __m128i even = _mm_mul_epu32(a.v, b.v);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
    return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
#endif
// Per lane an unsigned record field, and back into the first count records.
template <class U, class Record>
[[gnu::always_inline]] inline U gatherUintFields(Record* const* records, uint32_t Record::*field) {
    if constexpr (std::is_same_v<U, uint32_t>) {
        return records[0]->*field;
    } else {
        alignas(32) uint32_t values[U::kLanes];
        for (int j = 0; j < U::kLanes; ++j) values[j] = records[j]->*field;
        U out;
        static_assert(sizeof(U) == sizeof values);
        __builtin_memcpy(&out, values, sizeof values);
        return out;
    }
}
template <class U, class Record>
[[gnu::always_inline]] inline void scatterUintFields(const U& x, Record* const* records, int count,
                                                     uint32_t Record::*field) {
    if constexpr (std::is_same_v<U, uint32_t>) {
        records[0]->*field = x;
    } else {
        alignas(32) uint32_t values[U::kLanes];
        __builtin_memcpy(values, &x, sizeof values);
        for (int j = 0; j < count; ++j) records[j]->*field = values[j];
    }
}

// Voice set-up: bit i set where a[i] and b[i] differ in their bits (n <= 64), four at a time.
#if VANTORELLE_WASM_LANES
inline uint64_t differingBits(const float* a, const float* b, int n) {
    uint64_t moved = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const v128_t same = wasm_i32x4_eq(wasm_v128_load(a + i), wasm_v128_load(b + i));
        moved |= static_cast<uint64_t>(~wasm_i32x4_bitmask(same) & 15) << i;
    }
#else
inline uint64_t differingBits(const float* a, const float* b, int n) {
    uint64_t moved = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)));
        moved |= static_cast<uint64_t>(~same & 15) << i;
    }
#endif
    for (; i < n; ++i) {
        uint32_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        moved |= static_cast<uint64_t>(x != y) << i;
    }
    return moved;
}

// --- Modulated delay (synth/effects/ModulatedDelay.cpp) ---
// Per lane k the adjacent floats base[index[k]] (into first) and base[index[k] + 1] (into
// second): four 64-bit loads and two shuffles, where two gathers take eight loads and their
// inserts.
#if VANTORELLE_WASM_LANES
inline void gatherAdjacent(const float* base, const uint32_t* index, F32x4& first, F32x4& second) {
    const v128_t a =
        wasm_f64x2_make(loadFrameBits(base + index[0]), loadFrameBits(base + index[1]));
    const v128_t b =
        wasm_f64x2_make(loadFrameBits(base + index[2]), loadFrameBits(base + index[3]));
    first = F32x4::of(wasm_i32x4_shuffle(a, b, 0, 2, 4, 6));
    second = F32x4::of(wasm_i32x4_shuffle(a, b, 1, 3, 5, 7));
}
#else
inline void gatherAdjacent(const float* base, const uint32_t* index, F32x4& first, F32x4& second) {
    auto pair = [&](int k) { return reinterpret_cast<const __m64*>(base + index[k]); };
    const __m128 a = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(0)), pair(1));
    const __m128 b = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(2)), pair(3));
    first = {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))};
    second = {_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
#endif

// --- Reverb (synth/effects/Reverb.cpp) ---
// The lanes' bits as unsigned integers, and the lanes' unsigned minimum.
#if VANTORELLE_WASM_LANES
[[gnu::always_inline]] inline U32x4 bitsOf(F32x4 x) {
    return {x.bits()};
}
[[gnu::always_inline]] inline U32x4 minUnsigned(U32x4 a, U32x4 b) {
    return {wasm_u32x4_min(a.v, b.v)};
}
#else
[[gnu::always_inline]] inline U32x4 bitsOf(F32x4 x) {
    return {_mm_castps_si128(x.v)};
}
// SSE2 has no unsigned minimum (pminud is SSE4.1): the compare's flip and a select.
[[gnu::always_inline]] inline U32x4 minUnsigned(U32x4 a, U32x4 b) {
    const __m128i less = (a < b).v;
    return {_mm_or_si128(_mm_and_si128(less, a.v), _mm_andnot_si128(less, b.v))};
}
#endif

// --- Clamps (synth/units/SaturatorKernel.h) ---
// Per lane x where x < y, else y (y also when either is NaN, and for two zeros): minps, or
// f32x4.pmin(y, x) by its definition, one instruction where a comparison and a select are
// four. With greaterOr, v < -1 ? -1 : v is greaterOr(-1, v) and v > 1 ? 1 : v is lessOr(1, v).
[[gnu::always_inline]] inline float lessOr(float x, float y) {
    return x < y ? x : y;
}
#if VANTORELLE_WASM_LANES
[[gnu::always_inline]] inline F32x4 lessOr(F32x4 x, F32x4 y) {
    return F32x4::of(wasm_f32x4_pmin(y.bits(), x.bits()));
}
#else
[[gnu::always_inline]] inline F32x4 lessOr(F32x4 x, F32x4 y) {
    return {_mm_min_ps(x.v, y.v)};
}
#endif

}  // namespace vantorelle::simd

namespace vantorelle::simd {

// Register loops in WebAssembly. V8 keeps the values a loop holds in locals in its sixteen
// vector registers as far as they go and spills the rest at each definition, so a loop whose
// coefficients and masks clang has hoisted spends its time storing them to the stack and back. The
// voices' state-variable loops keep only their states in locals: the chunk they step lives in
// memory (keepInMemory) and each sample reads the coefficients anew (reloadFromMemory), plain loads
// that cost less than the spills (measured in node: 27 against 22 ns a sample for three sets of
// four voices). Elsewhere both are nothing.
#if VANTORELLE_WASM_LANES
[[gnu::always_inline]] inline void keepInMemory(const void* p) {
    __asm__ volatile("" : : "r"(p) : "memory");
}
[[gnu::always_inline]] inline void reloadFromMemory() {
    __asm__ volatile("" : : : "memory");
}
#else
[[gnu::always_inline]] inline void keepInMemory(const void*) {}
[[gnu::always_inline]] inline void reloadFromMemory() {}
#endif

}  // namespace vantorelle::simd
