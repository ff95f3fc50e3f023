#include "synth/core/RateConstants.h"

#include <cmath>

#include "synth/core/ExactMath.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"

namespace vantorelle {

void RateConstants::compute(int32_t rate) {
    constexpr int32_t kMaxTickLength = 280;  // every bus holds 280 frames
    const float sr = static_cast<float>(rate);
    sampleRate = rate;
    pitchBase = 261.6255653f * 2147483648.0f / sr;
    rateScale = 44100.0f / sr;
    const float kTwoPi = 6.2831855f;
    const float w = kTwoPi * 150.0f / sr;
    shelfSin = exact::sin(w);
    shelfCos = exact::cos(w);
    dcCoeff = 1.0f - 126.0f / sr;
    const float ticks = sr * 128.0f / 44100.0f + 0.5f;
    int32_t l;
    {
        // init runs in the caller's floating-point mode, but L is always rounded to nearest.
        FpuGuard nearest;
        l = toInt32(ticks);
    }
    // Rates above about 96 kHz would need longer blocks than the buses hold; clamp rather than
    // overrun them (the player always runs at 44100 Hz).
    if (l < 1) l = 1;
    if (l > kMaxTickLength) l = kMaxTickLength;
    tickLength = l;
    invTickLength = 1.0f / static_cast<float>(l);
}

}  // namespace vantorelle
