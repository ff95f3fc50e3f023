#pragma once
#include <cstdint>

#include "synth/core/ParamViews.h"
#include "synth/core/RateConstants.h"

namespace vantorelle {

inline constexpr int kReverbCombs = 4;
inline constexpr int kReverbAllpasses = 2;
inline constexpr int kReverbStages = kReverbCombs + kReverbAllpasses;  // per side
inline constexpr int kReverbLineFloats = 13949;                        // all twelve lines

// The master reverb: per side four parallel damped feedback combs, two series all-passes and a
// one-pole output low cut. Both sides share the mono input and every setting; their delay
// lengths differ, which decorrelates them.
//
// Parameters (0..127): time, damping, output low cut, input gain.
struct Reverb {
    // Parameter part.
    float combGain[kReverbCombs];
    float allpassGain[kReverbAllpasses];
    float inputGain;
    float damping;  // one-pole coefficient inside each comb loop
    float lowCut;   // one-pole coefficient of the output low cut
    // State part. Positions and lines: left combs, left all-passes, right combs, right
    // all-passes.
    int32_t position[2 * kReverbStages];
    float combState[2 * kReverbCombs];
    float lowCutState[2];
    float lines[kReverbLineFloats];

    // Every field zero: settings, positions, states and lines.
    void init();
    // Once per song; leaves the state alone.
    void setup(ReverbParams p, const RateConstants& rates);
    // Mono in, adds stereo out. Where the processor keeps no status flags (kCountUnderflow),
    // true when one of the block's products underflowed (a tiny, inexact result: what raises
    // the flag elsewhere), which the master section answers by clearing the tail; else false.
    bool render(int frames, const float* in, float* out);
    void clearState();  // zeroes the state part, keeps the parameters
};

}  // namespace vantorelle
