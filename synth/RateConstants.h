#pragma once
#include <cstdint>

namespace vantorelle {

// Values derived from the sample rate, computed once by SynthEngine::init and shared by every
// unit (one engine renders at a time). All single precision, like the rest of the arithmetic.
struct RateConstants {
    int32_t sampleRate;
    float pitchBase;      // 261.6255653 * 2^31 / SR: phase increment of note 60 + 2^31 scaling
    float rateScale;      // 44100 / SR
    float shelfSin;       // sin(2*pi*150/SR), bass shelf
    float shelfCos;       // cos(2*pi*150/SR)
    float dcCoeff;        // 1 - 126/SR, DC blocker pole (corner near 20 Hz)
    int32_t tickLength;   // L, frames per control tick (128 at 44100 Hz), 1..280
    float invTickLength;  // 1/L

    void compute(int32_t sampleRate);
};

// The engine-wide instance, written by SynthEngine::init.
extern RateConstants rates;

}  // namespace vantorelle
