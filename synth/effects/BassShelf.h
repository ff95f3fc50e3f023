#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/RateConstants.h"
#include "synth/units/BiquadStep.h"

namespace vantorelle {

// Stereo low shelf at a fixed 150 Hz (slope 1), boosting the lows by A^2 = 2^(p/64), up to
// about +12 dB, and unity at high frequencies. Direct form I.
struct BassShelf {
    int32_t enable;  // rounded parameter; 0 skips the stage and freezes coefficients and states
    // Coefficients, already divided by a0.
    float a1;
    float a2;
    float b0;
    float b1;
    float b2;
    // States, each (left, right); x1 includes the 2^-18 offset added to the input.
    BiquadState<simd::F32x2> state;
    Exp2Memo boostCurve;  // the last set-up's 2^(p/128)

    // Every field zero: off, coefficients and states cleared.
    void init();
    // The channel's bassBoost, 0..128: rounded 0 switches the stage off (coefficients and
    // states keep their values); otherwise a low-shelf gain of 2^(p/64) at 150 Hz.
    void setup(float p, const RateConstants& rates);
    void process(float* buffer, int frames);  // interleaved stereo, in place
};

}  // namespace vantorelle
