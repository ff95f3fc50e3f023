#include "synth/voice/Envelope.h"

namespace vantorelle {

void Envelope::init() { state = 0; }
void Envelope::setup(const float*) {}
// Stage until the envelope unit lands: an envelope ends as soon as its gate closes.
void Envelope::tick(int32_t gate) {
    if (!gate) state = 0;
    output = 0.0f;
}

}  // namespace vantorelle
