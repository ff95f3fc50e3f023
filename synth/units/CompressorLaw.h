#pragma once
// The compressor's per-frame law written once over a lane type V (F32x4, F32x8; a stereo frame
// in a lane pair): the peak detector, the look-ahead line's wrap, the ratio law and the gain
// smoothing. Compressor's own passes and the channel strip's fused lanes (ChannelLanes.h) both
// step through these, so every path performs the same operations in the same order.
#include <cstdint>

#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

// The peak hold's decay per frame (time constant 5000 frames, at every rate).
inline constexpr float kPeakDecay = 0.9998f;

namespace compressorlaw {

// The linked detector's input: |(L + R) * 0.5| in both lanes of each pair.
template <class V>
[[gnu::always_inline]] inline V linkedMagnitude(V x) {
    return absolute((x + swapPairs(x)) * simd::splat<V>(0.5f));
}

// The peak hold after the frame's magnitude m: m where it exceeds the decayed hold, else the
// decayed hold (which adds 2^-18, so the hold settles above the denormal range).
template <class V>
[[gnu::always_inline]] inline V peakHold(V m, V peak) {
    return greaterOr(m, peak * simd::splat<V>(kPeakDecay) + simd::splat<V>(kDenormalOffset));
}

// The look-ahead position after pos: the line holds length + 1 frames.
[[gnu::always_inline]] inline int32_t nextLookahead(int32_t pos, int32_t length) {
    const int32_t p = pos + 1;
    return p > length ? 0 : p;
}

// The gain the level (in units of the threshold) asks for: 1 below the threshold, else
// 1 / (1 + (level - 1) * ratio); then the gain state g moved towards it, by the attack
// coefficient when it falls, by the release coefficient when it rises or holds.
template <class V>
[[gnu::always_inline]] inline V smoothGain(V g, V level, V ratio, V attack, V release) {
    const V one = simd::splat<V>(1.0f);
    const V target = select(one > level, one, one / (one + (level - one) * ratio));
    return g + (target - g) * select(g > target, attack, release);
}

}  // namespace compressorlaw
}  // namespace vantorelle
