#include "synth/effects/ModulatedDelay.h"

namespace vantorelle {

void ModulatedDelay::reset() {
    for (uint32_t i = 0; i <= mask; ++i) lineLeft[i] = lineRight[i] = 0.0f;
}
void ModulatedDelay::setup(const float*) {}
void ModulatedDelay::renderChannel(float*, int) {}
void ModulatedDelay::renderSend(int, const float*, float*) {}

}  // namespace vantorelle
