#pragma once

namespace vantorelle {

// Stereo one-pole DC blocker with the engine-wide pole rates.dcCoeff.
struct DcBlocker {
    float lastInLeft;
    float lastOutLeft;
    float lastInRight;
    float lastOutRight;

    void reset();
    void process(const float* in, float* out, int frames);  // interleaved, in place allowed
};

}  // namespace vantorelle
