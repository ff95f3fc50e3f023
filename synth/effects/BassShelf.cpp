/*
 * Derives low-shelf biquad coefficients from one parameter and filters interleaved stereo with
 * them, carrying state between blocks; process does not test enable, so the caller must.
 */
#include "synth/effects/BassShelf.h"

#include <cmath>

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"

namespace vantorelle {

void BassShelf::init() {
    clearRecord(*this);
}

void BassShelf::setup(float p, const RateConstants& rates) {
    enable = toInt32(p);
    if (enable == 0) return;
    // Uses the fractional p, not the rounded enable: p = 64 gives a = 2^0.5, raising the lows by
    // a^2 = 2, about 6 dB.
    const float a = boostCurve(p * (1.0f / 128.0f));
    const float k = rates.shelfCos;
    // The root's argument reduces algebraically to 2a, hence positive for positive a.
    const float s = sqrtf((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f)) * rates.shelfSin;
    const float a0 = ((a + 1.0f) + (a - 1.0f) * k) + s;
    a1 = (-2.0f * ((a - 1.0f) + (a + 1.0f) * k)) / a0;
    a2 = (((a + 1.0f) + (a - 1.0f) * k) - s) / a0;
    b0 = (a * (((a + 1.0f) - (a - 1.0f) * k) + s)) / a0;
    b1 = (2.0f * a * ((a - 1.0f) - (a + 1.0f) * k)) / a0;
    b2 = (a * (((a + 1.0f) - (a - 1.0f) * k) - s)) / a0;
}

void BassShelf::process(float* buffer, int frames) {
    using simd::F32x2;
    const BiquadLanes<F32x2> c{F32x2::set1(b0), F32x2::set1(b1), F32x2::set1(b2), F32x2::set1(a1),
                               F32x2::set1(a2)};
    BiquadState<F32x2> s = state;
    for (int i = 0; i < frames; ++i) {
        const F32x2 y = biquadStep(F32x2{buffer[2 * i], buffer[2 * i + 1]}, c, s);
        buffer[2 * i] = y.l;
        buffer[2 * i + 1] = y.r;
    }
    // Without this the next block would restart from stale history.
    state = s;
}

}  // namespace vantorelle
