#pragma once
#include <atomic>
#include <cstdint>

#include "speech/FormantBank.h"
#include "synth/ControlSource.h"
#include "synth/EngineLimits.h"
#include "synth/RenderWorkers.h"
#include "synth/core/Block.h"
#include "synth/core/ParamLayout.h"
#include "synth/voice/RenderScratch.h"

namespace vantorelle {

struct SynthEngine;
struct Channel;

// The most blocks a render thread renders between two looks at the mix's progress.
inline constexpr int kMaxChunkBlocks = 32;
// Chunks of control kept ahead of rendering: the control pass runs up to three chunks ahead of
// the chunk being mastered, so it seldom waits for the render threads, nor they for it.
inline constexpr int kControlChunks = 4;
// What a chunk is when none is asked for (SynthEngine::setChunkBlocks): eight blocks of each
// channel kept, about 8 KB per channel at 128 frames, so two chunks of all sixteen channels fit
// a core's L2 cache.
inline constexpr int kDefaultChunkBlocks = 8;

// What the control pass hands the audio side of one sounding voice for a block: the working
// parameters that moved in the control tick, the note they play, envelope 1's output after the
// tick (the gain ramp's target), and the running state the control side restarted since the
// voice last sounded.
struct VoiceControl {
    // Bit i (i < kVoiceParamCount): parameter i may differ from the slot's last block (all
    // set: it may all differ).
    uint64_t moved;
    float envelope;
    int32_t note;
    int8_t slot;
    uint8_t resets;  // Voice::kReset...
    // -1, or the other channel whose block afterBlock (of this call) last took the slot: a voice
    // stolen across channels is rendered here only once that block is done.
    int8_t afterChannel;
    int32_t afterBlock;
    // The parameters of moved's bits in ascending order (the rest is not written): the slot's
    // rendering copy keeps the others from the blocks before (Voice::setupMoved).
    float params[kVoiceParamCount];
};

// One block as the control pass leaves it for the audio side (the settings that cross from
// control-rate work to rendering, and the commands that restart running state): the sounding
// voices of each channel in slot order, the strip parameters that moved, the speech voice's
// frames. The control side never reads what rendering advances.
struct BlockControl {
    int8_t voiceStart[kChannelCount + 1];  // channel c: voices[voiceStart[c] .. [c + 1])
    uint8_t flush;                         // the engine was reset (status 0xFF) before the block
    uint8_t speechFramesReset;             // speechCurrent holds the frame to start from
    uint32_t sounding;                     // bit c: channel c renders (voices, not muted)
    // Bit c: channelParams[c] holds channel c's parameters, which may differ from those its
    // strip was last set up with (after a flush: always set); else channelParams[c] is not
    // written and the strip keeps its settings.
    uint32_t channelMoved;
    int32_t meterMode;
    float speechTarget[kSpeechFrameSize];
    float speechCurrent[kSpeechFrameSize];
    float channelParams[kChannelCount][kChannelParamCount];
    VoiceControl voices[kVoiceCount];

    const VoiceControl* of(int channel) const { return voices + voiceStart[channel]; }
    int count(int channel) const { return voiceStart[channel + 1] - voiceStart[channel]; }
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
// pool, and hands the mastered frames to the caller. The calling thread runs the control pass:
// block after block, the control source's events, then the control tick (voice set-ups and
// ticks, channel parameters, the speech frame), each block's result kept in a ring of two
// chunks (BlockControl) while the threads render the chunk before. Each thread owns a share of
// the channels for the call (placed by a cost model that the threads' measured work corrects)
// and renders a chunk of their blocks once the control pass has left it: per block the
// channels' set-ups and voice settings from the kept control, the channels that hear no aux
// bus (their voices packed in lanes across those channels), then the aux-reading channels in
// channel order once the lower channels sending to their buses are done with the block. A
// channel's blocks are kept in a ring of two chunks as well. Whichever thread finishes the next
// channel in channel order adds it into the mix; the calling thread runs each mixed block's
// master section (on one of two sets of mix buses) while the next block is mixed. Every thread
// count and chunk size gives the bits of one thread: each block, channel and bus sees the same
// operations in the same order.
//
// Part of the engine record (SynthEngine::pipeline); nothing here allocates. With one thread
// the same code runs block by block (the control pass one block ahead), and no other thread
// ever touches the counters.
struct RenderPipeline {
    // Not engine state: SynthEngine::init keeps both.
    RenderWorkers* workers;  // null: the calling thread alone
    int32_t chunkBlocks;     // 1 .. kMaxChunkBlocks; 0: kDefaultChunkBlocks

    // Delivers count frames from the engine (see SynthEngine::render); source (may be null)
    // is asked before the new blocks.
    void render(SynthEngine& engine, float* left, int32_t count, float* right, int32_t add,
                const ControlSource* source);
    // 1 while a render call's control pass may run ahead of its rendering: events then restart
    // the audio side through the kept control only (a reset included).
    bool controlAhead() const { return inCall != 0; }

    // The mix buses of two blocks, so one block is mixed while the one before it is in the
    // master section; busSet names the one holding the block last handed out, of which
    // tickSamplesLeft frames are still to deliver.
    MixBuses buses[2];
    int32_t busSet;
    int32_t tickSamplesLeft;
    int32_t inCall;
    // Block b of a call keeps channel c's output in ring[b % (2 * chunk)][c], and its control in
    // controls[b % (kControlChunks * chunk)].
    ChannelBlock ring[2 * kMaxChunkBlocks][kChannelCount];
    BlockControl controls[kControlChunks * kMaxChunkBlocks];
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
        int32_t blocks;         // new blocks in this call
        int32_t threads;        // the threads that own channels
        int32_t frames;         // per block
        int32_t chunk;          // blocks per chunk
        int32_t slots;          // ring slots in use: two chunks
        int32_t controlSlots;   // control slots in use: kControlChunks chunks
        int32_t controlChunks;  // chunks whose control is kept
        int32_t busBase;        // block b is mixed into buses[(busBase + b) & 1]
        // Where the call's frames go, and how many are still to hand out.
        float* left;
        float* right;
        int32_t add;
        int32_t toDeliver;
        // The control source, the frame (of the call) of the first new block, and the next
        // frame at which the source has something due.
        const ControlSource* source;
        uint64_t firstFrame;
        uint64_t nextDue;
        // Per voice slot: the channel (-1: none) and block whose control last took it.
        int8_t slotChannel[kVoiceCount];
        int32_t slotBlock[kVoiceCount];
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
        Progress controlled;  // blocks whose control is kept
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
    // Thread t's channels through every block of the call (thread 0 also runs the control
    // pass and hands the frames out).
    void renderBlocks(int thread);
    // The control pass over blocks first .. last.
    void controlBlocks(int32_t first, int32_t last);
    // Thread t's channels through one block.
    void renderBlock(int thread, int32_t block, RenderScratch& work);
    void plan(int blocks, int threads);
    // Moves costScale towards what the last call's threads measured.
    void learnCosts();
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
