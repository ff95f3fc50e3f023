#include "synth/SynthEngine.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/core/Underflow.h"
#include "synth/simd/LaneWidth.h"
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
        voices[v].init(lfoSeed(uint32_t(v), noteCounter));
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
    float params[kChannelParamCount];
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
    // Channel::setup writes only settings, each a pure function of the parameters and the
    // rates (a compressor clears its detectors only when its mode changes), and nothing else
    // writes them after Channel::init: the same parameters as at the last set-up leave every
    // setting as it is. Compared by bit pattern, as -0 and +0 or NaNs may differ.
    float* const kept = channelParams[channel];
    if (channelSetupValid[channel] && std::memcmp(kept, params, sizeof params) == 0) return;
    std::memcpy(kept, params, sizeof params);
    channelSetupValid[channel] = 1;
    channels[channel].setup(kept, rates);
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
            voices[v].reset(lfoSeed(uint32_t(v), noteCounter));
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

namespace {

inline void publish(SynthEngine::Progress& p, int32_t block) {
    std::atomic_ref<int32_t>(p.block).store(block);
}

}  // namespace

void SynthEngine::waitFor(Progress& p, int32_t block, RenderScratch& work) {
    // Spins briefly (most waits are shorter than a microsecond) and gives the core away after
    // that, so a thread the scheduler preempted gets it back; a waiting thread runs the master
    // section of a mixed block meanwhile.
    std::atomic_ref<int32_t> value(p.block);
    for (int i = 0; value.load(std::memory_order_acquire) < block; ++i) {
        if (tryMaster(work)) {
            i = 0;
        } else if (i < 2000) {
            _mm_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void SynthEngine::deliver(const float* block, int from, int k) {
    const float* src = block + 2 * from;
    float*& left = run.left;
    float*& right = run.right;
    if (!right) {
        if (run.add)
            for (int32_t i = 0; i < 2 * k; ++i) left[i] += src[i];
        else
            std::memcpy(left, src, sizeof(float) * 2 * k);
        left += 2 * k;
    } else {
        if (run.add) {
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
    run.toDeliver -= k;
}

void SynthEngine::render(float* left, int32_t count, float* right, int32_t add) {
    if (count <= 0) return;
    FpuGuard guard;
    const int32_t blockLength = rates.tickLength;
    run.left = left;
    run.right = right;
    run.add = add;
    run.toDeliver = count;
    // First what is left of the current block.
    if (tickSamplesLeft > 0) {
        const int32_t k = count < tickSamplesLeft ? count : tickSamplesLeft;
        deliver(buses[busSet].mainBus, blockLength - tickSamplesLeft, k);
        tickSamplesLeft -= k;
    }
    if (run.toDeliver == 0) return;
    // Then new blocks, each a control tick; the last one may stay partly undelivered.
    const int blocks = (run.toDeliver + blockLength - 1) / blockLength;
    const int threads = workers ? workers->threads() : 1;
    planRun(blocks, threads);
    if (run.threads > 1)
        workers->run(&renderBlocksTask, this);
    else
        renderBlocksTask(this, 0);
}

void SynthEngine::planRun(int blocks, int threads) {
    run.blocks = blocks;
    run.frames = rates.tickLength;
    // The voices of each channel, in slot order, as the call begins.
    int load[kChannelCount] = {};
    for (int v = 0; v < kVoiceCount; ++v)
        if (voiceChannel[v] >= 0) ++load[voiceChannel[v]];
    int at = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        run.voiceStart[c] = static_cast<int8_t>(at);
        at += load[c];
        run.done[c].block = 0;
    }
    run.voiceStart[kChannelCount] = static_cast<int8_t>(at);
    {
        int8_t fill[kChannelCount];
        for (int c = 0; c < kChannelCount; ++c) fill[c] = run.voiceStart[c];
        for (int v = 0; v < kVoiceCount; ++v)
            if (voiceChannel[v] >= 0)
                run.voiceList[fill[voiceChannel[v]]++] = static_cast<int8_t>(v);
    }
    run.mixed.block = 0;
    run.mixLock.block = 0;
    run.mastered.block = 0;
    run.masterLock.block = 0;
    run.busBase = busSet;
    if (threads <= 1) {
        // The calling thread alone: every channel, in order.
        run.threads = 1;
        for (int c = 0; c < kChannelCount; ++c) run.channelList[c] = static_cast<int8_t>(c);
        run.channelStart[0] = 0;
        for (int t = 1; t <= kMaxRenderThreads; ++t) run.channelStart[t] = kChannelCount;
        return;
    }

    // Which thread owns which channels. A channel's set-up reads its latest voice, which may
    // have been stolen by another channel: such channels stay on one thread, which ticks that
    // voice before it sets the channel up.
    int group[kChannelCount];
    for (int c = 0; c < kChannelCount; ++c) group[c] = c;
    auto root = [&](int c) {
        while (group[c] != c) c = group[c];
        return c;
    };
    // Only a channel route from a voice's own source (velocity, envelopes, LFOs, key) reads
    // the voice.
    auto readsLatestVoice = [&](int c) {
        const Patch patch = patchBank.patch(channelControls[c][0]);
        for (int r = 0; r < patch.routeCount(); ++r) {
            const ModRoute route = patch.route(r);
            if (route.destination >= kPatchChannelBlock &&
                route.destination < kParamDestinationEnd &&
                (route.source == kSourceVelocity || route.source >= kSourceEnv1))
                return true;
        }
        return false;
    };
    for (int c = 0; c < kChannelCount; ++c) {
        const int owner = voiceChannel[lastVoice[c]];
        if (owner >= 0 && owner != c && readsLatestVoice(c)) {
            const int a = root(c), b = root(owner);
            group[a > b ? a : b] = a > b ? b : a;
        }
    }
    // Load in tenths of a voice: a strip costs about as much as a voice, the speech voice
    // about as much as its carriers, the master section (thread 0's) about four voices.
    constexpr int kVoiceCost = 10, kStripCost = 8, kIdleCost = 1, kMasterCost = 40;
    int cost[kChannelCount] = {};
    int busy = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        int w = load[c] * kVoiceCost * (c == kSpeechChannel ? 2 : 1);
        w += load[c] > 0 ? kStripCost : kIdleCost;
        cost[root(c)] += w;
    }
    for (int c = 0; c < kChannelCount; ++c) busy += root(c) == c && cost[c] > kIdleCost;
    const int wanted = threads < 1 ? 1 : threads;
    run.threads = wanted < busy ? wanted : busy > 1 ? busy : 1;

    // The heaviest first onto the least loaded thread. A channel that moves to another thread
    // takes its voices' state to another core's cache, so the last call's owners stay while
    // they are about as good.
    int owner[kChannelCount];
    int threadLoad[kMaxRenderThreads] = {kMasterCost};
    bool placed[kChannelCount] = {};
    for (;;) {
        int heaviest = -1;
        for (int c = 0; c < kChannelCount; ++c)
            if (root(c) == c && !placed[c] && (heaviest < 0 || cost[c] > cost[heaviest]))
                heaviest = c;
        if (heaviest < 0) break;
        placed[heaviest] = true;
        int t = 0;
        for (int u = 1; u < run.threads; ++u)
            if (threadLoad[u] < threadLoad[t]) t = u;
        threadLoad[t] += cost[heaviest];
        owner[heaviest] = t;
    }
    int balanced = 0;
    for (int t = 0; t < run.threads; ++t)
        balanced = threadLoad[t] > balanced ? threadLoad[t] : balanced;
    bool keep = ownerThreads == run.threads;
    int keptLoad[kMaxRenderThreads] = {kMasterCost};
    for (int c = 0; c < kChannelCount && keep; ++c) {
        keep = channelOwner[c] == channelOwner[root(c)];
        keptLoad[channelOwner[c]] += root(c) == c ? cost[c] : 0;
    }
    for (int t = 0; t < run.threads && keep; ++t) keep = 8 * keptLoad[t] <= 9 * balanced;
    if (!keep) {
        for (int c = 0; c < kChannelCount; ++c)
            channelOwner[c] = static_cast<int8_t>(owner[root(c)]);
        ownerThreads = run.threads;
    }

    int count[kMaxRenderThreads + 1] = {};
    for (int c = 0; c < kChannelCount; ++c) ++count[channelOwner[c] + 1];
    for (int t = 0; t < run.threads; ++t) count[t + 1] += count[t];
    // Threads of the pool beyond run.threads own nothing.
    for (int t = 0; t <= kMaxRenderThreads; ++t)
        run.channelStart[t] = static_cast<int8_t>(count[t < run.threads ? t : run.threads]);
    for (int c = 0; c < kChannelCount; ++c)
        run.channelList[count[channelOwner[c]]++] = static_cast<int8_t>(c);
}

void SynthEngine::renderBlocksTask(void* context, int thread) {
    SynthEngine& e = *static_cast<SynthEngine*>(context);
    RenderRun& run = e.run;
    RenderScratch& work = e.scratch[thread];
    const int n = run.frames;
    const int8_t* const mine = run.channelList + run.channelStart[thread];
    const int mineCount = run.channelStart[thread + 1] - run.channelStart[thread];
    if (mineCount == 0) {
        if (thread == 0) e.waitFor(run.mastered, run.blocks, work);
        return;
    }
    for (int32_t block = 1; block <= run.blocks; ++block) {
        const int parity = block & 1;
        // The control tick of this thread's channels. Each voice's set-up and tick touch only
        // that voice; a finished voice is freed and not rendered in this block.
        for (int k = 0; k < mineCount; ++k) {
            const int c = mine[k];
            for (int j = run.voiceStart[c]; j < run.voiceStart[c + 1]; ++j) {
                const int v = run.voiceList[j];
                if (e.voiceChannel[v] != c) continue;
                e.setupVoice(v);
                e.voices[v].tick(e.rates);
                if (e.voices[v].finished()) e.voiceChannel[v] = -1;
            }
        }
        // The sends of the block two before are read until that block is mixed (one thread:
        // the mix reads the channel buffers themselves, so the last block).
        e.waitFor(run.mixed, (block - (run.threads == 1 ? 1 : 2)) * kChannelCount, work);
        int8_t independent[kChannelCount];
        int independentCount = 0;
        for (int k = 0; k < mineCount; ++k) {
            const int c = mine[k];
            e.setupChannel(c);
            if (c == kSpeechChannel) e.speechVoice.tick();
            // A channel sounds when a voice slot belongs to it; a muted channel is left out
            // like one without voices. A channel without voices runs no strip, sends nothing
            // and reads 0 on its meter.
            bool sounding = false;
            unsigned voiceReads = 0;
            for (int j = run.voiceStart[c]; j < run.voiceStart[c + 1]; ++j) {
                const int v = run.voiceList[j];
                if (e.voiceChannel[v] != c) continue;
                sounding = true;
                voiceReads |= e.voices[v].auxInputMask();
            }
            run.channel[c].active = sounding && !(e.mutedChannels >> c & 1u);
            if (!run.channel[c].active) {
                e.channelMeters[c][0] = e.channelMeters[c][1] = 0.0f;
                run.channel[c].sent[parity] = 0;
                publish(run.done[c], block);
                continue;
            }
            run.channel[c].auxReads =
                static_cast<uint8_t>(e.channels[c].auxReturnMask() | voiceReads);
            if (!run.channel[c].auxReads) independent[independentCount++] = static_cast<int8_t>(c);
        }
        e.drainMix(thread, work);
        if (independentCount > 0) {
            e.renderIndependent(independent, independentCount, n, work);
            for (int k = 0; k < independentCount; ++k) {
                e.stageSends(independent[k], n, parity);
                publish(run.done[independent[k]], block);
            }
            e.drainMix(thread, work);
        }
        // In ascending order, so a wait for a lower channel always ends.
        for (int k = 0; k < mineCount; ++k) {
            const int c = mine[k];
            if (!run.channel[c].active || !run.channel[c].auxReads) continue;
            e.renderAuxReader(c, n, block, work);
            e.stageSends(c, n, parity);
            publish(run.done[c], block);
            e.drainMix(thread, work);
        }
    }
    // The caller's thread stays until every block is handed out.
    if (thread == 0) e.waitFor(run.mastered, run.blocks, work);
}

void SynthEngine::stageSends(int c, int n, int parity) {
    // The products of Channel::mix, each added into its bus later in channel order: the same
    // operations in the same order as the mix itself.
    const Channel& ch = channels[c];
    if (run.threads == 1) {
        // One thread: the mix and the aux readers read the channel's buffer before it renders
        // again, through Channel::mix and Channel::addAuxSend.
        run.channel[c].sent[parity] = static_cast<uint8_t>(kSentMain | ch.auxSendMask());
        return;
    }
    const float* const x = channelBuffers[c];
    SendStage& out = stages[parity][c];
    unsigned mask = kSentMain;
    for (int i = 0; i < 2 * n; ++i) out.main[i] = x[i] * ch.volumeGain;
    if (ch.reverbSend != 0.0f) {
        mask |= kSentReverb;
        for (int i = 0; i < n; ++i) out.reverb[i] = (x[2 * i] + x[2 * i + 1]) * ch.reverbSend;
    }
    if (ch.delaySend != 0.0f) {
        mask |= kSentDelay;
        for (int i = 0; i < n; ++i) out.delay[i] = (x[2 * i] + x[2 * i + 1]) * ch.delaySend;
    }
    const float auxGain[2] = {ch.aux1Send, ch.aux2Send};
    for (int bus = 0; bus < 2; ++bus) {
        if (auxGain[bus] == 0.0f) continue;
        mask |= bus == 0 ? kSentAux1 : kSentAux2;
        for (int i = 0; i < 2 * n; ++i) out.aux[bus][i] = x[i] * auxGain[bus];
    }
    run.channel[c].sent[parity] = static_cast<uint8_t>(mask);
}

void SynthEngine::drainMix(int thread, RenderScratch& work) {
    mixReady();
    // The calling thread runs the master section as soon as a block is mixed.
    if (thread == 0)
        while (tryMaster(work)) {
        }
}

void SynthEngine::mixReady() {
    // Whichever thread finishes a channel mixes every channel that is next in order and done.
    // A thread that finds the mix taken leaves it to the holder, who looks again after letting
    // go (these stores and loads are sequentially consistent, so one of the two sees the
    // other's channel).
    std::atomic_ref<int32_t> lock(run.mixLock.block);
    std::atomic_ref<int32_t> mixed(run.mixed.block);
    const int32_t end = run.blocks * kChannelCount;
    const int n = run.frames;
    // The next channel can be mixed: it is done, and if it is a block's first, the master
    // section is done with the block two before, whose buses this block takes.
    auto ready = [&](int32_t t) {
        const int32_t block = t / kChannelCount + 1;
        const int c = t % kChannelCount;
        return std::atomic_ref<int32_t>(run.done[c].block).load() >= block &&
               (c != 0 || std::atomic_ref<int32_t>(run.mastered.block).load() >= block - 2);
    };
    for (;;) {
        int32_t expected = 0;
        if (!lock.compare_exchange_strong(expected, 1)) return;
        int32_t t = mixed.load(std::memory_order_relaxed);
        for (; t < end && ready(t); mixed.store(++t, std::memory_order_release)) {
            const int32_t block = t / kChannelCount + 1;
            const int c = t % kChannelCount;
            Buses& bus = buses[(run.busBase + block) & 1];
            // The aux buses are heard through the kept sends; only these three are summed.
            if (c == 0) {
                std::memset(bus.mainBus, 0, sizeof(float) * 2 * n);
                std::memset(bus.reverbBus, 0, sizeof(float) * n);
                std::memset(bus.delayBus, 0, sizeof(float) * n);
            }
            const unsigned mask = run.channel[c].sent[block & 1];
            if (run.threads == 1) {
                if (c == 0) {
                    std::memset(bus.auxBus1, 0, sizeof(float) * 2 * n);
                    std::memset(bus.auxBus2, 0, sizeof(float) * 2 * n);
                }
                if (mask & kSentMain)
                    channels[c].mix(channelBuffers[c], n, bus.mainBus, bus.reverbBus, bus.delayBus,
                                    bus.auxBus1, bus.auxBus2);
                continue;
            }
            const SendStage& in = stages[block & 1][c];
            if (mask & kSentMain)
                for (int i = 0; i < 2 * n; ++i) bus.mainBus[i] += in.main[i];
            if (mask & kSentReverb)
                for (int i = 0; i < n; ++i) bus.reverbBus[i] += in.reverb[i];
            if (mask & kSentDelay)
                for (int i = 0; i < n; ++i) bus.delayBus[i] += in.delay[i];
        }
        lock.store(0);
        if (t >= end || !ready(t)) return;
    }
}

bool SynthEngine::tryMaster(RenderScratch& work) {
    std::atomic_ref<int32_t> lock(run.masterLock.block);
    std::atomic_ref<int32_t> mastered(run.mastered.block);
    std::atomic_ref<int32_t> mixed(run.mixed.block);
    // The calling thread takes the master section whenever a block is ready, so its state
    // stays in one core's cache; another thread only when the mix waits for it (two blocks
    // ready: the next block has no free buses).
    const int32_t next = mastered.load(std::memory_order_acquire) + 1;
    const int32_t waiting = &work == &scratch[0] ? 1 : 2;
    if (next > run.blocks ||
        mixed.load(std::memory_order_acquire) < (next + waiting - 1) * kChannelCount)
        return false;
    int32_t expected = 0;
    if (!lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
    const int32_t block = mastered.load(std::memory_order_relaxed) + 1;
    const bool ready =
        block <= run.blocks && mixed.load(std::memory_order_acquire) >= block * kChannelCount;
    if (ready) {
        const int n = run.frames;
        Buses& bus = buses[(run.busBase + block) & 1];
        renderMaster(bus, n, work.levelScratch);
        const int32_t k = run.toDeliver < n ? run.toDeliver : n;
        deliver(bus.mainBus, 0, k);
        if (block == run.blocks) {
            tickSamplesLeft = n - k;
            busSet = (run.busBase + block) & 1;
        }
        mastered.store(block);
    }
    lock.store(0, std::memory_order_release);
    // The mix may have stopped at this block's buses.
    if (ready) mixReady();
    return ready;
}

int SynthEngine::packVoices(int c, RenderScratch& work, int total) {
    for (int j = run.voiceStart[c]; j < run.voiceStart[c + 1]; ++j) {
        const int v = run.voiceList[j];
        if (voiceChannel[v] != c) continue;
        work.packed[total] = &voices[v];
        work.packedMain[total] = work.voiceMain[total];
        work.packedSecond[total] = work.voiceSecond[total];
        ++total;
    }
    return total;
}

void SynthEngine::renderVoices(int c, int n, const AuxInputs& aux, RenderScratch& work) {
    float* const buffer = channelBuffers[c];
    std::memset(buffer, 0, sizeof(float) * 2 * n);
    // The channel's voices in slot order, packed like the channels that hear no aux bus: each
    // voice's output added into the buffer in that order, as voice-by-voice rendering adds it.
    const int total = packVoices(c, work, 0);
    if (total > 0) Voice::renderGroup(work.packed, total, n, rates, aux, buffer, work, laneWidth);
    if (c == kSpeechChannel) speechVoice.render(buffer, n);
}

void SynthEngine::renderAuxReader(int c, int n, int32_t block, RenderScratch& work) {
    const unsigned reads = run.channel[c].auxReads;
    const int parity = block & 1;
    float* const sums[2] = {work.aux1, work.aux2};
    for (int bus = 0; bus < 2; ++bus) {
        if (!(reads >> bus & 1u)) continue;
        float* const sum = sums[bus];
        std::memset(sum, 0, sizeof(float) * 2 * n);
        for (int d = 0; d < c; ++d) {
            waitFor(run.done[d], block, work);
            if (!(run.channel[d].sent[parity] & (bus == 0 ? kSentAux1 : kSentAux2))) continue;
            if (run.threads == 1) {
                channels[d].addAuxSend(bus, channelBuffers[d], n, sum);
                continue;
            }
            const float* const from = stages[parity][d].aux[bus];
            for (int i = 0; i < 2 * n; ++i) sum[i] += from[i];
        }
    }
    const AuxInputs aux{work.aux1, work.aux2};
    renderVoices(c, n, aux, work);
    channels[c].process(channelBuffers[c], n, aux, work.levelScratch, rates);
    meterBlock(meterMode, channelMeters[c], channelBuffers[c], n);
}

void SynthEngine::renderIndependent(const int8_t* list, int count, int n, RenderScratch& work) {
    Voice** const packed = work.packed;
    float** const main = work.packedMain;
    float** const second = work.packedSecond;
    int starts[kChannelCount + 1];
    int total = 0;
    for (int k = 0; k < count; ++k) {
        starts[k] = total;
        total = packVoices(list[k], work, total);
    }
    starts[count] = total;
    // None of these voices reads an aux bus.
    Voice::renderSources(packed, total, n, {work.aux1, work.aux2}, main, second, laneWidth);
    Channel* strips[kChannelCount];
    float* buffers[kChannelCount];
    float** const out = work.packedOut;
    float* meters[kChannelCount];
    for (int k = 0; k < count; ++k) {
        const int c = list[k];
        buffers[k] = channelBuffers[c];
        strips[k] = &channels[c];
        meters[k] = channelMeters[c];
        std::memset(buffers[k], 0, sizeof(float) * 2 * n);
        for (int j = starts[k]; j < starts[k + 1]; ++j) out[j] = buffers[k];
    }
    Voice::renderOutputs(packed, total, n, rates, main, out, laneWidth);
    for (int k = 0; k < count; ++k)
        if (list[k] == kSpeechChannel) speechVoice.render(buffers[k], n);
    Channel::processGroup(strips, buffers, count, n, work.levelScratch, rates, laneWidth);
    meterGroup(meterMode, meters, buffers, count, n);
}

void SynthEngine::renderMaster(Buses& bus, int n, float* levels) {
    // Only the reverb's own underflow clears its tail, so the flags are cleared right before.
    // WebAssembly keeps no status flags: there the reverb counts its underflows itself, with
    // the flag's rule (synth/core/Underflow.h).
    if constexpr (kCountUnderflow) {
        if (reverb.render(n, bus.reverbBus, bus.mainBus)) reverb.clearState();
    } else {
#if !defined(__wasm__)
        _mm_setcsr(_mm_getcsr() & ~_MM_EXCEPT_MASK);
        reverb.render(n, bus.reverbBus, bus.mainBus);
        if (_mm_getcsr() & _MM_EXCEPT_UNDERFLOW) reverb.clearState();
#endif
    }

    globalDelay.renderSend(n, bus.delayBus, bus.mainBus);
    // The master DC blocker and cuts run inside the compressor's pass, with the arithmetic of
    // the three units one after the other.
    masterCompressor.renderAfter(masterDc, masterCut, rates, bus.mainBus, n, levels);
    meterBlock(meterMode, masterMeterValues, bus.mainBus, n);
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
        const V decay = V::set1(kMeterDecay);
        for (int i = 0; i < n; ++i)
            for (int u = 0; u < kUnroll; ++u)
                m[u] = greaterOr(absolute(V::loadPairs(blocks + kPairs * u, i)), m[u]) * decay;
    } else {
        for (int u = 0; u < kUnroll; ++u) m[u] = V::set1(0.0f);
        for (int i = 0; i < n; ++i) {
            for (int u = 0; u < kUnroll; ++u) {
                const V x = V::loadPairs(blocks + kPairs * u, i);
                m[u] = m[u] + x * x;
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
