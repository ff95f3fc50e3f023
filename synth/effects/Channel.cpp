#include "synth/effects/Channel.h"

namespace vantorelle {

void Channel::init() {
    distortion.init();
    delay.reset();
    compressor.init();
    inputDc.reset();
    postDistortionDc.reset();
}

void Channel::setup(const float* p) {
    volumeGain = p[0] * (1.0f / 128.0f) * 0.6f;
}

// Stage until the strip's processing lands: the channel goes to the mix at its volume.
void Channel::render(int frames, Buses& buses) {
    for (int i = 0; i < 2 * frames; ++i) buses.mainBus[i] += buses.channelBuffer[i] * volumeGain;
}

}  // namespace vantorelle
