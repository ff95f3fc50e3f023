/*
 * Declares an insert with a mode field and separate render calls for mono and interleaved stereo.
 */
#pragma once
#include <cstdint>

namespace vantorelle {

struct Distortion {
    int32_t mode;

    void init();
    void setup(const float* p);
    void render(const float* in, float* out, int count);        // mono
    void renderStereo(const float* in, float* out, int frames);  // interleaved stereo
};

}  // namespace vantorelle
