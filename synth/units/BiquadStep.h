#pragma once
// One step of a direct-form-I biquad written once over a lane type V (float, F32x2, F32x4,
// F32x8): the bass shelf's own loop and the channel strip's fused lanes (ChannelLanes.h) both
// step through it, so every path performs the same operations in the same order.
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

// Coefficients already divided by a0, and the two previous inputs and outputs.
template <class V>
struct BiquadLanes {
    V b0, b1, b2, a1, a2;
};
template <class V>
struct BiquadState {
    V x1, x2, y1, y2;
};

// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 on x + 2^-18, summed left to right; the stored x1
// keeps the offset.
template <class V>
[[gnu::always_inline]] inline V biquadStep(V in, const BiquadLanes<V>& c, BiquadState<V>& s) {
    const V x = in + simd::splat<V>(kDenormalOffset);
    const V y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

}  // namespace vantorelle
