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
    const float a = boostCurve(p * (1.0f / 128.0f));
    const float k = rates.shelfCos;
    const float s = sqrtf((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f)) * rates.shelfSin;
    const float a0 = ((a + 1.0f) + (a - 1.0f) * k) + s;
    a1 = (-2.0f * ((a - 1.0f) + (a + 1.0f) * k)) / a0;
    a2 = (((a + 1.0f) + (a - 1.0f) * k) - s) / a0;
    b0 = (a * (((a + 1.0f) - (a - 1.0f) * k) + s)) / a0;
    b1 = (2.0f * a * ((a - 1.0f) - (a + 1.0f) * k)) / a0;
    b2 = (a * (((a + 1.0f) - (a - 1.0f) * k) - s)) / a0;
}

void BassShelf::process(float* buffer, int frames) {
    const float cb0 = b0, cb1 = b1, cb2 = b2, ca1 = a1, ca2 = a2;
    float xl1 = x1Left, xr1 = x1Right, xl2 = x2Left, xr2 = x2Right;
    float yl1 = y1Left, yr1 = y1Right, yl2 = y2Left, yr2 = y2Right;
    for (int i = 0; i < frames; ++i) {
        const float xl = buffer[2 * i] + kDenormalOffset;
        const float xr = buffer[2 * i + 1] + kDenormalOffset;
        const float yl = cb0 * xl + cb1 * xl1 + cb2 * xl2 - ca1 * yl1 - ca2 * yl2;
        const float yr = cb0 * xr + cb1 * xr1 + cb2 * xr2 - ca1 * yr1 - ca2 * yr2;
        buffer[2 * i] = yl;
        buffer[2 * i + 1] = yr;
        xl2 = xl1;
        xl1 = xl;
        yl2 = yl1;
        yl1 = yl;
        xr2 = xr1;
        xr1 = xr;
        yr2 = yr1;
        yr1 = yr;
    }
    x1Left = xl1;
    x1Right = xr1;
    x2Left = xl2;
    x2Right = xr2;
    y1Left = yl1;
    y1Right = yr1;
    y2Left = yl2;
    y2Right = yr2;
}

}  // namespace vantorelle
