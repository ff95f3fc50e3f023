#pragma once

#include "synth/core/RateConstants.h"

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
    // count blockers, each in place on its own interleaved buffer: the same as
    // blockers[k]->process(buffers[k], buffers[k], ...) for every k, with the channels'
    // recursions side by side in lanes of laneWidth floats (2: scalar, 4: SSE, 8: AVX2).
    static void processGroup(DcBlocker* const* blockers, float* const* buffers, int count,
                             int frames, const RateConstants& rates, int laneWidth);
};

}  // namespace vantorelle
