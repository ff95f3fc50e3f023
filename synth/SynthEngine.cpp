#include "synth/SynthEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "synth/core/BitCast.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/core/Underflow.h"
#include "synth/simd/LaneWidth.h"
#include "synth/simd/Lanes.h"
#include "synth/units/MeterLaw.h"

namespace vantorelle {

namespace {

constexpr int kController7Default = 127;
constexpr uint32_t kEveryChannel = (1u << kChannelCount) - 1;

// Adds one route's contribution and clamps at once, so routes to one destination interact in
// stored order. Negative results, -0.0 included, become +0.0.
inline float routeFactor(uint8_t amount) {
    return static_cast<float>(static_cast<int>(amount) - 64) * (1.0f / 64.0f);
}
inline float addScaledRoute(float value, float source, float factor) {
    float x = value + source * factor;
    if (x <= 0.0f) x = 0.0f;
    if (x > 128.0f) x = 128.0f;
    return x;
}
inline float addRoute(float value, float source, uint8_t amount) {
    return addScaledRoute(value, source, routeFactor(amount));
}

}  // namespace

void SynthEngine::init(const uint8_t* bank, int32_t rate) {
    RenderWorkers* const keptWorkers = pipeline.workers;
    const int32_t keptChunk = pipeline.chunkBlocks;
    const int32_t keptLanes = lanePreference;
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    pipeline.workers = keptWorkers;
    pipeline.chunkBlocks = keptChunk;
    setLaneWidth(keptLanes);
    sampleRate = rate;
    rates.compute(rate);
    patchBank.attach(bank);
    initControl();
    for (int v = 0; v < kVoiceCount; ++v) {
        audioVoices[v].init(0);  // the LFOs' seeds do not matter for rendering
        voiceResets[v] = 0;
    }
    for (int c = 0; c < kChannelCount; ++c) resetChannelAudio(c);
    resetMaster();
}

void SynthEngine::initControl() {
    runningStatus = 0;
    noteCounter = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        voiceChannel[v] = -1;
        voiceStamp[v] = 0;
        voices[v].init(lfoSeed(uint32_t(v), noteCounter));
        voiceResets[v] = Voice::kResetInit;
        voiceMoved[v] = ~uint64_t{0};
        voicePatch[v] = nullptr;
        voiceRouted[v] = 0;
    }
    std::memset(lastVoice, 0, sizeof lastVoice);
    std::memset(channelControls, 0, sizeof channelControls);
    std::memset(voiceParams, 0, sizeof voiceParams);
    for (int c = 0; c < kChannelCount; ++c) channelControls[c][7] = kController7Default;
    std::memset(channelParams, 0, sizeof channelParams);
    for (int c = 0; c < kChannelCount; ++c) {
        channelPatch[c] = nullptr;
        channelRouted[c] = 0;
    }
    // Every strip is set up with the next block (init, or a flush that resets the strips).
    channelMoved = kEveryChannel;
    std::memset(globalValues, 0, sizeof globalValues);
    std::memset(static_cast<void*>(&speechVoice), 0, sizeof speechVoice);
    speechVoice.setRate(sampleRate);
    speechVoice.init();
    speechFramesReset = 1;
    mutedChannels = 0;
    meterMode = 0;
}

void SynthEngine::resetChannelAudio(int c) {
    std::memset(static_cast<void*>(&channels[c]), 0, sizeof channels[c]);
    std::memset(channelDelayLines[c], 0, sizeof channelDelayLines[c]);
    channels[c].init(channelDelayLines[c][0], channelDelayLines[c][1], kChannelDelayMask);
    channelMeters[c][0] = channelMeters[c][1] = 0.0f;
    if (c == kSpeechChannel) {
        // Its frames come with the block's control.
        std::memset(static_cast<void*>(&speechSound), 0, sizeof speechSound);
        speechSound.setRate(sampleRate);
        speechSound.clearStates();
    }
}

void SynthEngine::resetMaster() {
    std::memset(static_cast<void*>(&reverb), 0, sizeof reverb);
    reverb.init();
    std::memset(static_cast<void*>(&globalDelay), 0, sizeof globalDelay);
    std::memset(globalDelayLines, 0, sizeof globalDelayLines);
    globalDelay.init(globalDelayLines[0], globalDelayLines[1], kGlobalDelayMask);
    std::memset(static_cast<void*>(&masterCompressor), 0, sizeof masterCompressor);
    masterCompressor.init();
    masterDc.init();
    std::memset(static_cast<void*>(&masterCut), 0, sizeof masterCut);
    masterCut.init();
    masterMeterValues[0] = masterMeterValues[1] = 0.0f;
}

void SynthEngine::setLaneWidth(int32_t width) {
    lanePreference = width;
    const int32_t widest = simd::supportedLaneWidth();
    laneWidth = width <= 0 || width > widest ? widest : width < 4 ? 2 : width < 8 ? 4 : 8;
}

void SynthEngine::setGlobals(const uint8_t* globals) {
    for (int i = 0; i < kGlobalValueCount; ++i) globalValues[i] = static_cast<float>(globals[i]);
    const GlobalParamsView p(globalValues);
    reverb.setup(p.reverb(), rates);
    globalDelay.setup(p.delay(), rates);
    masterCompressor.setup(p.compressor());
    masterCut.setup(p.lowCut(), p.highCut());
}

void SynthEngine::setSpeechTexts(const char* const* texts) {
    speechVoice.setTexts(texts);
}

int32_t SynthEngine::tickLength() const {
    return rates.tickLength;
}

// ---------------------------------------------------------------------------------------------
// Modulation

// Inline: each route of every control tick reads one.
inline float SynthEngine::sourceValue(uint8_t source, int channel, int voice) const {
    const Voice& v = voices[voice];
    switch (source) {
        case kSourceVelocity:
            return v.velocity;
        case kSourceEnv1:
            return v.env1.output;
        case kSourceEnv2:
            return v.env2.output;
        case kSourceLfo1:
            return v.lfo1.output;
        case kSourceLfo2:
            return v.lfo2.output;
        default:
            if (source < kSourceEnv1) return static_cast<float>(channelControls[channel][source]);
            return static_cast<float>((v.note - 48) * 2);
    }
}

void SynthEngine::sourceValues(int channel, int voice, float* values) const {
    const Voice& v = voices[voice];
    values[kSourceVelocity] = v.velocity;
    for (int c = kSourceController1; c < kSourceEnv1; ++c)
        values[c] = static_cast<float>(channelControls[channel][c]);
    values[kSourceEnv1] = v.env1.output;
    values[kSourceEnv2] = v.env2.output;
    values[kSourceLfo1] = v.lfo1.output;
    values[kSourceLfo2] = v.lfo2.output;
    values[kSourceKey] = static_cast<float>((v.note - 48) * 2);
}

uint64_t SynthEngine::addRoutes(Patch patch, int first, int end, float* params, int channel,
                                int voice) const {
    uint64_t reached = 0;
    const int routes = patch.routeCount();
    for (int r = 0; r < routes; ++r) {
        const ModRoute route = patch.route(r);
        if (route.destination < first || route.destination >= end) continue;
        const int i = route.destination - first;
        params[i] = addRoute(params[i], sourceValue(route.source, channel, voice), route.amount);
        reached |= uint64_t{1} << i;
    }
    return reached;
}

void SynthEngine::setupVoice(int voice) {
    const int channel = voiceChannel[voice];
    const Patch patch = patchBank.patch(channelControls[channel][0]);
    float* params = voiceParams[voice];
    const uint8_t* block = patch.voiceBlock();
    Voice& v = voices[voice];
    // The control side's copy runs the envelopes and LFOs; the rendering copy sets up the rest
    // from the same parameters (takeControl).
    if (patch.bytes != voicePatch[voice]) {
        voicePatch[voice] = patch.bytes;
        for (int i = 0; i < kVoiceParamCount; ++i) params[i] = static_cast<float>(block[i]);
        voiceRouted[voice] = addRoutes(patch, 0, kVoiceParamCount, params, channel, voice);
        voiceMoved[voice] |= v.setup(params, rates, Voice::kAppliedControl);
        // The routes to voice parameters, kept for the ticks that follow with their factors
        // and their sources as indices of sourceValues.
        int kept = 0;
        uint64_t reached = 0;
        for (int r = 0; r < patch.routeCount() && kept <= kKeptRoutes; ++r) {
            const ModRoute route = patch.route(r);
            if (route.destination >= kVoiceParamCount) continue;
            const uint64_t bit = uint64_t{1} << route.destination;
            if (kept < kKeptRoutes)
                voiceRoutes[voice][kept] = {
                    route.destination, std::min<uint8_t>(route.source, kSourceKey),
                    static_cast<uint8_t>((reached & bit) == 0), routeFactor(route.amount)};
            reached |= bit;
            ++kept;
        }
        voiceRouteCount[voice] = static_cast<uint8_t>(kept);
        return;
    }
    // The same patch as the voice's last set-up: only the routes' destinations can move, each
    // formed again from its patch byte (where its first route starts) and the routes.
    const uint64_t routed = voiceRouted[voice];
    if (voiceRouteCount[voice] <= kKeptRoutes) {
        float sources[kSourceKey + 1];
        sourceValues(channel, voice, sources);
        const KeptRoute* const kept = voiceRoutes[voice];
        for (int k = 0; k < voiceRouteCount[voice]; ++k) {
            const int i = kept[k].destination;
            const float from = kept[k].first ? static_cast<float>(block[i]) : params[i];
            params[i] = addScaledRoute(from, sources[kept[k].source], kept[k].factor);
        }
    } else {
        for (uint64_t m = routed; m != 0; m &= m - 1) {
            const int i = std::countr_zero(m);
            params[i] = static_cast<float>(block[i]);
        }
        addRoutes(patch, 0, kVoiceParamCount, params, channel, voice);
    }
    // The copy's last set-up applied params as they were (compared by bit pattern, as -0 and
    // +0 or NaNs may differ).
    float values[kVoiceParamCount];
    uint64_t moved = 0;
    int count = 0;
    for (uint64_t m = routed; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        if (bitCast<uint32_t>(params[i]) == bitCast<uint32_t>(v.appliedParams[i])) continue;
        moved |= uint64_t{1} << i;
        values[count++] = params[i];
    }
    // Nothing moved and every control unit holds its settings: a set-up would change nothing.
    if (moved == 0 && v.appliedUnits == Voice::kAppliedControl) return;
    v.setupMoved(values, rates, Voice::kAppliedControl, moved);
    voiceMoved[voice] |= moved;
}

void SynthEngine::setupChannel(int channel) {
    tickChannelParams(channel);
    channels[channel].setup(channelParams[channel], rates);
}

void SynthEngine::tickChannelParams(int channel) {
    // The parameters are a pure function of the patch record and the routes' sources: while
    // the program stays only the routes' destinations can move, each formed again from its
    // patch byte and the routes. Compared by bit pattern, as -0 and +0 or NaNs may differ.
    const Patch patch = patchBank.patch(channelControls[channel][0]);
    const uint8_t* block = patch.channelBlock();
    float* const params = channelParams[channel];
    const int voice = lastVoice[channel];
    constexpr int kFirst = kPatchChannelBlock, kEnd = kParamDestinationEnd;
    if (patch.bytes != channelPatch[channel]) {
        channelPatch[channel] = patch.bytes;
        float formed[kChannelParamCount];
        for (int i = 0; i < kChannelParamCount; ++i) formed[i] = static_cast<float>(block[i]);
        channelRouted[channel] =
            static_cast<uint32_t>(addRoutes(patch, kFirst, kEnd, formed, channel, voice));
        if (std::memcmp(params, formed, sizeof formed) == 0) return;
        std::memcpy(params, formed, sizeof formed);
        channelMoved |= 1u << channel;
        return;
    }
    const uint32_t routed = channelRouted[channel];
    if (routed == 0) return;
    float before[kChannelParamCount];
    for (uint32_t m = routed; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        before[i] = params[i];
        params[i] = static_cast<float>(block[i]);
    }
    addRoutes(patch, kFirst, kEnd, params, channel, voice);
    for (uint32_t m = routed; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        if (bitCast<uint32_t>(params[i]) != bitCast<uint32_t>(before[i])) {
            channelMoved |= 1u << channel;
            return;
        }
    }
}

void SynthEngine::applyChannelParams(int channel, const BlockControl& control) {
    // Channel::setup writes only settings, each a pure function of the parameters and the
    // rates (a compressor clears its detectors only when its mode changes), and nothing else
    // writes them after Channel::init: the same parameters as at the last set-up leave every
    // setting as it is, so only parameters that moved are set up again.
    if (control.channelMoved >> channel & 1u)
        channels[channel].setup(control.channelParams[channel], rates);
}

// ---------------------------------------------------------------------------------------------
// Events

void SynthEngine::processEvents(const uint8_t* buffer) {
    FpuGuard guard;
    // Data bytes per message kind, by the high nibble of the status (0x8n .. 0xEn).
    static constexpr int kDataBytes[8] = {2, 2, 2, 2, 1, 1, 2, 0};
    const uint8_t* p = buffer;
    for (;;) {
        if (*p >= 0x80) {
            if (*p == kEventBufferEnd) return;
            runningStatus = *p++;
            if (runningStatus == 0xFF) {
                // Inside a render call the audio side may still render earlier blocks: it
                // starts afresh with the next block's control.
                if (pipeline.controlAhead()) {
                    initControl();
                    flushPending = 1;
                } else {
                    init(patchBank.base, sampleRate);
                }
            }
            continue;
        }
        if (runningStatus < 0x80) return;  // data before any status since init
        const int kind = runningStatus >> 4;
        // A system status takes no data; a data byte after it belongs to no message.
        if (kind == 0xF) return;
        const int count = kDataBytes[kind - 8];
        // A message cut short by a status byte (or the end marker) is dropped, so nothing is
        // read past the end of the buffer.
        if (count == 2 && p[1] >= 0x80) {
            ++p;
            continue;
        }
        const int channel = runningStatus & 0x0F;
        switch (kind) {
            case 0x8:
                noteOff(channel, p[0]);
                break;
            case 0x9:
                if (p[1] == 0)
                    noteOff(channel, p[0]);
                else
                    noteOn(channel, p[0], p[1]);
                break;
            case 0xB:
                controlChange(channel, p[0], p[1]);
                break;
            case 0xC:
                programChange(channel, p[0]);
                break;
            default:
                break;  // aftertouch and pitch bend change nothing
        }
        p += count;
    }
}

void SynthEngine::noteOff(int channel, int note) {
    if (channel == kSpeechChannel) speechVoice.noteOff();
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] == channel && voices[v].note == note && voices[v].gate == 1) {
            voices[v].noteOff();
            return;
        }
    }
}

int SynthEngine::chooseVoice(int channel) {
    const int limit = patchBank.patch(channelControls[channel][0]).polyphony();
    int used = 0;
    for (int v = 0; v < kVoiceCount; ++v) used += voiceChannel[v] == channel;

    // Oldest voice among the candidates, released ones first; ties go to the lower index.
    auto oldest = [&](bool ownChannelOnly) {
        int released = -1, any = -1;
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceChannel[v] < 0) continue;
            if (ownChannelOnly && voiceChannel[v] != channel) continue;
            if (any < 0 || voiceStamp[v] < voiceStamp[any]) any = v;
            if (voices[v].gate == 0 && (released < 0 || voiceStamp[v] < voiceStamp[released]))
                released = v;
        }
        return released >= 0 ? released : any;
    };

    if (used < limit) {
        for (int v = 0; v < kVoiceCount; ++v)
            if (voiceChannel[v] < 0) return v;
        return oldest(false);
    }
    // At the limit: steal within the channel. With a limit of 0 the channel owns no voice and
    // the note is dropped.
    return oldest(true);
}

void SynthEngine::noteOn(int channel, int note, int velocity) {
    if (channel == kSpeechChannel) speechVoice.noteOn();
    const int v = chooseVoice(channel);
    if (v < 0) return;
    voiceChannel[v] = channel;
    lastVoice[channel] = v;
    voiceStamp[v] = noteCounter++;
    setupVoice(v);
    voices[v].noteOn(note, velocity, rates);
    voiceResets[v] |= voices[v].noteOnResets();
}

void SynthEngine::controlChange(int channel, int number, int value) {
    if (number >= 1 && number <= 7) {
        channelControls[channel][number] = static_cast<uint8_t>(value);
        if (channel == kSpeechChannel && speechVoice.controller(number, value))
            speechFramesReset = 1;
    } else if (number == 120) {
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceChannel[v] != channel) continue;
            voices[v].reset(lfoSeed(uint32_t(v), noteCounter));
            voiceResets[v] |= Voice::kResetUnits | Voice::kResetDc;
            voiceChannel[v] = -1;
        }
    } else if (number >= 123 && number <= 127) {
        if (channel == kSpeechChannel) speechVoice.noteOff();
        for (int v = 0; v < kVoiceCount; ++v)
            if (voiceChannel[v] == channel) voices[v].noteOff();
    }
}

void SynthEngine::programChange(int channel, int program) {
    program &= 0x7F;
    if (program != channelControls[channel][0]) {
        channelControls[channel][0] = static_cast<uint8_t>(program);
        for (int v = 0; v < kVoiceCount; ++v)
            if (voiceChannel[v] == channel) voiceChannel[v] = -1;
    }
    for (int c = 1; c <= 6; ++c) channelControls[channel][c] = 0;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void SynthEngine::render(float* left, int32_t count, float* right, int32_t add) {
    if (count <= 0) return;
    FpuGuard guard;
    pipeline.render(*this, left, count, right, add, nullptr);
}

void SynthEngine::render(float* left, int32_t count, float* right, int32_t add,
                         const ControlSource& source) {
    if (count <= 0) return;
    FpuGuard guard;
    pipeline.render(*this, left, count, right, add, &source);
}

void SynthEngine::controlBlock(BlockControl& out) {
    out.flush = flushPending;
    flushPending = 0;
    out.meterMode = meterMode;
    int load[kChannelCount] = {};
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] < 0) continue;
        setupVoice(v);
        voices[v].tickModulation();
        if (voices[v].finished())
            voiceChannel[v] = -1;
        else
            ++load[voiceChannel[v]];
    }
    for (int c = 0; c < kChannelCount; ++c) tickChannelParams(c);
    out.channelMoved = channelMoved & kEveryChannel;
    for (uint32_t m = out.channelMoved; m != 0; m &= m - 1) {
        const int c = std::countr_zero(m);
        std::memcpy(out.channelParams[c], channelParams[c], sizeof out.channelParams[c]);
    }
    channelMoved = 0;
    speechVoice.tick();
    const FormantBank& frames = speechVoice.bank;
    std::memcpy(out.speechTarget, frames.targetFrame, sizeof out.speechTarget);
    out.speechFramesReset = speechFramesReset;
    if (speechFramesReset)
        std::memcpy(out.speechCurrent, frames.currentFrame, sizeof out.speechCurrent);
    speechFramesReset = 0;

    // The sounding voices, channel by channel in slot order.
    int8_t fill[kChannelCount];
    int at = 0;
    out.sounding = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        out.voiceStart[c] = static_cast<int8_t>(at);
        fill[c] = static_cast<int8_t>(at);
        at += load[c];
        // A muted channel is left out like one without voices (its voices still take their
        // control, as they would unmuted).
        if (load[c] > 0 && !(mutedChannels >> c & 1u)) out.sounding |= 1u << c;
    }
    out.voiceStart[kChannelCount] = static_cast<int8_t>(at);
    for (int v = 0; v < kVoiceCount; ++v) {
        const int c = voiceChannel[v];
        if (c < 0) continue;
        VoiceControl& x = out.voices[fill[c]++];
        // Only what moved: the slot's rendering copy keeps the rest.
        const uint64_t moved = voiceMoved[v] & Voice::kEveryParam;
        const float* const params = voiceParams[v];
        if (moved == Voice::kEveryParam) {
            std::memcpy(x.params, params, sizeof x.params);
        } else {
            int k = 0;
            for (uint64_t m = moved; m != 0; m &= m - 1)
                x.params[k++] = params[std::countr_zero(m)];
        }
        x.moved = moved;
        voiceMoved[v] = 0;
        x.envelope = voices[v].env1.output;
        x.note = voices[v].note;
        x.slot = static_cast<int8_t>(v);
        x.resets = voiceResets[v];
        voiceResets[v] = 0;
    }
}

int SynthEngine::takeControl(int c, const BlockControl& control) {
    if (control.flush) resetChannelAudio(c);
    const VoiceControl* const list = control.of(c);
    const int count = control.count(c);
    for (int j = 0; j < count; ++j) {
        const VoiceControl& x = list[j];
        Voice& voice = audioVoices[x.slot];
        voice.applyResets(x.resets);
        voice.note = x.note;
        // The control side's set-ups since the slot's last block say what moved: every
        // block's control of a slot is taken in order, and the copy was last set up from the
        // slot's last one (or starts afresh, applying nothing).
        voice.setupMoved(x.params, rates, Voice::kAppliedRendering, x.moved);
        voice.rampTo(x.envelope, rates);
    }
    applyChannelParams(c, control);
    if (c == kSpeechChannel) {
        std::memcpy(speechSound.targetFrame, control.speechTarget, sizeof control.speechTarget);
        if (control.speechFramesReset)
            std::memcpy(speechSound.currentFrame, control.speechCurrent,
                        sizeof control.speechCurrent);
    }
    if (!(control.sounding >> c & 1u)) {
        channelMeters[c][0] = channelMeters[c][1] = 0.0f;
        return -1;
    }
    unsigned voiceReads = 0;
    for (int j = 0; j < count; ++j) voiceReads |= audioVoices[list[j].slot].auxInputMask();
    return static_cast<int>(channels[c].auxReturnMask() | voiceReads |
                            (voiceReads != 0 ? kVoicesHearAux : 0));
}

int SynthEngine::packVoices(int c, const BlockControl& control, RenderScratch& work, int total) {
    const VoiceControl* const list = control.of(c);
    for (int j = 0; j < control.count(c); ++j) {
        work.packed[total] = &audioVoices[list[j].slot];
        work.packedMain[total] = work.voiceMain[total];
        work.packedSecond[total] = work.voiceSecond[total];
        ++total;
    }
    return total;
}

void SynthEngine::renderVoices(int c, int n, const AuxInputs& aux, const BlockControl& control,
                               float* buffer, RenderScratch& work) {
    std::memset(buffer, 0, sizeof(float) * 2 * n);
    // The channel's voices in slot order, packed like the channels that hear no aux bus: each
    // voice's output added into the buffer in that order, as voice-by-voice rendering adds it.
    const int total = packVoices(c, control, work, 0);
    if (total > 0) Voice::renderGroup(work.packed, total, n, rates, aux, buffer, work, laneWidth);
    if (c == kSpeechChannel) speechSound.render(buffer, n);
}

void SynthEngine::renderAuxReader(int c, int n, const AuxInputs& aux, const BlockControl& control,
                                  float* buffer, RenderScratch& work) {
    renderVoices(c, n, aux, control, buffer, work);
    renderAuxStrip(c, n, aux, control, buffer, work);
}

void SynthEngine::renderAuxStrip(int c, int n, const AuxInputs& aux, const BlockControl& control,
                                 float* buffer, RenderScratch& work) {
    channels[c].process(buffer, n, aux, work.levelScratch, rates);
    // The lanes' meter (meterBlock's arithmetic): V8 runs meterBlock's peak hold as a compare
    // and a select where the lanes take one maximum.
    float* meter = channelMeters[c];
    meterGroup(control.meterMode, &meter, &buffer, 1, n);
}

void SynthEngine::renderIndependent(const int8_t* list, int count, int stripCount, int n,
                                    const BlockControl& control, float* const* buffers,
                                    RenderScratch& work) {
    Voice** const packed = work.packed;
    float** const main = work.packedMain;
    float** const second = work.packedSecond;
    int starts[kChannelCount + 1];
    int total = 0;
    for (int k = 0; k < count; ++k) {
        starts[k] = total;
        total = packVoices(list[k], control, work, total);
    }
    starts[count] = total;
    // None of these voices reads an aux bus.
    Voice::renderSources(packed, total, n, {work.aux1, work.aux2}, main, second, laneWidth);
    Channel* strips[kChannelCount];
    float** const out = work.packedOut;
    float* meters[kChannelCount];
    for (int k = 0; k < count; ++k) {
        strips[k] = &channels[list[k]];
        meters[k] = channelMeters[list[k]];
        std::memset(buffers[k], 0, sizeof(float) * 2 * n);
        for (int j = starts[k]; j < starts[k + 1]; ++j) out[j] = buffers[k];
    }
    Voice::renderOutputs(packed, total, n, rates, main, out, laneWidth);
    for (int k = 0; k < count; ++k)
        if (list[k] == kSpeechChannel) speechSound.render(buffers[k], n);
    Channel::processGroup(strips, buffers, stripCount, n, work.levelScratch, rates, laneWidth);
    meterGroup(control.meterMode, meters, buffers, stripCount, n);
}

void SynthEngine::renderMaster(const BlockControl& control, MixBuses& bus, int n, float* levels) {
    if (control.flush) resetMaster();
    // Only the reverb's own underflow clears its tail, so the flags are cleared right before.
    // WebAssembly keeps no status flags: there the reverb counts its underflows itself, with
    // the flag's rule (synth/core/Underflow.h).
    if constexpr (kCountUnderflow) {
        if (reverb.render(n, bus.reverb, bus.main)) reverb.clearState();
    } else {
#if !defined(__wasm__)
        _mm_setcsr(_mm_getcsr() & ~_MM_EXCEPT_MASK);
        reverb.render(n, bus.reverb, bus.main);
        if (_mm_getcsr() & _MM_EXCEPT_UNDERFLOW) reverb.clearState();
#endif
    }

    globalDelay.renderSend(n, bus.delay, bus.main);
    // The master DC blocker and cuts, and the master meter, run inside the compressor's pass,
    // with the arithmetic of the units and meterBlock one after the other.
    masterCompressor.renderAfter(masterDc, masterCut, rates, bus.main, n, levels, control.meterMode,
                                 masterMeterValues);
}

namespace {

// The meters of kUnroll x V::kPairs channels side by side (lane pairs: left, right of each),
// with the arithmetic of meterBlock per lane. Each meter is a chain through every sample (peak:
// a maximum and a product; mean square: a sum), so several chains run interleaved to overlap
// their latencies.
template <class V, int kUnroll>
void meterLanes(int32_t mode, float* const* meters, const float* const* blocks, int n) {
    constexpr int kPairs = V::kPairs;
    constexpr int kCount = kUnroll * kPairs;
    alignas(16) float state[2 * kCount];
    for (int k = 0; k < kCount; ++k) {
        state[2 * k] = meters[k][0];
        state[2 * k + 1] = meters[k][1];
    }
    V m[kUnroll];
    if (mode == 0) {
        for (int u = 0; u < kUnroll; ++u) m[u] = simd::loadInterleaved<V>(state + 2 * kPairs * u);
        // The chains stay in registers only when the loop over them is unrolled.
        for (int i = 0; i < n; ++i)
#pragma GCC unroll 4
            for (int u = 0; u < kUnroll; ++u)
                m[u] = meterlaw::peak(m[u], V::loadPairs(blocks + kPairs * u, i));
    } else {
        for (int u = 0; u < kUnroll; ++u) m[u] = V::set1(0.0f);
        for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
            for (int u = 0; u < kUnroll; ++u) {
                m[u] = meterlaw::power(m[u], V::loadPairs(blocks + kPairs * u, i));
            }
        }
        for (int u = 0; u < kUnroll; ++u) m[u] = m[u] / V::set1(static_cast<float>(n));
    }
    for (int u = 0; u < kUnroll; ++u) simd::storeInterleaved(m[u], state + 2 * kPairs * u);
    for (int k = 0; k < kCount; ++k) {
        meters[k][0] = state[2 * k];
        meters[k][1] = state[2 * k + 1];
    }
}

// What the spare lanes of a short group read.
alignas(16) constexpr float kSilentBlock[2 * kMaxBlockFrames] = {};

}  // namespace

void SynthEngine::meterGroup(int32_t mode, float* const* meters, float* const* blocks, int count,
                             int n) {
    // Eight channels at a time (four chains of two); a shorter rest is padded to an even count
    // of channels with a silent block and a spare meter, whose result is dropped.
    constexpr int kChunk = 4 * simd::F32x4::kPairs;
    float spare[kChunk][2];
    float* m[kChunk];
    const float* b[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int real = count - start < kChunk ? count - start : kChunk;
        const int padded = (real + 1) / 2 * 2;
        for (int k = 0; k < padded; ++k) {
            spare[k][0] = spare[k][1] = 0.0f;
            m[k] = k < real ? meters[start + k] : spare[k];
            b[k] = k < real ? blocks[start + k] : kSilentBlock;
        }
        switch (padded) {
            case 8:
                meterLanes<simd::F32x4, 4>(mode, m, b, n);
                break;
            case 6:
                meterLanes<simd::F32x4, 3>(mode, m, b, n);
                break;
            case 4:
                meterLanes<simd::F32x4, 2>(mode, m, b, n);
                break;
            default:
                meterLanes<simd::F32x4, 1>(mode, m, b, n);
                break;
        }
    }
}

void SynthEngine::meterBlock(int32_t mode, float meter[2], const float* block, int n) {
    if (mode == 0) {
        float l = meter[0], r = meter[1];
        for (int i = 0; i < n; ++i) {
            const float al = std::fabs(block[2 * i]), ar = std::fabs(block[2 * i + 1]);
            if (al > l) l = al;
            l *= kMeterDecay;
            if (ar > r) r = ar;
            r *= kMeterDecay;
        }
        meter[0] = l;
        meter[1] = r;
    } else {
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < n; ++i) {
            l += block[2 * i] * block[2 * i];
            r += block[2 * i + 1] * block[2 * i + 1];
        }
        meter[0] = l / static_cast<float>(n);
        meter[1] = r / static_cast<float>(n);
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

void SynthEngine::channelMeter(int channel, float* left, float* right) const {
    *left = channelMeters[channel][0];
    *right = channelMeters[channel][1];
}

void SynthEngine::masterMeter(float* left, float* right) const {
    *left = masterMeterValues[0];
    *right = masterMeterValues[1];
}

void SynthEngine::voiceCounts(int32_t counts[kChannelCount + 1]) const {
    for (int i = 0; i <= kChannelCount; ++i) counts[i] = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] < 0) continue;
        ++counts[voiceChannel[v]];
        ++counts[kChannelCount];
    }
}

void SynthEngine::channelPrograms(int32_t programs[kChannelCount]) const {
    for (int c = 0; c < kChannelCount; ++c) programs[c] = channelControls[c][0];
}

}  // namespace vantorelle
