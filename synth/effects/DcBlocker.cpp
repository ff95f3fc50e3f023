/*
 * Filters interleaved stereo recursively, carrying each side's last input and output between calls
 * so that consecutive blocks join seamlessly.
 */
#include "synth/effects/DcBlocker.h"

#include "synth/Numerics.h"
#include "synth/RateConstants.h"

namespace vantorelle {

void DcBlocker::reset() {
    lastInLeft = lastOutLeft = lastInRight = lastOutRight = 0.0f;
}

void DcBlocker::process(const float* in, float* out, int frames, const RateConstants& rates) {
    const float r = rates.dcCoeff;
    float x1l = lastInLeft, y1l = lastOutLeft, x1r = lastInRight, y1r = lastOutRight;
    for (int i = 0; i < frames; ++i) {
        const float xl = in[2 * i];
        const float xr = in[2 * i + 1];
        // From reset, a constant input of 1 gives 1, then r, then r * r.
        float yl = (r * y1l - x1l) + xl;
        float yr = (r * y1r - x1r) + xr;
        // Adding and removing 2^-18 flushes magnitudes below about 2^-42 to zero, so the
        // decaying output never reaches the denormal range.
        yl = (yl + kDenormalOffset) - kDenormalOffset;
        yr = (yr + kDenormalOffset) - kDenormalOffset;
        out[2 * i] = yl;
        out[2 * i + 1] = yr;
        // The input comes from the local copy, because with in == out the store above has already
        // replaced it.
        x1l = xl;
        y1l = yl;
        x1r = xr;
        y1r = yr;
    }
    lastInLeft = x1l;
    lastOutLeft = y1l;
    lastInRight = x1r;
    lastOutRight = y1r;
}

}  // namespace vantorelle
