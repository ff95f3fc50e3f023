#pragma once
#include <cstdint>

namespace vantorelle {

struct Lfo {
    float output;
    int32_t wave;
    int32_t keySync;
    int32_t oneShot;
    uint32_t increment;
    uint32_t phase;
    uint32_t startPhase;
    float scale;
    float offset;
    uint32_t seed;
    uint32_t lastPhase;

    void init();
    void setup(const float* p);
    void noteOn();
    void tick();
};

}  // namespace vantorelle
