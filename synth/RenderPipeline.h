#pragma once
#include <atomic>
#include <cstdint>

#include "synth/ControlSource.h"
#include "synth/EngineLimits.h"
#include "synth/RenderWorkers.h"
#include "synth/core/Block.h"
#include "synth/voice/RenderScratch.h"

namespace vantorelle {

struct SynthEngine;
struct Channel;

// The most blocks a render thread renders between two looks at the mix's progress.
inline constexpr int kMaxChunkBlocks = 32;
// What a chunk is when none is asked for (SynthEngine::setChunkBlocks): eight blocks of each
// channel kept, about 8 KB per channel at 128 frames, so two chunks of all sixteen channels fit
// a core's L2 cache.
inline constexpr int kDefaultChunkBlocks = 8;

// The voices each channel held when a run of blocks began, in slot order: channel c's are
// list[start[c] .. start[c + 1]). Within one run no event arrives (a run ends where the control
// source has something due), so a voice keeps its channel or falls free; it never moves.
struct ChannelVoices {
    int8_t start[kChannelCount + 1];
    int8_t list[kVoiceCount];

    const int8_t* of(int channel) const { return list + start[channel]; }
    int count(int channel) const { return start[channel + 1] - start[channel]; }
};

// The buses the channels are mixed into and the master section works on, interleaved stereo
// (left first) but for the two mono sends.
struct MixBuses {
    float main[2 * kMaxBlockFrames];  // the mix, then the output block
    float reverb[kMaxBlockFrames];
    float delay[kMaxBlockFrames];
};

// The buses a channel's block adds into (ChannelBlock::sent).
enum : uint8_t { kSentAux1 = 1, kSentAux2 = 2, kSentReverb = 4, kSentDelay = 8, kSentMain = 16 };

// One channel's block as the mix and the aux-reading channels take it: the strip's output and
// the gains it goes into the buses with, as they were set for this block (the channel's next
// control tick may change them before the mix has taken this one).
struct alignas(64) ChannelBlock {
    float frames[2 * kMaxBlockFrames];
    float volume;
    float reverb;  // mono sends of both sides summed
    float delay;
    float aux[2];
    uint8_t sent;  // kSent..., 0 for a silent channel

    // From the strip's gains as its set-up left them.
    void keepSends(const Channel& strip);
    // Adds the block into the mix, as Channel::mix adds a processed buffer.
    void mixInto(MixBuses& bus, int frames) const;
    // Adds what the block sends to aux bus 0 or 1 (when sent says it does) into sum
    // (interleaved stereo).
    void addAuxSend(int bus, int frames, float* sum) const;
};

// Runs a render call's blocks on the engine, on one thread or on the threads of a RenderWorkers
// pool, and hands the mastered frames to the caller. Each thread owns a share of the channels
// for the call (placed by a cost model that the threads' measured work corrects) and renders
// them block by block: control tick, channel set-ups, the channels that hear no aux bus (their
// voices packed in lanes across those channels), then the aux-reading channels in channel order
// once the lower channels sending to their buses are done with the block. A channel's blocks are
// kept in a ring of two chunks, so a thread runs up to a chunk ahead of the mix and looks at its
// progress once per chunk. Whichever thread finishes the next channel in channel order adds it
// into the mix; the calling thread runs each mixed block's master section (on one of two sets
// of mix buses) while the next block is mixed. Every thread count and chunk size gives the
// bits of one thread: each block, channel and bus sees the same operations in the same order.
//
// Part of the engine record (SynthEngine::pipeline); nothing here allocates. With one thread
// the same code runs block by block, and no other thread ever touches the counters.
struct RenderPipeline {
    // Not engine state: SynthEngine::init keeps both.
    RenderWorkers* workers;  // null: the calling thread alone
    int32_t chunkBlocks;     // 1 .. kMaxChunkBlocks; 0: kDefaultChunkBlocks

    // Delivers count frames from the engine (see SynthEngine::render); source (may be null)
    // is asked before the new blocks.
    void render(SynthEngine& engine, float* left, int32_t count, float* right, int32_t add,
                const ControlSource* source);

    // The mix buses of two blocks, so one block is mixed while the one before it is in the
    // master section; busSet names the one holding the block last handed out, of which
    // tickSamplesLeft frames are still to deliver.
    MixBuses buses[2];
    int32_t busSet;
    int32_t tickSamplesLeft;
    // Block b of a call keeps channel c's output in ring[b % (2 * chunk)][c].
    ChannelBlock ring[2 * kMaxChunkBlocks][kChannelCount];
    // Work space of each render thread (0 is the thread that calls render).
    RenderScratch scratch[kMaxRenderThreads];
    // Which thread owned each channel in the last call, with that many threads (0: none).
    int8_t channelOwner[kChannelCount];
    int32_t ownerThreads;
    // How much more (or less) each channel's blocks, and the master section's, took than the
    // cost model says, learnt from the threads' measured work (0: nothing learnt yet). Only
    // which thread renders what depends on them, never the output bits.
    float costScale[kChannelCount];
    float masterScale;

    // How far something has come, in blocks (the mix: in channel blocks); written by one
    // thread at a time, read by any.
    struct alignas(64) Progress {
        std::atomic<int32_t> count;
    };
    // Held by the one thread that mixes (or runs the master section) just now. Sequentially
    // consistent, like the progress a holder looks at again after letting go.
    struct alignas(64) Lock {
        std::atomic<bool> held;

        bool tryTake() { return !held.exchange(true); }
        void release() { held.store(false); }
    };
    // One render call.
    struct Call {
        SynthEngine* engine;
        int32_t blocks;   // new blocks in this call
        int32_t threads;  // the threads that own channels
        int32_t frames;   // per block
        int32_t chunk;    // blocks per chunk
        int32_t slots;    // ring slots in use: two chunks
        int32_t busBase;  // block b is mixed into buses[(busBase + b) & 1]
        // Where the call's frames go, and how many are still to hand out.
        float* left;
        float* right;
        int32_t add;
        int32_t toDeliver;
        ChannelVoices voices;
        int8_t channelStart[kMaxRenderThreads + 1];  // thread t: channelList[channelStart[t] ..)
        int8_t channelList[kChannelCount];           // ascending within each thread
        float channelCost[kChannelCount];            // by the model, learnt scale applied
        float masterCost;
        // Each thread's time in the call: working, waiting (not running master sections
        // meanwhile), and running master sections.
        struct alignas(64) Clock {
            int64_t busyNs;
            int64_t waitNs;
            int64_t masterNs;
        } clocks[kMaxRenderThreads];
        // Per channel: blocks whose ring slot holds the sends (and mask) of the set-up, and
        // blocks whose strip has run (or that are silent).
        Progress sendsKept[kChannelCount];
        Progress done[kChannelCount];
        // Channels in the mix so far: (block - 1) * 16 + channel + 1 once the channel is in the
        // mix buses (the last one of a block: and the block is finished and handed out).
        Progress mixed;
        Lock mixLock;
        Progress mastered;  // blocks finished by the master section and handed out
        Lock masterLock;
    } call;

  private:
    static void renderTask(void* pipeline, int thread);
    // blocks new blocks, with no event between them.
    void renderRun(int blocks);
    // Thread t's channels through every block of the call (thread 0 also hands the frames out).
    void renderBlocks(int thread);
    void plan(int blocks, int threads);
    // Moves costScale towards what the last call's threads measured.
    void learnCosts();
    void listVoices();
    // Which thread owns which channels, for a call on more than one thread.
    void assignChannels(int threads);
    // The sums of the aux buses as channel c hears them in this block: what the lower channels
    // sent, in channel order, once they are done with it.
    AuxInputs sumAux(int channel, unsigned hears, int32_t block, RenderScratch& work);
    // Waits until p has come as far as count, running master sections meanwhile.
    void waitFor(Progress& p, int32_t count, RenderScratch& work);
    // Mixes every channel that is next in channel order and done.
    void mixReady();
    // The same, then (thread 0) the master section of every block mixed.
    void drainMix(int thread, RenderScratch& work);
    // Runs the master section of the next mixed block, if there is one and no other thread
    // does; true if it did.
    bool tryMaster(RenderScratch& work);
    // Hands frames of a block (from frame `from` of it) to the call's output.
    void deliver(const float* block, int from, int frames);
};

}  // namespace vantorelle
