#include "synth/voice/Oscillator.h"

namespace vantorelle {

// Stage: the signal path arrives with the oscillator unit; until then it leaves the buffer as is.
void Oscillator::init(int) { phase = 0; }
void Oscillator::setup(const float*) {}
void Oscillator::updatePitch() {}
void Oscillator::render(float*, int, const float*, const float*) {}

}  // namespace vantorelle
