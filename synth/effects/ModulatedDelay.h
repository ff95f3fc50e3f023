#pragma once
#include <cstdint>

namespace vantorelle {

struct ModulatedDelay {
    float* lineLeft;   // owned by the engine record
    float* lineRight;
    uint32_t mask;     // line length - 1 (2047 for channels, 32767 for the stereo delay)

    void attach(float* left, float* right, uint32_t lineMask) {
        lineLeft = left;
        lineRight = right;
        mask = lineMask;
    }
    void reset();
    void setup(const float* p);  // 7 parameters
    void renderChannel(float* buffer, int frames);                  // in place, interleaved
    void renderSend(int frames, const float* in, float* out);      // mono in, adds stereo out
};

}  // namespace vantorelle
