#include "synth/voice/Lfo.h"

namespace vantorelle {

void Lfo::init() { phase = lastPhase = 0; }
void Lfo::setup(const float*) {}
void Lfo::noteOn() {}
void Lfo::tick() {}

}  // namespace vantorelle
