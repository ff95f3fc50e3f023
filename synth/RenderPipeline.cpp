#include "synth/RenderPipeline.h"

#include <algorithm>
#include <cstring>

#include "synth/SynthEngine.h"

namespace vantorelle {

// ---------------------------------------------------------------------------------------------
// Kept sends

void ChannelBlock::keepSends(const Channel& strip) {
    volume = strip.volumeGain;
    reverb = strip.reverbSend;
    delay = strip.delaySend;
    aux[0] = strip.aux1Send;
    aux[1] = strip.aux2Send;
    unsigned mask = kSentMain;
    if (reverb != 0.0f) mask |= kSentReverb;
    if (delay != 0.0f) mask |= kSentDelay;
    if (aux[0] != 0.0f) mask |= kSentAux1;
    if (aux[1] != 0.0f) mask |= kSentAux2;
    sent = static_cast<uint8_t>(mask);
}

void ChannelBlock::mixInto(MixBuses& bus, int n) const {
    // Every block that sends anything sends to main.
    if (!(sent & kSentMain)) return;
    Channel::mixSends(frames, n, bus.main, volume, sent & kSentReverb ? bus.reverb : nullptr,
                      reverb, sent & kSentDelay ? bus.delay : nullptr, delay);
}

void ChannelBlock::addAuxSend(int bus, int n, float* sum) const {
    Channel::addScaled(sum, frames, aux[bus], 2 * n);
}

// ---------------------------------------------------------------------------------------------
// The call

void RenderPipeline::render(SynthEngine& engine, float* left, int32_t count, float* right,
                            int32_t add, const ControlSource* source) {
    const int32_t blockLength = engine.rates.tickLength;
    call.engine = &engine;
    call.left = left;
    call.right = right;
    call.add = add;
    call.toDeliver = count;
    // First what is left of the current block.
    if (tickSamplesLeft > 0) {
        const int32_t k = count < tickSamplesLeft ? count : tickSamplesLeft;
        deliver(buses[busSet].main, blockLength - tickSamplesLeft, k);
        tickSamplesLeft -= k;
    }
    if (call.toDeliver == 0) return;
    // Then new blocks, each a control tick; the last one may stay partly undelivered.
    call.source = source;
    call.firstFrame = uint64_t(count - call.toDeliver);
    call.nextDue = 0;
    const int blocks = (call.toDeliver + blockLength - 1) / blockLength;
    plan(blocks, workers ? workers->threads() : 1);
    inCall = 1;
    if (call.threads > 1) {
        workers->run(&renderTask, this);
        learnCosts();
    } else {
        renderBlocks(0);
    }
    inCall = 0;
}

void RenderPipeline::learnCosts() {
    // Too few blocks measure mostly the start and the end of a call.
    constexpr int kMinBlocks = 8;
    if (call.blocks < kMinBlocks) return;
    const double* const modeled = call.modeled;
    double measured[kMaxRenderThreads];
    double allModeled = 0.0, allMeasured = 0.0;
    for (int t = 0; t < call.threads; ++t) {
        measured[t] = static_cast<double>(std::max<int64_t>(call.clocks[t].busyNs, 1));
        allModeled += modeled[t];
        allMeasured += measured[t];
    }
    // Each thread's share of the work against its share by the model moves the figures of
    // its channels (those it rendered last) a tenth of the way towards the measurement.
    for (int t = 0; t < call.threads; ++t) {
        const double ratio = (measured[t] / allMeasured) / (modeled[t] / allModeled);
        const float step = static_cast<float>(1.0 + 0.1 * (std::clamp(ratio, 0.5, 2.0) - 1.0));
        auto learn = [&](float& scale) { scale = std::clamp(scale * step, 0.25f, 4.0f); };
        for (int c = 0; c < kChannelCount; ++c)
            if (channelOwner[c] == t) learn(costScale[c]);
        if (t == 0) learn(masterScale);
    }
}

void RenderPipeline::plan(int blocks, int threads) {
    call.blocks = blocks;
    call.frames = call.engine->rates.tickLength;
    for (int c = 0; c < kChannelCount; ++c) {
        call.sendsKept[c].count.store(0, std::memory_order_relaxed);
        call.done[c].count.store(0, std::memory_order_relaxed);
    }
    call.controlled.count.store(0, std::memory_order_relaxed);
    for (int t = 0; t < kMaxRenderThreads; ++t)
        call.passed[t].count.store(0, std::memory_order_relaxed);
    call.mixed.count.store(0, std::memory_order_relaxed);
    call.mastered.count.store(0, std::memory_order_relaxed);
    call.mixLock.held.store(false, std::memory_order_relaxed);
    call.masterLock.held.store(false, std::memory_order_relaxed);
    for (int v = 0; v < kVoiceCount; ++v) {
        call.slotChannel[v] = -1;
        call.slotBlock[v] = 0;
    }
    for (int t = 0; t < kMaxRenderThreads; ++t) call.modeled[t] = 0.0;
    call.threads = 1;
    if (threads > 1) assignChannels(threads);
    if (call.threads <= 1) {
        // The calling thread alone: every channel in order, block by block.
        call.chunk = 1;
    } else {
        call.chunk = chunkBlocks > 0 ? std::min(chunkBlocks, kMaxChunkBlocks) : kDefaultChunkBlocks;
    }
    call.chunks = (blocks + call.chunk - 1) / call.chunk;
    call.slots = kRingChunks * call.chunk;
    call.controlSlots = kControlChunks * call.chunk;
    call.controlChunks = 0;
}

// ---------------------------------------------------------------------------------------------
// Channels onto threads

namespace {

// Load in tenths of a voice: a strip costs about as much as a voice, the speech voice about
// as much as its carriers, the master section and the control pass (thread 0's) about six
// voices. The threads' measured work corrects each channel's figure (RenderPipeline::costScale).
constexpr float kVoiceCost = 10, kStripCost = 8, kIdleCost = 1, kMasterCost = 60;

// By the voices the channel holds (on average over a chunk's blocks).
float channelCost(float held, int c) {
    return held * kVoiceCost * (c == kSpeechChannel ? 2.0f : 1.0f) +
           (held > 0.0f ? kStripCost : kIdleCost);
}

// The heaviest channel first onto the least loaded thread; returns the heaviest thread's load.
float balance(const float cost[kChannelCount], float master, int threads,
              int owner[kChannelCount]) {
    float threadLoad[kMaxRenderThreads] = {master};
    bool placed[kChannelCount] = {};
    for (;;) {
        int heaviest = -1;
        for (int c = 0; c < kChannelCount; ++c)
            if (!placed[c] && (heaviest < 0 || cost[c] > cost[heaviest])) heaviest = c;
        if (heaviest < 0) break;
        placed[heaviest] = true;
        int t = 0;
        for (int u = 1; u < threads; ++u)
            if (threadLoad[u] < threadLoad[t]) t = u;
        threadLoad[t] += cost[heaviest];
        owner[heaviest] = t;
    }
    return *std::max_element(threadLoad, threadLoad + threads);
}

int64_t nowNs() {
    return RenderWorkers::clockNs();
}

}  // namespace

void RenderPipeline::assignChannels(int threads) {
    const SynthEngine& e = *call.engine;
    int held[kChannelCount] = {};
    for (int v = 0; v < kVoiceCount; ++v)
        if (e.voiceChannel[v] >= 0) ++held[e.voiceChannel[v]];
    int busy = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        if (costScale[c] == 0.0f) costScale[c] = 1.0f;
        busy += held[c] > 0;
    }
    if (masterScale == 0.0f) masterScale = 1.0f;
    call.masterCost = kMasterCost * masterScale;
    call.threads = std::min(threads, std::max(busy, 1));
}

void RenderPipeline::placeChannels(const float* held, Owners& out) {
    int count[kMaxRenderThreads + 1] = {};
    uint16_t moved = 0;
    if (call.threads > 1) {
        float cost[kChannelCount];
        for (int c = 0; c < kChannelCount; ++c) cost[c] = channelCost(held[c], c) * costScale[c];
        int owner[kChannelCount];
        const float balanced = balance(cost, call.masterCost, call.threads, owner);
        // A channel that moves to another thread takes its voices' state to another core's
        // cache (and waits there for its last chunk), so the owners stay while they are about
        // as good.
        bool keep = ownerThreads == call.threads;
        float keptLoad[kMaxRenderThreads] = {call.masterCost};
        for (int c = 0; c < kChannelCount && keep; ++c) keptLoad[channelOwner[c]] += cost[c];
        for (int t = 0; t < call.threads && keep; ++t) keep = 8.0f * keptLoad[t] <= 9.0f * balanced;
        if (!keep) {
            for (int c = 0; c < kChannelCount; ++c) {
                if (channelOwner[c] == owner[c]) continue;
                moved |= uint16_t(1u << c);
                ++channelsHandedOver;
                channelOwner[c] = static_cast<int8_t>(owner[c]);
            }
            ownerThreads = call.threads;
        }
        call.modeled[0] += call.masterCost;
        for (int c = 0; c < kChannelCount; ++c) call.modeled[channelOwner[c]] += cost[c];
        for (int c = 0; c < kChannelCount; ++c) ++count[channelOwner[c] + 1];
    } else {
        count[1] = kChannelCount;
    }
    for (int t = 0; t < call.threads; ++t) count[t + 1] += count[t];
    // Threads of the pool beyond call.threads own nothing.
    for (int t = 0; t <= kMaxRenderThreads; ++t)
        out.start[t] = static_cast<int8_t>(count[t < call.threads ? t : call.threads]);
    for (int c = 0; c < kChannelCount; ++c)
        out.list[count[call.threads > 1 ? channelOwner[c] : 0]++] = static_cast<int8_t>(c);
    out.handedOver = moved;
}

// ---------------------------------------------------------------------------------------------
// The threads' blocks

void RenderPipeline::renderTask(void* pipeline, int thread) {
    static_cast<RenderPipeline*>(pipeline)->renderBlocks(thread);
}

void RenderPipeline::renderBlocks(int thread) {
    RenderScratch& work = scratch[thread];
    if (thread >= call.threads) return;
    const int64_t start = nowNs();
    call.clocks[thread].waitNs = 0;
    call.clocks[thread].masterNs = 0;
    const int32_t chunks = call.chunks;
    for (int32_t k = 1; k <= chunks; ++k) {
        if (thread == 0) {
            // The control as far ahead as its ring allows; only the next chunk's is waited
            // for, so the other threads find it kept when they are done with this one.
            // A chunk's control slots are free once the master section is done with the chunk
            // that used them and every thread has read which channels it rendered there.
            for (int32_t j = call.controlChunks + 1; j <= std::min(k + kControlChunks - 1, chunks);
                 ++j) {
                const int32_t freed = chunkLast(j) - call.controlSlots;
                const int32_t read = j - kControlChunks;
                bool free = call.mastered.count.load(std::memory_order_acquire) >= freed;
                for (int t = 1; t < call.threads && free; ++t)
                    free = call.passed[t].count.load(std::memory_order_acquire) >= read;
                if (j > k + 1 && !free) break;
                waitFor(call.mastered, freed, work);
                for (int t = 1; t < call.threads; ++t) waitFor(call.passed[t], read, work);
                controlChunk(j);
                call.controlChunks = j;
            }
        } else {
            waitFor(call.controlled, chunkLast(k), work);
        }
        const Owners& owners = call.owners[(k - 1) % kControlChunks];
        // The whole list, a copy of fixed size (a call to memory.copy in the web edition
        // otherwise, every block when one thread renders).
        int8_t list[kChannelCount];
        std::memcpy(list, owners.list, sizeof list);
        const int8_t* const mine = list + owners.start[thread];
        const int mineCount = owners.start[thread + 1] - owners.start[thread];
        const uint16_t handedOver = owners.handedOver;
        const bool byBlock = call.movesInside[(k - 1) % kControlChunks] != 0;
        call.passed[thread].count.store(k, std::memory_order_release);
        if (mineCount == 0) continue;
        // A chunk's ring slots are free once the mix has taken the chunk that used them
        // before; a channel that another thread rendered in the chunk before is taken over
        // once that thread is done with it.
        waitFor(call.mixed, (k - kRingChunks) * kChannelCount, work);
        for (int j = 0; j < mineCount; ++j)
            if (handedOver >> mine[j] & 1u) waitFor(call.done[mine[j]], chunkFirst(k) - 1, work);
        if (byBlock) {
            for (int32_t block = chunkFirst(k); block <= chunkLast(k); ++block)
                renderSpan(thread, mine, mineCount, block, block, work);
        } else {
            renderSpan(thread, mine, mineCount, chunkFirst(k), chunkLast(k), work);
        }
    }
    // The caller's thread stays until every block is handed out.
    if (thread == 0) waitFor(call.mastered, call.blocks, work);
    Call::Clock& clock = call.clocks[thread];
    clock.busyNs = nowNs() - start - clock.waitNs;
    threadTime[thread].busyNs += clock.busyNs;
    threadTime[thread].waitNs += clock.waitNs;
    threadTime[thread].masterNs += clock.masterNs;
}

void RenderPipeline::controlChunk(int32_t k) {
    SynthEngine& e = *call.engine;
    uint8_t& movesInside = call.movesInside[(k - 1) % kControlChunks];
    movesInside = 0;
    float held[kChannelCount] = {};
    for (int32_t block = chunkFirst(k); block <= chunkLast(k); ++block) {
        const uint64_t at = call.firstFrame + uint64_t(block - 1) * uint64_t(call.frames);
        const ControlSource* const source = call.source;
        if (source && at >= call.nextDue) call.nextDue = source->take(source->context, e, at);
        BlockControl& control = controls[block % call.controlSlots];
        e.controlBlock(control);
        for (int c = 0; c < kChannelCount; ++c)
            if (control.sounding >> c & 1u) held[c] += static_cast<float>(control.count(c));
        // A slot that another channel took in an earlier block of the call is rendered once
        // that block is done there; if that block is in this chunk, the chunk is marked.
        for (int c = 0; c < kChannelCount; ++c) {
            VoiceControl* const list = control.voices + control.voiceStart[c];
            for (int j = 0; j < control.count(c); ++j) {
                VoiceControl& v = list[j];
                const int was = call.slotChannel[v.slot];
                v.afterChannel = static_cast<int8_t>(was != c ? was : -1);
                v.afterBlock = call.slotBlock[v.slot];
                if (v.afterChannel >= 0 && v.afterBlock >= chunkFirst(k)) movesInside = 1;
                call.slotChannel[v.slot] = static_cast<int8_t>(c);
                call.slotBlock[v.slot] = block;
            }
        }
    }
    // Who renders what in the chunk, by the voices its channels hold.
    const float blocks = static_cast<float>(chunkLast(k) - chunkFirst(k) + 1);
    for (int c = 0; c < kChannelCount; ++c) held[c] /= blocks;
    placeChannels(held, call.owners[(k - 1) % kControlChunks]);
    if (call.threads > 1) {
        ++threadedChunks;
        chunksWithMoves += movesInside;
    }
    call.controlled.count.store(chunkLast(k), std::memory_order_release);
}

int RenderPipeline::takeChannel(int c, int32_t block, RenderScratch& work) {
    SynthEngine& e = *call.engine;
    const BlockControl& control = controls[block % call.controlSlots];
    const VoiceControl* const list = control.of(c);
    for (int j = 0; j < control.count(c); ++j)
        if (list[j].afterChannel >= 0)
            waitFor(call.done[list[j].afterChannel], list[j].afterBlock, work);
    ChannelBlock& kept = ring[block % call.slots][c];
    const int hears = e.takeControl(c, control);
    if (hears < 0)
        kept.sent = 0;
    else
        kept.keepSends(e.channels[c]);
    return hears;
}

void RenderPipeline::renderSpan(int thread, const int8_t* mine, int mineCount, int32_t first,
                                int32_t last, RenderScratch& work) {
    SynthEngine& e = *call.engine;
    const int n = call.frames;
    auto publish = [](Progress& p, int32_t b) { p.count.store(b); };
    // Per channel of the thread: the block from which it renders as an aux reader (last + 1:
    // it hears no aux bus in the span), and the buses it hears in that block.
    int32_t readsFrom[kChannelCount];
    int hearsFirst[kChannelCount];
    for (int k = 0; k < mineCount; ++k) readsFrom[k] = last + 1;

    // The channels that hear no aux bus, block after block, packed. The voices of a channel
    // whose strip alone hears one render with them in its first such block (only its strip
    // waits for the lower channels), rather than on their own later.
    for (int32_t block = first; block <= last; ++block) {
        int8_t independent[kChannelCount];
        float* buffers[kChannelCount];
        int8_t early[kChannelCount];
        int independentCount = 0, earlyCount = 0;
        for (int k = 0; k < mineCount; ++k) {
            if (readsFrom[k] <= last) continue;
            const int c = mine[k];
            const int hears = takeChannel(c, block, work);
            if (hears == 0) {
                independent[independentCount] = static_cast<int8_t>(c);
                buffers[independentCount++] = ring[block % call.slots][c].frames;
            } else if (hears > 0) {
                readsFrom[k] = block;
                hearsFirst[k] = hears;
                if (!(hears & SynthEngine::kVoicesHearAux)) early[earlyCount++] = int8_t(c);
            }
        }
        const int stripCount = independentCount;
        for (int j = 0; j < earlyCount; ++j) {
            independent[independentCount] = early[j];
            buffers[independentCount++] = ring[block % call.slots][early[j]].frames;
        }
        if (independentCount > 0)
            e.renderIndependent(independent, independentCount, stripCount, n,
                                controls[block % call.controlSlots], buffers, work);
        // The master section over the mixed chunk, a block at a time between the thread's own.
        if (thread == 0 && block < last) tryMaster(work);
    }
    for (int k = 0; k < mineCount; ++k) {
        const int c = mine[k];
        publish(call.sendsKept[c], std::min(readsFrom[k], last));
        publish(call.done[c], readsFrom[k] - 1);
    }
    drainMix(thread, work);

    // Then the channels that hear an aux bus, in ascending order (a wait for a lower channel
    // always ends), each through the rest of the span.
    for (int k = 0; k < mineCount; ++k) {
        if (readsFrom[k] > last) continue;
        const int8_t c = mine[k];
        for (int32_t block = readsFrom[k]; block <= last; ++block) {
            const int hears = block == readsFrom[k] ? hearsFirst[k] : takeChannel(c, block, work);
            if (hears < 0) continue;
            const BlockControl& control = controls[block % call.controlSlots];
            float* const buffer = ring[block % call.slots][c].frames;
            if (hears == 0) {
                e.renderIndependent(&c, 1, 1, n, control, &buffer, work);
            } else {
                const AuxInputs aux = sumAux(c, static_cast<unsigned>(hears), block, work);
                if (block == readsFrom[k] && !(hears & SynthEngine::kVoicesHearAux))
                    e.renderAuxStrip(c, n, aux, control, buffer, work);
                else
                    e.renderAuxReader(c, n, aux, control, buffer, work);
            }
        }
        publish(call.sendsKept[c], last);
        publish(call.done[c], last);
        drainMix(thread, work);
    }
}

AuxInputs RenderPipeline::sumAux(int c, unsigned hears, int32_t block, RenderScratch& work) {
    const ChannelBlock* const slot = ring[block % call.slots];
    float* const sums[2] = {work.aux1, work.aux2};
    for (int bus = 0; bus < 2; ++bus) {
        if (!(hears >> bus & 1u)) continue;
        std::memset(sums[bus], 0, sizeof(float) * 2 * call.frames);
        // Only the channels that send to the bus in this block are waited for; after the
        // span's first block the waits find the lower channels' whole span published.
        for (int d = 0; d < c; ++d) {
            waitFor(call.sendsKept[d], block, work);
            if (!(slot[d].sent & (bus == 0 ? kSentAux1 : kSentAux2))) continue;
            waitFor(call.done[d], block, work);
            slot[d].addAuxSend(bus, call.frames, sums[bus]);
        }
    }
    return {work.aux1, work.aux2};
}

// ---------------------------------------------------------------------------------------------
// Mix, master section, hand-off

void RenderPipeline::waitFor(Progress& p, int32_t count, RenderScratch& work) {
    // Most waits are shorter than a microsecond; a waiting thread runs the master section of a
    // mixed block meanwhile. The time spent waiting (not mastering) is kept for learnCosts.
    if (p.count.load(std::memory_order_acquire) >= count) return;
    Call::Clock& clock = call.clocks[&work - scratch];
    const int64_t from = nowNs(), mastering = clock.masterNs;
    for (SpinWait wait; p.count.load(std::memory_order_acquire) < count;) {
        if (tryMaster(work))
            wait.restart();
        else
            wait.step();
    }
    clock.waitNs += nowNs() - from - (clock.masterNs - mastering);
}

void RenderPipeline::drainMix(int thread, RenderScratch& work) {
    mixReady();
    // The calling thread runs the master section as soon as a block is mixed.
    if (thread == 0)
        while (tryMaster(work)) {
        }
}

void RenderPipeline::mixReady() {
    // Whichever thread finishes a channel's chunk mixes every channel chunk that is next in
    // order and done. A thread that finds the mix taken leaves it to the holder, who looks
    // again after letting go (the lock's exchange and the progress stores order both ways, so
    // one of the two sees the other's channel).
    const int32_t end = call.chunks * kChannelCount;
    const int n = call.frames;
    // The next channel chunk can be mixed: the channel is done with it, and if it is the
    // chunk's first, the master section is done with the chunk two before, whose buses this
    // chunk takes.
    auto ready = [&](int32_t t) {
        const int32_t k = t / kChannelCount + 1;
        const int c = t % kChannelCount;
        return call.done[c].count.load() >= chunkLast(k) &&
               (c != 0 || call.mastered.count.load() >= chunkLast(k - kRingChunks));
    };
    for (;;) {
        if (!call.mixLock.tryTake()) return;
        int32_t t = call.mixed.count.load(std::memory_order_relaxed);
        for (; t < end && ready(t); call.mixed.count.store(++t, std::memory_order_release)) {
            const int32_t k = t / kChannelCount + 1;
            const int c = t % kChannelCount;
            for (int32_t block = chunkFirst(k); block <= chunkLast(k); ++block) {
                MixBuses& bus = buses[block % call.slots];
                if (c == 0) {
                    std::memset(bus.main, 0, sizeof(float) * 2 * n);
                    std::memset(bus.reverb, 0, sizeof(float) * n);
                    std::memset(bus.delay, 0, sizeof(float) * n);
                }
                ring[block % call.slots][c].mixInto(bus, n);
            }
        }
        call.mixLock.release();
        if (t >= end || !ready(t)) return;
    }
}

bool RenderPipeline::tryMaster(RenderScratch& work) {
    // The calling thread takes the master section whenever a block's chunk is mixed, so its
    // state stays in one core's cache; another thread only when the mix waits for it (the
    // next chunk mixed too: the chunk after it has no free buses).
    const int32_t next = call.mastered.count.load(std::memory_order_acquire) + 1;
    const int32_t waiting = &work == &scratch[0] ? 0 : 1;
    if (next > call.blocks || call.mixed.count.load(std::memory_order_acquire) <
                                  ((next - 1) / call.chunk + 1 + waiting) * kChannelCount)
        return false;
    if (!call.masterLock.tryTake()) return false;
    const int32_t block = call.mastered.count.load(std::memory_order_relaxed) + 1;
    const bool ready = block <= call.blocks && call.mixed.count.load(std::memory_order_acquire) >=
                                                   ((block - 1) / call.chunk + 1) * kChannelCount;
    if (ready) {
        const int n = call.frames;
        MixBuses& bus = buses[block % call.slots];
        int64_t& mastering = call.clocks[&work - scratch].masterNs;
        mastering -= nowNs();
        call.engine->renderMaster(controls[block % call.controlSlots], bus, n, work.levelScratch);
        const int32_t k = call.toDeliver < n ? call.toDeliver : n;
        deliver(bus.main, 0, k);
        if (block == call.blocks) {
            tickSamplesLeft = n - k;
            busSet = block % call.slots;
        }
        mastering += nowNs();
        call.mastered.count.store(block);
    }
    call.masterLock.release();
    // The mix may have stopped at this chunk's buses.
    if (ready) mixReady();
    return ready;
}

void RenderPipeline::deliver(const float* block, int from, int k) {
    const float* src = block + 2 * from;
    float*& left = call.left;
    float*& right = call.right;
    if (!right) {
        if (call.add)
            for (int32_t i = 0; i < 2 * k; ++i) left[i] += src[i];
        else
            std::memcpy(left, src, sizeof(float) * 2 * k);
        left += 2 * k;
    } else {
        if (call.add) {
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
    call.toDeliver -= k;
}

}  // namespace vantorelle
