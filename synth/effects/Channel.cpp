#include "synth/effects/Channel.h"

#include "synth/Numerics.h"

namespace vantorelle {

namespace {

constexpr float kSendScale = 0.6f;  // headroom of the mix and of every send

void addScaled(float* dst, const float* src, float gain, int count) {
    for (int i = 0; i < count; ++i) dst[i] += src[i] * gain;
}

// A mono send: both sides summed, then scaled.
void addSumScaled(float* dst, const float* stereo, float gain, int frames) {
    for (int i = 0; i < frames; ++i) dst[i] += (stereo[2 * i] + stereo[2 * i + 1]) * gain;
}

}  // namespace

void Channel::init() {
    distortion.init();
    delay.reset();
    compressor.init();
    inputDc.reset();
    postDistortionDc.reset();
}

void Channel::setup(const float* p, const RateConstants& rates) {
    constexpr float kInv128 = 1.0f / 128.0f;
    volumeGain = p[0] * kInv128 * kSendScale;
    aux1Return = p[1] * kInv128;
    aux2Return = p[2] * kInv128;
    aux1Send = p[3] * kInv128 * kSendScale;
    aux2Send = p[4] * kInv128 * kSendScale;
    reverbSend = p[5] * kInv128 * kSendScale * volumeGain;
    delaySend = p[6] * kInv128 * kSendScale * volumeGain;
    stageOrder = toInt32(p[kChannelFxOrder]);
    distortion.setup(p + kChannelDistortion, rates);
    delay.setup(p + kChannelModDelay, rates);
    compressor.setup(p + kChannelCompressor);
    bassShelf.setup(p[kChannelBassBoost], rates);
}

void Channel::render(int frames, const RateConstants& rates, Buses& buses) {
    float* const buffer = buses.channelBuffer;
    const int n2 = 2 * frames;
    // Channels render in ascending order and the aux buses are cleared per block, so these
    // returns hold only what lower-numbered channels sent in this block.
    if (aux1Return != 0.0f) addScaled(buffer, buses.auxBus1, aux1Return, n2);
    if (aux2Return != 0.0f) addScaled(buffer, buses.auxBus2, aux2Return, n2);

    inputDc.process(buffer, buffer, frames, rates);
    // The voice scratch area is free once the voices are mixed: it holds the detected levels.
    compressor.render(buffer, frames, buses.levelScratch);
    if (bassShelf.enable != 0) bassShelf.process(buffer, frames);
    if (stageOrder == 0) {
        distortion.renderStereo(buffer, buffer, frames);
        postDistortionDc.process(buffer, buffer, frames, rates);
        delay.renderChannel(buffer, frames);
    } else {
        delay.renderChannel(buffer, frames);
        distortion.renderStereo(buffer, buffer, frames);
        postDistortionDc.process(buffer, buffer, frames, rates);
    }

    if (reverbSend != 0.0f) addSumScaled(buses.reverbBus, buffer, reverbSend, frames);
    if (delaySend != 0.0f) addSumScaled(buses.delayBus, buffer, delaySend, frames);
    if (aux1Send != 0.0f) addScaled(buses.auxBus1, buffer, aux1Send, n2);
    if (aux2Send != 0.0f) addScaled(buses.auxBus2, buffer, aux2Send, n2);
    addScaled(buses.mainBus, buffer, volumeGain, n2);
}

}  // namespace vantorelle
