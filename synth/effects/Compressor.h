#pragma once
#include <cstdint>

namespace vantorelle {

struct Compressor {
    int32_t modeValue;

    void init();
    void setup(const float* p);  // 9 parameters
    // Processes frames of the interleaved block in place; scratch holds 2 * frames floats.
    void render(float* block, int frames, float* scratch);
};

}  // namespace vantorelle
