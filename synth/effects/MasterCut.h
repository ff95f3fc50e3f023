#pragma once

namespace vantorelle {

// One-pole low cut followed by a one-pole high cut on the master bus.
struct MasterCut {
    float lowCoeff;
    float lowLeft;
    float lowRight;
    float highCoeff;
    float highLeft;
    float highRight;

    void setup(float lowCutValue, float highCutValue);
    void process(float* buffer, int frames);  // interleaved stereo, in place
};

}  // namespace vantorelle
