#pragma once
// The three conversions every synthesis unit shares. The engine's output is defined bit for bit,
// so each of these has exactly one implementation and every unit calls it.

#if !defined(__wasm__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdint>

#include "synth/core/ExactMath.h"

namespace vantorelle {

// Float to signed 32-bit, round to nearest with ties to even (under the engine's rounding mode);
// NaN and values outside the int32 range give 0x80000000, as the SSE conversion does.
inline int32_t toInt32(float x) {
#if defined(__wasm__)
    // WebAssembly rounds to nearest, ties to even (f32.nearest); the range check gives what
    // cvtss2si gives outside it and for NaN.
    const float r = __builtin_rintf(x);
    return r >= -2147483648.0f && r < 2147483648.0f ? static_cast<int32_t>(r) : INT32_MIN;
#else
    return _mm_cvtss_si32(_mm_set_ss(x));
#endif
}

// 2^x, correctly rounded to single precision.
inline float exp2Exact(float x) {
    return exact::exp2(x);
}

// x^y as 2^(y * log2 x), with the product formed in single precision.
inline float powExact(float x, float y) {
    const float l = exact::log2(x);
    return exp2Exact(y * l);
}

// Twice the rounded value of v/128 * 2^31, in 32-bit arithmetic: a parameter of exactly 128
// converts to 0x80000000 and so wraps to 0.
inline uint32_t phaseFromParam(float v) {
    const float kToHalfCycle = 2147483648.0f;  // 2^31
    return static_cast<uint32_t>(toInt32(v * (1.0f / 128.0f) * kToHalfCycle)) * 2u;
}

// A 32-bit phase (2^32 per cycle) as a fraction in [0, 1), kept to its top 23 bits.
inline constexpr float kFraction23 = 1.0f / 8388608.0f;  // 2^-23
inline float phaseFraction(uint32_t phase) {
    return static_cast<float>(static_cast<int32_t>(phase >> 9)) * kFraction23;
}

// The constant that recursive stages and voice outputs add so decaying states settle at small
// normal values instead of denormals (2^-18).
inline constexpr float kDenormalOffset = 1.0f / 262144.0f;

}  // namespace vantorelle
