#pragma once

namespace vantorelle {

// Stereo one-pole DC blocker, y = R * y1 - x1 + x, with the engine-wide pole R = rates.dcCoeff
// (corner near 20 Hz at 44100 Hz). Removes the voices' 2^-18 offset and any other DC.
struct DcBlocker {
    float lastInLeft;
    float lastOutLeft;
    float lastInRight;
    float lastOutRight;

    void reset();
    void process(const float* in, float* out, int frames);  // interleaved, in place allowed
};

}  // namespace vantorelle
