#pragma once

namespace vantorelle {

struct Reverb {
    float gain;

    void reset();
    void setup(const float* p);  // GlobalParams values 0..3
    void render(int frames, const float* in, float* out);  // mono in, adds stereo out
    void clearState();
};

}  // namespace vantorelle
