#pragma once
#include <cstdint>

namespace vantorelle {

struct Filter {
    int32_t mode;
    int32_t stride;  // 1 for mono buffers, 2 for one side of interleaved stereo
    float lowState;
    float bandState;

    void init();
    void setup(const float* p);
    void render(const float* in, float* out, int count);
};

}  // namespace vantorelle
