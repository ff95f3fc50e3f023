#pragma once
#include <cstddef>
#include <cstdint>

#include "speech/SpeechVoice.h"
#include "synth/Buses.h"
#include "synth/RateConstants.h"
#include "synth/RenderWorkers.h"
#include "synth/effects/Channel.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/DcBlocker.h"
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
inline constexpr uint8_t kEventBufferEnd = 0xFD;

// The synthesizer: one plain record holding every voice, channel strip, effect, bus and delay
// line. Single-threaded; never allocates. Call init, setGlobals and setSpeechTexts, then any
// sequence of processEvents and render.
struct SynthEngine {
    PatchBank patchBank;
    int32_t runningStatus;
    uint32_t noteCounter;
    int32_t sampleRate;
    RateConstants rates;                // from sampleRate, computed by init
    int32_t voiceChannel[kVoiceCount];  // -1: free
    uint32_t voiceStamp[kVoiceCount];
    int32_t lastVoice[kChannelCount];
    int32_t tickSamplesLeft;
    // Per channel: byte 0 the program, bytes 1..7 controllers 1..7.
    uint8_t channelControls[kChannelCount][8];
    float voiceParams[kVoiceCount][kVoiceParamCount];
    Voice voices[kVoiceCount];
    float channelParams[kChannelCount][kChannelParamCount];
    Channel channels[kChannelCount];
    float globalValues[kGlobalValueCount];
    Reverb reverb;
    ModulatedDelay globalDelay;
    DcBlocker masterDc;
    Compressor masterCompressor;
    MasterCut masterCut;
    float globalDelayLines[2][kGlobalDelayMask + 1];
    float channelDelayLines[kChannelCount][2][kChannelDelayMask + 1];
    Buses buses;
    // Each channel's voices are summed here and its strip works on it in place.
    alignas(64) float channelBuffers[kChannelCount][2 * kMaxBlockFrames];
    // Work space of each render thread (0 is the thread that calls render).
    RenderScratch scratch[kMaxRenderThreads];
    SpeechVoice speechVoice;
    int32_t meterMode;  // 0 peak with decay, else mean square
    float channelMeters[kChannelCount][2];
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
    // The current block's plan: the work items in the order threads take them (a group of
    // channels that hear no aux bus, or one channel that does), what each channel reads from
    // and sends to the aux buses, and which are done.
    struct BlockPlan {
        int32_t frames;
        int32_t items;
        int32_t next;                         // the next item to take (atomic while threads work)
        int8_t itemStart[kChannelCount + 1];  // item i: order[itemStart[i] .. itemStart[i + 1])
        int8_t order[kChannelCount];
        uint8_t active[kChannelCount];
        uint8_t auxReads[kChannelCount];
        uint8_t auxSends[kChannelCount];
        int32_t done[kChannelCount];  // atomic while threads work
        // The control tick's share: the voices in use, and counters of what was taken and done.
        int32_t voiceCount;
        int8_t voiceOrder[kVoiceCount];
        int32_t nextVoice;
        int32_t voicesDone;
        int32_t nextChannel;
    } plan;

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
    void controlTick();
    void renderBlock(int frames);
    // Voices and speech of one channel into channelBuffers[channel]; aux is what the lower
    // channels sent in this block.
    void renderVoices(int channel, int frames, const AuxInputs& aux, RenderScratch& work);
    // Takes items of the plan until none is left (thread t of the workers, or 0 alone).
    static void renderChannelsTask(void* engine, int thread);
    // The control tick's voice and channel set-ups, taken by the threads: every voice first,
    // then (all voices done) every channel.
    static void setupTask(void* engine, int thread);
    void noteOn(int channel, int note, int velocity);
    void noteOff(int channel, int note);
    void controlChange(int channel, int number, int value);
    void programChange(int channel, int program);
    int chooseVoice(int channel);
    float sourceValue(uint8_t source, int channel, int voice) const;
};

}  // namespace vantorelle
