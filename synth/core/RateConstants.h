#pragma once
#include <cstdint>

namespace vantorelle {

// Values derived from the sample rate. Each engine computes its own at init and hands them to
// the units it drives, so engines at different rates never disturb each other and a unit works
// in a test without any engine at all. All single precision, like the rest of the arithmetic.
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
    // The constants of one rate, for units used on their own.
    static RateConstants forRate(int32_t sampleRate) {
        RateConstants r{};
        r.compute(sampleRate);
        return r;
    }
};

}  // namespace vantorelle
