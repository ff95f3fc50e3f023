#pragma once
#include <algorithm>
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

// The most blocks a render thread renders of its channels between two publications of its
// progress.
inline constexpr int kMaxChunkBlocks = 32;
// Chunks of control kept ahead of rendering: the control pass runs up to three chunks ahead of
// the chunk being mastered, so it seldom waits for the render threads, nor they for it.
inline constexpr int kControlChunks = 4;
// Chunks of channel blocks and of mix buses kept: the threads render a chunk while the mix
// and the master section take the one before (three measured no faster on the embedded song).
inline constexpr int kRingChunks = 2;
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
struct alignas(64) MixBuses {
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
// pool, and hands the mastered frames to the caller.
//
// The calling thread runs the control pass: block after block, the control source's events,
// then the control tick (voice set-ups and ticks, channel parameters, the speech frame), each
// block's result kept in a ring of kControlChunks chunks (BlockControl), up to three chunks
// ahead of the chunk being mastered.
//
// Each thread renders a share of the channels, a whole chunk of them at a time, once the
// control pass has kept the chunk and the mix has taken the chunk two before (whose ring slots
// it reuses). The control pass places the channels for each chunk by the voices they hold in
// it (a cost model that the threads' measured work corrects); a channel stays on its thread
// while that is about as good, and one that moves is taken up once its last chunk is done:
//   1. block after block through the chunk, each channel takes the block's control (its voices'
//      settings, the strip's set-up, the sends kept beside its output); the channels that hear
//      no aux bus render packed together, their voices in lanes across the thread's channels.
//      A channel that hears an aux bus in a block leaves this phase there (if only its strip
//      hears it, its voices of that block still render with the others');
//   2. the thread publishes each channel's progress: done through the chunk, or up to the
//      block where it began to hear an aux bus;
//   3. those aux-reading channels, in channel order, each through the rest of the chunk, the
//      sums of the aux buses taken from the lower channels once they are done with the block,
//      then each channel's progress published.
// The mix takes a channel's whole chunk, in channel order, into the chunk's mix buses (a ring
// of kRingChunks chunks of MixBuses), done by whichever thread finds the next channel's chunk
// done; the calling thread runs the master section block by block over each mixed chunk,
// between its own blocks and whenever it waits. Every thread count, chunk size and call size
// gives the bits of one thread: each block, channel and bus sees the same operations in the
// same order.
//
// Deadlock freedom. Order the work of a chunk k: every phase 1 (of every thread) before every
// phase 3 channel, and phase 3 channels by channel number; all of chunk k after all of chunk
// k - 1. Each thread runs its own work in that order. A phase 3 channel waits only for lower
// channels of the same chunk (their phase 1 or phase 3); phase 1 waits only for earlier
// chunks: the control (kept by the calling thread, which waits only for the master section of
// chunk k - 3 or earlier and for the threads to have read who renders what there), the ring
// slots (the mix of chunk k - 2), a channel taken over from another thread (its chunk k - 1),
// and a voice another channel played before, in an earlier chunk. The mix and the master
// section of a chunk need only that chunk's channels (and the buses the master section freed
// two chunks before); the mix runs on the thread that publishes what it needs, the master
// section on the calling thread whenever it waits or finishes a block. So the least
// unfinished piece of work never waits for anything unfinished, and the call ends. The one
// wait that could point the other way is a voice that moves from one channel to another
// inside a chunk: the new owner's phase 1 would wait for the old owner's block, which may
// belong to a later phase (an aux reader's phase 3, on this thread or another), while that
// phase waits for the new owner's phase 1 to finish; two such moves in opposite directions
// make two threads wait for each other. The control pass sees every such move (it knows each
// slot's last channel and block) and marks the chunk; a marked chunk is rendered as chunks of
// one block each, the progress published per block, where the same order holds with blocks
// for chunks and the moved voice's old block comes first.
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

    // The mix buses of kRingChunks chunks, so one chunk is mixed while the one before it is in
    // the master section (block b of a call: buses[b % (kRingChunks * chunk)]); busSet names
    // the ones holding the block last handed out, of which tickSamplesLeft frames are still
    // to deliver.
    MixBuses buses[kRingChunks * kMaxChunkBlocks];
    int32_t busSet;
    int32_t tickSamplesLeft;
    int32_t inCall;
    // Block b of a call keeps channel c's output in ring[b % (kRingChunks * chunk)][c], and its
    // control in controls[b % (kControlChunks * chunk)].
    ChannelBlock ring[kRingChunks * kMaxChunkBlocks][kChannelCount];
    BlockControl controls[kControlChunks * kMaxChunkBlocks];
    // Work space of each render thread (0 is the thread that calls render).
    RenderScratch scratch[kMaxRenderThreads];
    // Which thread rendered each channel in the last chunk placed, with that many threads
    // (0: none).
    int8_t channelOwner[kChannelCount];
    int32_t ownerThreads;
    // How much more (or less) each channel's blocks, and the master section's, took than the
    // cost model says, learnt from the threads' measured work (0: nothing learnt yet). Only
    // which thread renders what depends on them, never the output bits.
    float costScale[kChannelCount];
    float masterScale;
    // Each thread's time in every call since init, in nanoseconds (for benchmarks: where the
    // threads wait).
    struct ThreadTime {
        int64_t busyNs;
        int64_t waitNs;
        int64_t masterNs;
    };
    ThreadTime threadTime[kMaxRenderThreads];
    // Chunks rendered on more than one thread since init, those of them in which a voice
    // moved from one channel to another (rendered a block at a time), and the channels that
    // moved to another thread from one chunk to the next.
    int64_t threadedChunks;
    int64_t chunksWithMoves;
    int64_t channelsHandedOver;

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
    // Which thread renders which channels in a chunk.
    struct Owners {
        int8_t start[kMaxRenderThreads + 1];  // thread t: list[start[t] .. start[t + 1])
        int8_t list[kChannelCount];           // ascending within each thread
        uint16_t handedOver;                  // bit c: another thread rendered c the chunk before
    };
    // One render call.
    struct Call {
        SynthEngine* engine;
        int32_t blocks;         // new blocks in this call
        int32_t threads;        // the threads that own channels
        int32_t frames;         // per block
        int32_t chunk;          // blocks per chunk
        int32_t chunks;         // chunks in this call (the last may be short)
        int32_t slots;          // ring slots (and mix buses) in use: kRingChunks chunks
        int32_t controlSlots;   // control slots in use: kControlChunks chunks
        int32_t controlChunks;  // chunks whose control is kept
        // Per chunk k of the kept control, at [(k - 1) % kControlChunks]: 1 if a voice moves
        // from one channel to another inside the chunk (it is then rendered block by block).
        uint8_t movesInside[kControlChunks];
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
        // Per chunk k of the kept control, at [(k - 1) % kControlChunks]: which thread renders
        // which channels.
        Owners owners[kControlChunks];
        float masterCost;                   // by the model, learnt scale applied
        double modeled[kMaxRenderThreads];  // each thread's load by the model, over the call
        // Each thread's time in the call: working, waiting (not running master sections
        // meanwhile), and running master sections.
        struct alignas(64) Clock {
            int64_t busyNs;
            int64_t waitNs;
            int64_t masterNs;
        } clocks[kMaxRenderThreads];
        Progress controlled;  // blocks whose control is kept
        // Per thread: chunks whose owners (and marks) it has read.
        Progress passed[kMaxRenderThreads];
        // Per channel: blocks whose ring slot holds the sends (and mask) of the set-up, and
        // blocks whose strip has run (or that are silent).
        Progress sendsKept[kChannelCount];
        Progress done[kChannelCount];
        // Channel chunks in the mix so far: (chunk - 1) * 16 + channel + 1 once the channel's
        // blocks of the chunk are in the mix buses.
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
    // The control pass over the call's chunk k.
    void controlChunk(int32_t k);
    // Blocks first .. last of the call's chunk k.
    int32_t chunkFirst(int32_t k) const { return (k - 1) * call.chunk + 1; }
    int32_t chunkLast(int32_t k) const { return std::min(k * call.chunk, call.blocks); }
    // Thread t's channels mine[0 .. count) through blocks first .. last, published once at
    // the end.
    void renderSpan(int thread, const int8_t* mine, int count, int32_t first, int32_t last,
                    RenderScratch& work);
    // Channel c takes block's control (once the voices it took over from other channels are
    // done there) and keeps its sends; returns what SynthEngine::takeControl returns.
    int takeChannel(int c, int32_t block, RenderScratch& work);
    void plan(int blocks, int threads);
    // Moves costScale towards what the last call's threads measured.
    void learnCosts();
    // How many threads render the call (no more than the channels that hold voices), and the
    // master section's cost.
    void assignChannels(int threads);
    // Which thread renders which channels in a chunk whose channels hold these voices on
    // average; the last chunk's owners stay while they are about as good.
    void placeChannels(const float* held, Owners& out);
    // The sums of the aux buses as channel c hears them in this block: what the lower channels
    // sent, in channel order, once they are done with it.
    AuxInputs sumAux(int channel, unsigned hears, int32_t block, RenderScratch& work);
    // Waits until p has come as far as count, running master sections meanwhile.
    void waitFor(Progress& p, int32_t count, RenderScratch& work);
    // Mixes every channel chunk that is next in channel order and done.
    void mixReady();
    // The same, then (thread 0) the master section of every block mixed.
    void drainMix(int thread, RenderScratch& work);
    // Runs the master section of the next block, if its chunk is mixed and no other thread
    // runs it; true if it did.
    bool tryMaster(RenderScratch& work);
    // Hands frames of a block (from frame `from` of it) to the call's output.
    void deliver(const float* block, int from, int frames);
};

}  // namespace vantorelle
