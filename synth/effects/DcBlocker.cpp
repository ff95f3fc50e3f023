#include "synth/effects/DcBlocker.h"

namespace vantorelle {

void DcBlocker::reset() { lastInLeft = lastOutLeft = lastInRight = lastOutRight = 0.0f; }
void DcBlocker::process(const float* in, float* out, int frames) {
    for (int i = 0; i < 2 * frames; ++i) out[i] = in[i];
}

}  // namespace vantorelle
