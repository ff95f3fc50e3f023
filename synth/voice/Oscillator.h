#pragma once
#include <cstdint>

namespace vantorelle {

struct Oscillator {
    int32_t mode;
    int32_t ring;
    uint32_t phase;
    uint32_t increment;
    uint32_t width;
    float noiseFreq;
    float noiseDamp;
    uint32_t seed;
    float level;
    float noiseLow;
    float noiseBand;
    float note;
    float detune;

    void init(int index);
    void setup(const float* p);
    void updatePitch();
    // Combines count samples into buffer; aux1/aux2 are the interleaved auxiliary buses.
    void render(float* buffer, int count, const float* aux1, const float* aux2);
};

}  // namespace vantorelle
