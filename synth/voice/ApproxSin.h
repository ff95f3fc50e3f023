#pragma once
// The synthesizer's polynomial sine, shared by the oscillators and the LFOs.
#include <cmath>

#include "synth/simd/Lanes.h"

namespace vantorelle {

inline constexpr float kSinPi = 3.1415927f;
inline constexpr float kSinHalfPi = 1.5707964f;
inline constexpr float kSinThreeHalfPi = 4.712389f;
inline constexpr float kSinTwoPi = 6.2831855f;

// sin(x) for x in [-pi/2, pi/2] by an odd seventh-order polynomial (error below 1e-4); V is
// float or a lane type, each lane computing what float computes.
template <class V>
inline V sinePoly(V x) {
    using simd::splat;
    const V x2 = x * x;
    return x * (splat<V>(1.0f) + x2 * (splat<V>(-0.16666f) +
                                       x2 * (splat<V>(0.0083143f) + x2 * splat<V>(-0.00018542f))));
}

// floor(q), bit for bit, without a library call (the baseline x86-64 target has no rounding
// instruction): values of magnitude 2^23 and above, infinities and NaN are already integral.
inline float floorExact(float q) {
    constexpr float kIntegralFrom = 8388608.0f;  // 2^23: every float this large is an integer
    if (!(std::fabs(q) < kIntegralFrom)) return q;
    float t = static_cast<float>(static_cast<int>(q));  // toward zero
    if (t > q) t -= 1.0f;
    return std::copysign(t, q);  // keeps floor(-0) = -0
}

// sin(a) for any finite angle a in radians: reduced into [0, 2 pi), folded into
// [-pi/2, pi/2], then the polynomial.
template <class V>
inline V approxSin(V a) {
    using simd::splat;
    const V twoPi = splat<V>(kSinTwoPi);
    const V r = a - twoPi * floorExact(a / twoPi);
    const V folded = simd::select(r <= splat<V>(kSinThreeHalfPi), splat<V>(kSinPi) - r, r - twoPi);
    return sinePoly(simd::select(r <= splat<V>(kSinHalfPi), r, folded));
}

}  // namespace vantorelle
