#pragma once
#include <cstdint>

namespace vantorelle {

struct BassShelf {
    int32_t enable;

    void setup(float p);
    void process(float* buffer, int frames);  // interleaved stereo, in place
};

}  // namespace vantorelle
