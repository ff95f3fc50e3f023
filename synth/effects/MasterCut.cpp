/*
 * Derives two filter coefficients and filters stereo blocks in place, keeping the filter states
 * between calls.
 */
#include "synth/effects/MasterCut.h"

#include "synth/core/ClearRecord.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

inline float cutCoefficient(float value) {
    // 127 gives exactly 1.0, which process tests for; 63 gives 0.5 * 0.5 = 0.25.
    const float c = (value + 1.0f) * (1.0f / 128.0f);
    return c * c;
}

}  // namespace

// Until setup runs, the zero high coefficient makes process output silence.
void MasterCut::init() {
    clearRecord(*this);
}

void MasterCut::setup(float lowCutValue, float highCutValue) {
    lowCoeff = cutCoefficient(lowCutValue);
    highCoeff = cutCoefficient(highCutValue);
}

void MasterCut::process(float* buffer, int frames) {
    using simd::F32x2;
    const F32x2 low = F32x2::set1(lowCoeff), high = F32x2::set1(highCoeff);
    // While bypassed, the high cut's states stay frozen at their last values.
    const bool bypassHigh = highCoeff == 1.0f;
    F32x2 lo{lowLeft, lowRight}, hi{highLeft, highRight};
    for (int i = 0; i < frames; ++i) {
        const F32x2 y =
            masterCutStep(F32x2{buffer[2 * i], buffer[2 * i + 1]}, lo, hi, low, high, bypassHigh);
        buffer[2 * i] = y.l;
        buffer[2 * i + 1] = y.r;
    }
    lowLeft = lo.l;
    lowRight = lo.r;
    highLeft = hi.l;
    highRight = hi.r;
}

}  // namespace vantorelle
