#include "synth/SynthEngine.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "synth/FpuGuard.h"
#include "synth/RateConstants.h"
#include "synth/simd/Avx2Kernels.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

constexpr int kController7Default = 127;
constexpr float kMeterDecay = 0.9999f;  // per sample, peak mode

// Adds one route's contribution and clamps at once, so routes to one destination interact in
// stored order. Negative results, -0.0 included, become +0.0.
inline float addRoute(float value, float source, uint8_t amount) {
    const float factor = static_cast<float>(static_cast<int>(amount) - 64) * (1.0f / 64.0f);
    float x = value + source * factor;
    if (x <= 0.0f) x = 0.0f;
    if (x > 128.0f) x = 128.0f;
    return x;
}

}  // namespace

void SynthEngine::init(const uint8_t* bank, int32_t rate) {
    RenderWorkers* const keptWorkers = workers;
    const int32_t keptLanes = lanePreference;
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    workers = keptWorkers;
    setLaneWidth(keptLanes);
    sampleRate = rate;
    rates.compute(rate);
    speechVoice.setRate(rate);
    patchBank.attach(bank);
    for (int v = 0; v < kVoiceCount; ++v) {
        voiceChannel[v] = -1;
        voices[v].init();
    }
    for (int c = 0; c < kChannelCount; ++c) {
        channelControls[c][7] = kController7Default;
        channels[c].init(channelDelayLines[c][0], channelDelayLines[c][1], kChannelDelayMask);
    }
    reverb.init();
    globalDelay.init(globalDelayLines[0], globalDelayLines[1], kGlobalDelayMask);
    speechVoice.init();
    masterCompressor.init();
    masterDc.init();
    masterCut.init();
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

float SynthEngine::sourceValue(uint8_t source, int channel, int voice) const {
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

void SynthEngine::setupVoice(int voice) {
    const int channel = voiceChannel[voice];
    const Patch patch = patchBank.patch(channelControls[channel][0]);
    float* params = voiceParams[voice];
    const uint8_t* block = patch.voiceBlock();
    for (int i = 0; i < kVoiceParamCount; ++i) params[i] = static_cast<float>(block[i]);
    const int routes = patch.routeCount();
    for (int r = 0; r < routes; ++r) {
        const ModRoute route = patch.route(r);
        if (route.destination >= kVoiceParamCount) continue;
        params[route.destination] = addRoute(
            params[route.destination], sourceValue(route.source, channel, voice), route.amount);
    }
    voices[voice].setup(params, rates);
}

void SynthEngine::setupChannel(int channel) {
    const Patch patch = patchBank.patch(channelControls[channel][0]);
    float* params = channelParams[channel];
    const uint8_t* block = patch.channelBlock();
    for (int i = 0; i < kChannelParamCount; ++i) params[i] = static_cast<float>(block[i]);
    const int voice = lastVoice[channel];
    const int routes = patch.routeCount();
    for (int r = 0; r < routes; ++r) {
        const ModRoute route = patch.route(r);
        if (route.destination < kPatchChannelBlock || route.destination >= kParamDestinationEnd)
            continue;
        float& p = params[route.destination - kPatchChannelBlock];
        p = addRoute(p, sourceValue(route.source, channel, voice), route.amount);
    }
    channels[channel].setup(params, rates);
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
            if (runningStatus == 0xFF) init(patchBank.base, sampleRate);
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
}

void SynthEngine::controlChange(int channel, int number, int value) {
    if (number >= 1 && number <= 7) {
        channelControls[channel][number] = static_cast<uint8_t>(value);
        if (channel == kSpeechChannel) speechVoice.controller(number, value);
    } else if (number == 120) {
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceChannel[v] != channel) continue;
            voices[v].reset();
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
    const int32_t blockLength = rates.tickLength;
    int32_t remaining = count;
    while (remaining > 0) {
        if (tickSamplesLeft == 0) controlTick();
        const int32_t k = remaining < tickSamplesLeft ? remaining : tickSamplesLeft;
        const float* src = buses.mainBus + 2 * (blockLength - tickSamplesLeft);
        if (!right) {
            if (add)
                for (int32_t i = 0; i < 2 * k; ++i) left[i] += src[i];
            else
                std::memcpy(left, src, sizeof(float) * 2 * k);
            left += 2 * k;
        } else {
            if (add) {
                for (int32_t i = 0; i < k; ++i) {
                    left[i] += src[2 * i];
                    right[i] += src[2 * i + 1];
                }
            } else {
                for (int32_t i = 0; i < k; ++i) {
                    left[i] = src[2 * i];
                    right[i] = src[2 * i + 1];
                }
            }
            left += k;
            right += k;
        }
        remaining -= k;
        tickSamplesLeft -= k;
    }
}

void SynthEngine::setupTask(void* context, int) {
    SynthEngine& e = *static_cast<SynthEngine*>(context);
    BlockPlan& plan = e.plan;
    std::atomic_ref<int32_t> voicesDone(plan.voicesDone);
    // Each voice's set-up and tick touch only that voice.
    for (;;) {
        const int k =
            std::atomic_ref<int32_t>(plan.nextVoice).fetch_add(1, std::memory_order_relaxed);
        if (k >= plan.voiceCount) break;
        const int v = plan.voiceOrder[k];
        e.setupVoice(v);
        e.voices[v].tick(e.rates);
        if (e.voices[v].finished()) e.voiceChannel[v] = -1;
        voicesDone.fetch_add(1, std::memory_order_release);
    }
    // A channel's set-up reads its latest voice as the tick left it.
    while (voicesDone.load(std::memory_order_acquire) < plan.voiceCount) _mm_pause();
    for (;;) {
        const int c =
            std::atomic_ref<int32_t>(plan.nextChannel).fetch_add(1, std::memory_order_relaxed);
        if (c >= kChannelCount) break;
        e.setupChannel(c);
    }
}

void SynthEngine::controlTick() {
    if (workers && workers->threads() > 1) {
        plan.voiceCount = 0;
        for (int v = 0; v < kVoiceCount; ++v)
            if (voiceChannel[v] >= 0) plan.voiceOrder[plan.voiceCount++] = static_cast<int8_t>(v);
        plan.nextVoice = plan.voicesDone = plan.nextChannel = 0;
        workers->run(&setupTask, this);
    } else {
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceChannel[v] < 0) continue;
            setupVoice(v);
            voices[v].tick(rates);
            if (voices[v].finished()) voiceChannel[v] = -1;
        }
        for (int c = 0; c < kChannelCount; ++c) setupChannel(c);
    }
    speechVoice.tick();
    tickSamplesLeft = rates.tickLength;
    renderBlock(rates.tickLength);
}

void SynthEngine::renderVoices(int c, int n, const AuxInputs& aux, RenderScratch& work) {
    float* const buffer = channelBuffers[c];
    std::memset(buffer, 0, sizeof(float) * 2 * n);
    // The channel's voices in slot order, up to kVoiceGroupSize at a time: a group adds into
    // the buffer in the same order as voice-by-voice rendering.
    Voice* group[kVoiceGroupSize];
    int grouped = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] != c) continue;
        group[grouped++] = &voices[v];
        if (grouped == kVoiceGroupSize) {
            Voice::renderGroup(group, grouped, n, rates, aux, buffer, work);
            grouped = 0;
        }
    }
    if (grouped > 0) Voice::renderGroup(group, grouped, n, rates, aux, buffer, work);
    if (c == kSpeechChannel) speechVoice.render(buffer, n);
}

void SynthEngine::renderChannelsTask(void* context, int thread) {
    SynthEngine& e = *static_cast<SynthEngine*>(context);
    BlockPlan& plan = e.plan;
    RenderScratch& work = e.scratch[thread];
    const int n = plan.frames;
    for (;;) {
        const int item =
            std::atomic_ref<int32_t>(plan.next).fetch_add(1, std::memory_order_relaxed);
        if (item >= plan.items) return;
        const int first = plan.itemStart[item];
        const int count = plan.itemStart[item + 1] - first;
        const int c0 = plan.order[first];
        if (const unsigned reads = plan.auxReads[c0]) {
            // One channel that hears the aux buses as the sends of the lower channels, summed in
            // channel order like the mix. Those channels were taken before this one, so waiting
            // for them always ends.
            float* const sums[2] = {work.aux1, work.aux2};
            for (int bus = 0; bus < 2; ++bus) {
                if (!(reads >> bus & 1u)) continue;
                std::memset(sums[bus], 0, sizeof(float) * 2 * n);
                for (int d = 0; d < c0; ++d) {
                    if (!plan.active[d] || !(plan.auxSends[d] >> bus & 1u)) continue;
                    std::atomic_ref<int32_t> done(plan.done[d]);
                    while (done.load(std::memory_order_acquire) == 0) _mm_pause();
                    e.channels[d].addAuxSend(bus, e.channelBuffers[d], n, sums[bus]);
                }
            }
            const AuxInputs aux{work.aux1, work.aux2};
            e.renderVoices(c0, n, aux, work);
            e.channels[c0].process(e.channelBuffers[c0], n, aux, work.levelScratch, e.rates);
        } else {
            // Channels that hear no aux bus: their voices' sources packed across the channels,
            // each voice's output added into its channel in slot order, then their strips stage
            // by stage side by side.
            Voice* packed[kVoiceCount];
            float* main[kVoiceCount];
            float* second[kVoiceCount];
            int starts[kChannelCount + 1];
            int total = 0;
            for (int k = 0; k < count; ++k) {
                const int c = plan.order[first + k];
                starts[k] = total;
                for (int v = 0; v < kVoiceCount; ++v) {
                    if (e.voiceChannel[v] != c) continue;
                    packed[total] = &e.voices[v];
                    main[total] = work.voiceMain[total];
                    second[total] = work.voiceSecond[total];
                    ++total;
                }
            }
            starts[count] = total;
            Voice::renderSources(packed, total, n, {e.buses.auxBus1, e.buses.auxBus2}, main,
                                 second);
            Channel* strips[kChannelCount];
            float* buffers[kChannelCount];
            float* out[kVoiceCount];
            for (int k = 0; k < count; ++k) {
                const int c = plan.order[first + k];
                buffers[k] = e.channelBuffers[c];
                strips[k] = &e.channels[c];
                std::memset(buffers[k], 0, sizeof(float) * 2 * n);
                for (int j = starts[k]; j < starts[k + 1]; ++j) out[j] = buffers[k];
            }
            Voice::renderOutputs(packed, total, n, e.rates, main, out);
            for (int k = 0; k < count; ++k)
                if (plan.order[first + k] == kSpeechChannel) e.speechVoice.render(buffers[k], n);
            Channel::processGroup(strips, buffers, count, n, work.levelScratch, e.rates,
                                  e.laneWidth);
        }
        float* meters[kChannelCount];
        float* blocks[kChannelCount];
        for (int k = 0; k < count; ++k) {
            const int c = plan.order[first + k];
            meters[k] = e.channelMeters[c];
            blocks[k] = e.channelBuffers[c];
        }
        meterGroup(e.meterMode, meters, blocks, count, n);
        for (int k = 0; k < count; ++k)
            std::atomic_ref<int32_t>(plan.done[plan.order[first + k]])
                .store(1, std::memory_order_release);
    }
}

void SynthEngine::renderBlock(int n) {
    std::memset(buses.mainBus, 0, sizeof(float) * 2 * n);
    std::memset(buses.reverbBus, 0, sizeof(float) * n);
    std::memset(buses.delayBus, 0, sizeof(float) * n);
    std::memset(buses.auxBus1, 0, sizeof(float) * 2 * n);
    std::memset(buses.auxBus2, 0, sizeof(float) * 2 * n);

    // A channel sounds when a voice slot belongs to it; a muted channel is left out like one
    // without voices. A channel without voices runs no strip and reads 0 on its meter.
    int load[kChannelCount] = {};
    unsigned voiceReads[kChannelCount] = {};
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] < 0) continue;
        ++load[voiceChannel[v]];
        voiceReads[voiceChannel[v]] |= voices[v].auxInputMask();
    }
    load[kSpeechChannel] *= 2;  // the speech voice costs about as much as its carriers
    plan.frames = n;
    plan.next = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        plan.active[c] = load[c] > 0 && !(mutedChannels >> c & 1u);
        plan.done[c] = 0;
        if (!plan.active[c]) {
            channelMeters[c][0] = channelMeters[c][1] = 0.0f;
            continue;
        }
        plan.auxReads[c] = static_cast<uint8_t>(channels[c].auxReturnMask() | voiceReads[c]);
        plan.auxSends[c] = static_cast<uint8_t>(channels[c].auxSendMask());
    }

    // The items: the channels that hear no aux bus in as many groups as there are threads,
    // the busiest first into the least loaded group; then each channel that hears an aux bus
    // alone, in channel order, after the lower channels that feed it.
    const int threads = workers ? workers->threads() : 1;
    int groups = 0, groupLoad[kMaxRenderThreads] = {};
    int independent = 0;
    for (int c = 0; c < kChannelCount; ++c) independent += plan.active[c] && !plan.auxReads[c];
    const int wanted = threads > 1 ? 2 * threads : 1;
    groups = independent < wanted ? independent : wanted;
    int k = 0;
    plan.items = 0;
    if (groups == 1) {
        plan.itemStart[plan.items++] = 0;
        for (int c = 0; c < kChannelCount; ++c)
            if (plan.active[c] && !plan.auxReads[c]) plan.order[k++] = static_cast<int8_t>(c);
    } else if (groups > 1) {
        // The busiest channel first into the least loaded group (load sorted by insertion).
        int8_t byLoad[kChannelCount];
        int sorted = 0;
        for (int c = 0; c < kChannelCount; ++c) {
            if (!plan.active[c] || plan.auxReads[c]) continue;
            int at = sorted++;
            while (at > 0 && load[byLoad[at - 1]] < load[c]) {
                byLoad[at] = byLoad[at - 1];
                --at;
            }
            byLoad[at] = static_cast<int8_t>(c);
        }
        uint32_t inGroup[kMaxRenderThreads] = {};
        for (int s = 0; s < sorted; ++s) {
            int g = 0;
            for (int h = 1; h < groups; ++h)
                if (groupLoad[h] < groupLoad[g]) g = h;
            groupLoad[g] += load[byLoad[s]];
            inGroup[g] |= 1u << byLoad[s];
        }
        // The groups that feed an aux bus are taken first, so the channels that hear one can
        // start early.
        uint32_t feeders = 0;
        for (int c = 0; c < kChannelCount; ++c)
            if (plan.active[c] && plan.auxSends[c]) feeders |= 1u << c;
        for (int pass = 0; pass < 2; ++pass) {
            for (int g = 0; g < groups; ++g) {
                if (((inGroup[g] & feeders) != 0) != (pass == 0)) continue;
                plan.itemStart[plan.items++] = static_cast<int8_t>(k);
                // In channel order within a group, so the lanes pair neighbours.
                for (int c = 0; c < kChannelCount; ++c)
                    if (inGroup[g] >> c & 1u) plan.order[k++] = static_cast<int8_t>(c);
            }
        }
    }
    for (int c = 0; c < kChannelCount; ++c) {
        if (!plan.active[c] || !plan.auxReads[c]) continue;
        plan.itemStart[plan.items++] = static_cast<int8_t>(k);
        plan.order[k++] = static_cast<int8_t>(c);
    }
    plan.itemStart[plan.items] = static_cast<int8_t>(k);

    if (threads > 1 && plan.items > 1)
        workers->run(&renderChannelsTask, this);
    else
        renderChannelsTask(this, 0);

    // The mix in channel order.
    for (int c = 0; c < kChannelCount; ++c) {
        if (!plan.active[c]) continue;
        channels[c].mix(channelBuffers[c], n, buses.mainBus, buses.reverbBus, buses.delayBus,
                        buses.auxBus1, buses.auxBus2);
    }

    // Only the reverb's own underflow may clear its tail, so the flags are cleared right before.
    _mm_setcsr(_mm_getcsr() & ~_MM_EXCEPT_MASK);
    reverb.render(n, buses.reverbBus, buses.mainBus);
    if (_mm_getcsr() & _MM_EXCEPT_UNDERFLOW) reverb.clearState();

    globalDelay.renderSend(n, buses.delayBus, buses.mainBus);
    masterDc.process(buses.mainBus, buses.mainBus, n, rates);
    masterCut.process(buses.mainBus, n);
    masterCompressor.render(buses.mainBus, n, scratch[0].levelScratch);
    meterBlock(meterMode, masterMeterValues, buses.mainBus, n);
}

namespace {

// The meters of two channels side by side (lane pairs: left, right of each), with the
// arithmetic of meterBlock per lane.
template <class V>
void meterLanes(int32_t mode, float* const* meters, float* const* blocks, int n) {
    alignas(16) float state[2 * V::kPairs];
    for (int k = 0; k < V::kPairs; ++k) {
        state[2 * k] = meters[k][0];
        state[2 * k + 1] = meters[k][1];
    }
    V m = simd::loadInterleaved<V>(state);
    if (mode == 0) {
        const V decay = V::set1(kMeterDecay);
        for (int i = 0; i < n; ++i) m = greaterOr(absolute(V::loadPairs(blocks, i)), m) * decay;
    } else {
        m = V::set1(0.0f);
        for (int i = 0; i < n; ++i) {
            const V x = V::loadPairs(blocks, i);
            m = m + x * x;
        }
        m = m / V::set1(static_cast<float>(n));
    }
    simd::storeInterleaved(m, state);
    for (int k = 0; k < V::kPairs; ++k) {
        meters[k][0] = state[2 * k];
        meters[k][1] = state[2 * k + 1];
    }
}

}  // namespace

void SynthEngine::meterGroup(int32_t mode, float* const* meters, float* const* blocks, int count,
                             int n) {
    int k = 0;
    for (; k + 2 <= count; k += 2) meterLanes<simd::F32x4>(mode, meters + k, blocks + k, n);
    if (k < count) meterBlock(mode, meters[k], blocks[k], n);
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
