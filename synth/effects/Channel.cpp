#include "synth/effects/Channel.h"

#include "synth/ClearRecord.h"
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

void Channel::init(float* delayLeft, float* delayRight, uint32_t delayMask) {
    clearRecord(*this);
    inputDc.init();
    bassShelf.init();
    distortion.init();
    postDistortionDc.init();
    delay.init(delayLeft, delayRight, delayMask);
    compressor.init();
}

void Channel::setup(ChannelParams p, const RateConstants& rates) {
    constexpr float kInv128 = 1.0f / 128.0f;
    volumeGain = p.volume() * kInv128 * kSendScale;
    aux1Return = p.aux1Return() * kInv128;
    aux2Return = p.aux2Return() * kInv128;
    aux1Send = p.aux1Send() * kInv128 * kSendScale;
    aux2Send = p.aux2Send() * kInv128 * kSendScale;
    reverbSend = p.reverbSend() * kInv128 * kSendScale * volumeGain;
    delaySend = p.delaySend() * kInv128 * kSendScale * volumeGain;
    stageOrder = toInt32(p.fxOrder());
    distortion.setup(p.distortion(), rates);
    delay.setup(p.modDelay(), rates);
    compressor.setup(p.compressor());
    bassShelf.setup(p.bassBoost(), rates);
}

void Channel::process(float* buffer, int frames, const AuxInputs& aux, float* levels,
                      const RateConstants& rates) {
    const int n2 = 2 * frames;
    // The aux buses hold only what lower-numbered channels sent in this block.
    if (aux1Return != 0.0f) addScaled(buffer, aux.bus1, aux1Return, n2);
    if (aux2Return != 0.0f) addScaled(buffer, aux.bus2, aux2Return, n2);

    inputDc.process(buffer, buffer, frames, rates);
    compressor.render(buffer, frames, levels);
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
}

void Channel::processGroup(Channel* const* channels, float* const* buffers, int count, int frames,
                           float* levels, const RateConstants& rates, int laneWidth) {
    constexpr int kMax = 16;
    DcBlocker* dc[kMax] = {};
    for (int k = 0; k < count; ++k) dc[k] = &channels[k]->inputDc;
    DcBlocker::processGroup(dc, buffers, count, frames, rates, laneWidth);
    for (int k = 0; k < count; ++k) {
        Channel& ch = *channels[k];
        float* const buffer = buffers[k];
        ch.compressor.render(buffer, frames, levels);
        if (ch.bassShelf.enable != 0) ch.bassShelf.process(buffer, frames);
        if (ch.stageOrder != 0) ch.delay.renderChannel(buffer, frames);
        ch.distortion.renderStereo(buffer, buffer, frames);
        dc[k] = &ch.postDistortionDc;
    }
    DcBlocker::processGroup(dc, buffers, count, frames, rates, laneWidth);
    for (int k = 0; k < count; ++k)
        if (channels[k]->stageOrder == 0) channels[k]->delay.renderChannel(buffers[k], frames);
}

void Channel::mix(const float* buffer, int frames, float* main, float* reverb, float* delay,
                  float* aux1, float* aux2) const {
    if (reverbSend != 0.0f) addSumScaled(reverb, buffer, reverbSend, frames);
    if (delaySend != 0.0f) addSumScaled(delay, buffer, delaySend, frames);
    addAuxSends(buffer, frames, aux1, aux2);
    addScaled(main, buffer, volumeGain, 2 * frames);
}

void Channel::addAuxSends(const float* buffer, int frames, float* aux1, float* aux2) const {
    addAuxSend(0, buffer, frames, aux1);
    addAuxSend(1, buffer, frames, aux2);
}

void Channel::addAuxSend(int bus, const float* buffer, int frames, float* aux) const {
    const float gain = bus == 0 ? aux1Send : aux2Send;
    if (gain != 0.0f) addScaled(aux, buffer, gain, 2 * frames);
}

}  // namespace vantorelle
