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
    void render(int frames, const float* in, float* out);  // mono in, adds stereo out
    void clearState();  // zeroes the state part, keeps the parameters
};

}  // namespace vantorelle
