#include "synth/effects/MasterCut.h"

#include "synth/core/ClearRecord.h"

namespace vantorelle {

namespace {

inline float cutCoefficient(float value) {
    const float c = (value + 1.0f) * (1.0f / 128.0f);
    return c * c;
}

}  // namespace

void MasterCut::init() {
    clearRecord(*this);
}

void MasterCut::setup(float lowCutValue, float highCutValue) {
    lowCoeff = cutCoefficient(lowCutValue);
    highCoeff = cutCoefficient(highCutValue);
}

void MasterCut::process(float* buffer, int frames) {
    const float low = lowCoeff, high = highCoeff;
    float lol = lowLeft, lor = lowRight, hil = highLeft, hir = highRight;
    for (int i = 0; i < frames; ++i) {
        const float hl = buffer[2 * i] - lol;
        lol = lol + hl * low;
        const float hr = buffer[2 * i + 1] - lor;
        lor = lor + hr * low;
        if (high == 1.0f) {
            buffer[2 * i] = hl;
            buffer[2 * i + 1] = hr;
        } else {
            hil = hil + (hl - hil) * high;
            hir = hir + (hr - hir) * high;
            buffer[2 * i] = hil;
            buffer[2 * i + 1] = hir;
        }
    }
    lowLeft = lol;
    lowRight = lor;
    highLeft = hil;
    highRight = hir;
}

}  // namespace vantorelle
