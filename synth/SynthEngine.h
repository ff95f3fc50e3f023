#pragma once
#include <cstddef>
#include <cstdint>

#include "speech/SpeechVoice.h"
#include "synth/Buses.h"
#include "synth/EventBytes.h"
#include "synth/core/RateConstants.h"
#include "synth/RenderWorkers.h"
#include "synth/effects/Channel.h"
#include "synth/effects/Compressor.h"
#include "synth/units/DcBlocker.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/voice/Patch.h"
#include "synth/voice/Voice.h"

namespace vantorelle {

inline constexpr int kVoiceCount = 64;
inline constexpr int kChannelCount = 16;
inline constexpr int kSpeechChannel = 15;  // channel 16
inline constexpr int kGlobalValueCount = kGlobalParamCount;
inline constexpr uint32_t kGlobalDelayMask = 32767;
inline constexpr uint32_t kChannelDelayMask = 2047;

// A voice or a channel strip in the engine record, on whole cache lines.
struct alignas(64) VoiceSlot : Voice {};
struct alignas(64) ChannelSlot : Channel {};
// voiceParams rows in floats: a whole number of cache lines.
inline constexpr int kVoiceParamStride = (kVoiceParamCount + 15) / 16 * 16;

// The synthesizer: one plain record holding every voice, channel strip, effect, bus and delay
// line. Single-threaded; never allocates. Call init, setGlobals and setSpeechTexts, then any
// sequence of processEvents and render.
struct SynthEngine {
    PatchBank patchBank;
    int32_t runningStatus;
    uint32_t noteCounter;  // note-ons so far: voice stamps, and with the slot the LFO seeds
    int32_t sampleRate;
    RateConstants rates;                // from sampleRate, computed by init
    int32_t voiceChannel[kVoiceCount];  // -1: free
    uint32_t voiceStamp[kVoiceCount];
    int32_t lastVoice[kChannelCount];
    int32_t tickSamplesLeft;
    // Per channel: byte 0 the program, bytes 1..7 controllers 1..7.
    uint8_t channelControls[kChannelCount][8];
    // Each voice's row and record start on a cache line of their own, so threads that set up
    // and render neighbouring voices do not write into one line.
    alignas(64) float voiceParams[kVoiceCount][kVoiceParamStride];
    VoiceSlot voices[kVoiceCount];
    float channelParams[kChannelCount][kChannelParamCount];
    // Per channel: 1 once Channel::setup has applied channelParams (0 after init); a set-up
    // with the same parameters is then skipped. Clear it to make the next set-up run.
    uint8_t channelSetupValid[kChannelCount];
    ChannelSlot channels[kChannelCount];
    float globalValues[kGlobalValueCount];
    Reverb reverb;
    ModulatedDelay globalDelay;
    DcBlocker masterDc;
    Compressor masterCompressor;
    MasterCut masterCut;
    float globalDelayLines[2][kGlobalDelayMask + 1];
    float channelDelayLines[kChannelCount][2][kChannelDelayMask + 1];
    // The mix buses of two blocks, so one block is mixed while the one before it is in the
    // master section; busSet names the one that holds the block being handed out.
    Buses buses[2];
    int32_t busSet;
    // Each channel's voices are summed here and its strip works on it in place.
    alignas(64) float channelBuffers[kChannelCount][2 * kMaxBlockFrames];
    // Work space of each render thread (0 is the thread that calls render).
    RenderScratch scratch[kMaxRenderThreads];
    SpeechVoice speechVoice;
    int32_t meterMode;  // 0 peak with decay, else mean square
    // Left and right; each channel's pair on a cache line of its own (16 floats).
    alignas(64) float channelMeters[kChannelCount][16];
    float masterMeterValues[2];
    // Bit c set: channel c is left out of the mix entirely (for rendering stems). Cleared by
    // init like everything else.
    uint32_t mutedChannels;
    // Threads that render independent channels of a block side by side, or null for one
    // thread. Not engine state: init keeps it. The output bits do not depend on it.
    RenderWorkers* workers;
    // Floats per lane set of the strips' DC blockers: 8 (AVX2) where the CPU has it, else 4
    // (SSE2); setLaneWidth may ask for less. The output bits do not depend on it.
    int32_t laneWidth;
    int32_t lanePreference;  // 0: the widest the CPU runs; kept by init
    // One render call's blocks, rendered by the threads together (or by the calling thread
    // alone): which thread owns which channels, the voices each channel held when the call
    // began, what each channel reads from and sends to the aux buses in the current block, and
    // how far each channel and the mix have come. Within one call no event arrives, so a voice
    // keeps its channel or falls free; it never moves.
    struct alignas(64) Progress {
        int32_t block;  // the last block finished (atomic while threads work)
    };
    struct RenderRun {
        int32_t blocks;   // new blocks in this call
        int32_t threads;  // the threads that own channels
        int32_t frames;   // per block
        int32_t busBase;  // block b is mixed into buses[(busBase + b) & 1]
        // Where the call's frames go, and how many are still to hand out.
        float* left;
        float* right;
        int32_t add;
        int32_t toDeliver;
        int8_t voiceStart[kChannelCount + 1];  // channel c: voiceList[voiceStart[c] ..)
        int8_t voiceList[kVoiceCount];
        int8_t channelStart[kMaxRenderThreads + 1];  // thread t: channelList[channelStart[t] ..)
        int8_t channelList[kChannelCount];           // ascending within each thread
        struct alignas(64) ChannelState {
            uint8_t active;
            uint8_t auxReads;  // the aux buses the channel hears
            uint8_t sent[2];   // by block parity: the buses it adds into (kSent...)
        } channel[kChannelCount];
        Progress done[kChannelCount];  // the channel's strip has run (or it is silent)
        // Channels in the mix so far: (block - 1) * 16 + channel + 1 once the channel is in
        // the mix buses (the last one of a block: and the block is finished and handed out).
        Progress mixed;
        Progress mixLock;     // 1 while a thread mixes
        Progress mastered;    // the last block finished by the master section and handed out
        Progress masterLock;  // 1 while a thread runs the master section
    } run;
    // Which thread owned each channel in the last call, with that many threads (0: none).
    int8_t channelOwner[kChannelCount];
    int32_t ownerThreads;
    // What each channel sends into the mix buses, for the last two blocks (by block parity):
    // the products of the mix's additions, so a channel renders its next block while the mix
    // and the higher channels that hear its aux sends still read this one. sent: the buses the
    // channel adds into (kSent...).
    enum : uint8_t {
        kSentAux1 = 1,
        kSentAux2 = 2,
        kSentReverb = 4,
        kSentDelay = 8,
        kSentMain = 16
    };
    struct SendStage {
        alignas(64) float main[2 * kMaxBlockFrames];
        float aux[2][2 * kMaxBlockFrames];
        float reverb[kMaxBlockFrames];
        float delay[kMaxBlockFrames];
    };
    SendStage stages[2][kChannelCount];

    void init(const uint8_t* bank, int32_t rate);
    // The address of byte 0 of the song's GlobalParams; 22 bytes are read.
    void setGlobals(const uint8_t* globals);
    void setSpeechTexts(const char* const* texts);  // 64 entries
    void processEvents(const uint8_t* buffer);
    // Delivers count frames: interleaved into left when right is null, else split.
    void render(float* left, int32_t count, float* right, int32_t add);
    void setMeterMode(int32_t mode) { meterMode = mode; }
    // Renders with these threads from now on (null: the calling thread alone).
    void setWorkers(RenderWorkers* w) { workers = w; }
    // 2 (scalar), 4 (SSE) or 8 (AVX2, where the CPU has it); 0: the widest. Kept by init.
    void setLaneWidth(int32_t width);

    void channelMeter(int channel, float* left, float* right) const;
    void masterMeter(float* left, float* right) const;
    void voiceCounts(int32_t counts[kChannelCount + 1]) const;
    void channelPrograms(int32_t programs[kChannelCount]) const;
    static size_t stateSize() { return sizeof(SynthEngine); }
    int32_t tickLength() const;

    void setupVoice(int voice);
    void setupChannel(int channel);

    // Updates a left/right meter pair from a block of interleaved frames: mode 0 peak with a
    // decay of 0.9999 per sample, any other mode the block's mean square.
    static void meterBlock(int32_t mode, float meter[2], const float* block, int frames);
    // The same for count channels, two side by side.
    static void meterGroup(int32_t mode, float* const* meters, float* const* blocks, int count,
                           int frames);

  private:
    // Renders the call's blocks: thread t's share of each (thread 0 also mixes, runs the
    // master section and hands the frames out).
    static void renderBlocksTask(void* engine, int thread);
    void planRun(int blocks, int threads);
    // The master section over the mix buses, then the master meter (levels: the
    // compressor's 2 x frames work floats).
    void renderMaster(Buses& bus, int frames, float* levels);
    // Runs the master section of the next mixed block, if there is one and no other thread
    // does; true if it did.
    bool tryMaster(RenderScratch& work);
    // Waits until p has come as far as block, running master sections meanwhile.
    void waitFor(Progress& p, int32_t block, RenderScratch& work);
    // Mixes every channel that is next in channel order and done.
    void mixReady();
    // The same, then (thread 0) the master section of every block mixed.
    void drainMix(int thread, RenderScratch& work);
    void stageSends(int channel, int frames, int parity);
    // Hands frames of a block (from frame `from` of it) to the call's output.
    void deliver(const float* block, int from, int frames);
    // Channels that hear no aux bus: their voices' sources packed across the channels, each
    // voice's output added into its channel in slot order, then their strips side by side.
    void renderIndependent(const int8_t* channels, int count, int frames, RenderScratch& work);
    // One channel that hears the aux buses as the sends of the lower channels, summed in
    // channel order like the mix, once those channels are done with this block.
    void renderAuxReader(int channel, int frames, int32_t block, RenderScratch& work);
    // Voices and speech of one channel into channelBuffers[channel]; aux is what the lower
    // channels sent in this block.
    void renderVoices(int channel, int frames, const AuxInputs& aux, RenderScratch& work);
    // Appends the channel's sounding voices, in slot order, to work's packed lists from index
    // total on, each with its own work buffers; returns the new total.
    int packVoices(int channel, RenderScratch& work, int total);
    void noteOn(int channel, int note, int velocity);
    void noteOff(int channel, int note);
    void controlChange(int channel, int number, int value);
    void programChange(int channel, int program);
    int chooseVoice(int channel);
    float sourceValue(uint8_t source, int channel, int voice) const;
};

}  // namespace vantorelle
