#include "synth/voice/Voice.h"

namespace vantorelle {

// Stage: note bookkeeping only; the render chain arrives with the voice units.
void Voice::init() {
    osc1.init(0);
    osc2.init(1);
    osc3.init(2);
    env1.init();
    env2.init();
    filter1.init();
    filter2.init();
    lfo1.init();
    lfo2.init();
    distortion.init();
    dcLastIn = dcLastOut = 0.0f;
}

void Voice::noteOn(int32_t n, int32_t v) {
    note = n;
    velocity = static_cast<float>(v);
    gate = 1;
    env1.state = 1;
    env2.state = 1;
}

void Voice::noteOff() { gate = 0; }
void Voice::setup(const float*) {}
void Voice::tick() {
    env1.tick(gate);
    env2.tick(gate);
}
void Voice::render(int, Buses&) {}

}  // namespace vantorelle
