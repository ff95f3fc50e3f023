#include "synth/effects/Reverb.h"

namespace vantorelle {

void Reverb::reset() { gain = 0.0f; }
void Reverb::setup(const float*) {}
void Reverb::render(int, const float*, float*) {}
void Reverb::clearState() {}

}  // namespace vantorelle
