#pragma once

#include "synth/RateConstants.h"

namespace vantorelle {

// Stereo one-pole DC blocker, y = R * y1 - x1 + x, with the pole R = dcCoeff of the
// rate constants
// (corner near 20 Hz at 44100 Hz). Removes the voices' 2^-18 offset and any other DC.
struct DcBlocker {
    float lastInLeft;
    float lastOutLeft;
    float lastInRight;
    float lastOutRight;

    void init() { reset(); }  // its fields are all running state
    void reset();
    // interleaved, in place allowed
    void process(const float* in, float* out, int frames, const RateConstants& rates);
};

}  // namespace vantorelle
