#pragma once
// The two filter kinds' per-sample arithmetic, written once over a lane type V (float, F32x4,
// F32x8): Filter's per-mode kernels and the voices' lane sets (VoiceFilterLanes.h) both step
// through these, so every path performs the same operations in the same order. Everything is
// in an anonymous namespace: each unit has its own copy (the AVX2 unit must not define code the
// other units could link to).
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {
namespace {

namespace filtersteps {

// State-variable filter, two passes on the held input x. Leaves pass 2's low and band in the
// states and returns pass 2's high.
template <class V>
[[gnu::always_inline]] inline V stateVariable(V x, V freq, V damp, V& low, V& band) {
    const V d = simd::splat<V>(kDenormalOffset);
    const V xd = x + d;
    low = low + freq * band - d;
    V high = xd - damp * band - low;
    band = band + freq * high;
    low = low + freq * band;
    high = xd - damp * band - low;
    band = band + freq * high;
    return high;
}

// One pass of the four-pole ladder with the cubic soft clip on the last stage. The feedback
// loop through s4 makes each pass one long dependency chain; nothing in it may be reordered
// without changing the output bits.
template <class V>
[[gnu::always_inline]] inline void ladderPass(V x, V p, V k, V feedback, V& s0, V& s1, V& s2, V& s3,
                                              V& s4) {
    const V d = simd::splat<V>(kDenormalOffset);
    const V six = simd::splat<V>(6.0f);
    const V t = (x + d) - feedback * s4;
    const V y1 = p * (t + s0) + k * s1;
    const V y2 = p * (y1 + s1) + k * s2;
    const V y3 = p * (y2 + s2) + k * s3;
    V y4 = p * (y3 + s3) + k * s4;
    y4 = y4 - y4 * y4 * y4 / six - d;
    s0 = x;
    s1 = y1;
    s2 = y2;
    s3 = y3;
    s4 = y4;
}

}  // namespace filtersteps

}  // namespace
}  // namespace vantorelle
