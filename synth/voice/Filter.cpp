#include "synth/voice/Filter.h"

namespace vantorelle {

void Filter::init() {
    lowState = bandState = 0.0f;
    stride = 1;
}
void Filter::setup(const float*) {}
void Filter::render(const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i * stride] = in[i * stride];
}

}  // namespace vantorelle
