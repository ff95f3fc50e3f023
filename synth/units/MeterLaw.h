#pragma once
// The meters' per-sample steps over a lane type V (F32x4, F32x8; a stereo frame in a lane pair):
// SynthEngine's channel meters in lane groups and the master meter, which runs inside the master
// tail's pass (Compressor::renderAfter), step through these, as SynthEngine::meterBlock does one
// value at a time.
#include "synth/simd/Lanes.h"

namespace vantorelle {

// The peak meter's decay per sample (mode 0).
inline constexpr float kMeterDecay = 0.9999f;

namespace meterlaw {

// Mode 0: the peak hold takes |x| where it is above, then decays.
template <class V>
[[gnu::always_inline]] inline V peak(V meter, V x) {
    return greaterOr(absolute(x), meter) * simd::splat<V>(kMeterDecay);
}

// Mode 1: the block's sum of squares (divided by the block's length at its end).
template <class V>
[[gnu::always_inline]] inline V power(V sum, V x) {
    return sum + x * x;
}

}  // namespace meterlaw
}  // namespace vantorelle
