#pragma once
#include <cstdint>

namespace vantorelle {

struct Envelope {
    float output;
    int32_t state;  // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
    float level;
    float attackStep;
    float decayFactor;
    float sustainLevel;
    float sustainFactor;
    float releaseFactor;
    float gain;

    void init();
    void setup(const float* p);
    void tick(int32_t gate);
};

}  // namespace vantorelle
