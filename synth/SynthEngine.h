#pragma once
#include <cstddef>
#include <cstdint>

#include "speech/SpeechVoice.h"
#include "synth/EngineLimits.h"
#include "synth/EventBytes.h"
#include "synth/RenderPipeline.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Channel.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/units/DcBlocker.h"
#include "synth/voice/Patch.h"
#include "synth/voice/Voice.h"

namespace vantorelle {

inline constexpr int kGlobalValueCount = kGlobalParamCount;
inline constexpr uint32_t kGlobalDelayMask = 32767;
inline constexpr uint32_t kChannelDelayMask = 2047;

// A voice or a channel strip in the engine record, on whole cache lines.
struct alignas(64) VoiceSlot : Voice {};
struct alignas(64) ChannelSlot : Channel {};
// voiceParams rows in floats: a whole number of cache lines.
inline constexpr int kVoiceParamStride = (kVoiceParamCount + 15) / 16 * 16;

// The synthesizer: one plain record holding every voice, channel strip, effect, bus and delay
// line; never allocates. It takes events, allocates voices, runs the modulation and renders one
// block's channels and master section; its RenderPipeline runs a render call's blocks, on the
// calling thread or on the threads given by setWorkers. Call init, setGlobals and
// setSpeechTexts, then any sequence of processEvents and render from one thread at a time.
//
// The control side (events, allocation, the voices' set-ups and ticks in `voices`, the channel
// parameters, the speech sequencer and its frames) runs ahead of rendering and hands each block
// to the audio side as a BlockControl: `audioVoices` (the same voices' rendering copies, their
// settings taken from it), the strips, the master section and `speechSound`. The control side
// reads nothing that rendering advances, and restarts rendering state only through what it
// hands over (Voice::kReset..., a reset of the whole engine, the speech frames).
struct SynthEngine {
    PatchBank patchBank;
    int32_t runningStatus;
    uint32_t noteCounter;  // note-ons so far: voice stamps, and with the slot the LFO seeds
    int32_t sampleRate;
    RateConstants rates;                // from sampleRate, computed by init
    int32_t voiceChannel[kVoiceCount];  // -1: free
    uint32_t voiceStamp[kVoiceCount];
    int32_t lastVoice[kChannelCount];
    // Per channel: byte 0 the program, bytes 1..7 controllers 1..7.
    uint8_t channelControls[kChannelCount][8];
    // Each voice's row and record start on a cache line of their own, so threads that set up
    // and render neighbouring voices do not write into one line.
    alignas(64) float voiceParams[kVoiceCount][kVoiceParamStride];
    // Per voice: the patch record its parameters were last formed from (null: none yet), and
    // the parameters that patch's routes reach (bit i: parameter i).
    const uint8_t* voicePatch[kVoiceCount];
    uint64_t voiceRouted[kVoiceCount];
    // Per voice: the first kKeptRoutes of that patch's routes to voice parameters, in stored
    // order, with their factors and sources (kSourceKey for every key source), and how many
    // there are (more than kKeptRoutes: the routes are read from the patch instead).
    struct KeptRoute {
        uint8_t destination;
        uint8_t source;
        uint8_t first;  // 1: no route before it reaches its destination
        float factor;
    };
    static constexpr int kKeptRoutes = 8;
    KeptRoute voiceRoutes[kVoiceCount][kKeptRoutes];
    uint8_t voiceRouteCount[kVoiceCount];
    VoiceSlot voices[kVoiceCount];  // the control side's: set-ups, ticks, note-ons
    // Per voice: the running state its rendering copy restarts before it next sounds.
    uint8_t voiceResets[kVoiceCount];
    // Per voice: the parameters its set-ups moved since its last block's control
    // (VoiceControl::moved).
    uint64_t voiceMoved[kVoiceCount];
    uint8_t flushPending;  // status 0xFF came while the control pass ran ahead
    // The speech voice's current frame was set (init, controller 4), not reached by rendering.
    uint8_t speechFramesReset;
    // Per channel: its parameters as its last control tick formed them, from the patch record
    // channelPatch[c] (null: none yet), and those that patch's routes reach (bit i: parameter
    // i; the others stay while the program does).
    float channelParams[kChannelCount][kChannelParamCount];
    const uint8_t* channelPatch[kChannelCount];
    uint32_t channelRouted[kChannelCount];
    // Bit c: channel c's parameters may differ from those its strip was last set up with, since
    // the last block's control (BlockControl::channelMoved). Set a bit to make the channel's
    // next set-up run.
    uint32_t channelMoved;
    ChannelSlot channels[kChannelCount];
    float globalValues[kGlobalValueCount];
    Reverb reverb;
    ModulatedDelay globalDelay;
    DcBlocker masterDc;
    Compressor masterCompressor;
    MasterCut masterCut;
    float globalDelayLines[2][kGlobalDelayMask + 1];
    float channelDelayLines[kChannelCount][2][kChannelDelayMask + 1];
    SpeechVoice speechVoice;
    VoiceSlot audioVoices[kVoiceCount];  // what renders each voice
    FormantBank speechSound;             // the speech voice's filters, as rendered
    int32_t meterMode;  // 0 peak with decay, else mean square (as each block's control has it)
    // Left and right; each channel's pair on a cache line of its own (16 floats).
    alignas(64) float channelMeters[kChannelCount][16];
    float masterMeterValues[2];
    // Bit c set: channel c is left out of the mix entirely (for rendering stems). Cleared by
    // init like everything else.
    uint32_t mutedChannels;
    // Floats per lane set of the strips' DC blockers: 8 (AVX2) where the CPU has it, else 4
    // (SSE2); setLaneWidth may ask for less. The output bits do not depend on it.
    int32_t laneWidth;
    int32_t lanePreference;  // 0: the widest the CPU runs; kept by init
    // Runs render calls' blocks (on the threads set by setWorkers) and keeps the mix buses.
    RenderPipeline pipeline;

    void init(const uint8_t* bank, int32_t rate);
    // The address of byte 0 of the song's GlobalParams; 22 bytes are read.
    void setGlobals(const uint8_t* globals);
    void setSpeechTexts(const char* const* texts);  // 64 entries
    void processEvents(const uint8_t* buffer);
    // Delivers count frames: interleaved into left when right is null, else split.
    void render(float* left, int32_t count, float* right, int32_t add);
    // The same, asking source before every new block's control tick for the events due by
    // then (one call may then span many of a song's steps; the bits are those of processing
    // each step between two calls at its frame).
    void render(float* left, int32_t count, float* right, int32_t add, const ControlSource& source);
    void setMeterMode(int32_t mode) { meterMode = mode; }
    // Renders with these threads from now on (null: the calling thread alone). Kept by init.
    void setWorkers(RenderWorkers* w) { pipeline.workers = w; }
    // Blocks per chunk when rendering on several threads (0: the default); kept by init. The
    // output bits depend on neither.
    void setChunkBlocks(int32_t blocks) { pipeline.chunkBlocks = blocks; }
    // 2 (scalar), 4 (SSE) or 8 (AVX2, where the CPU has it); 0: the widest. Kept by init.
    void setLaneWidth(int32_t width);

    void channelMeter(int channel, float* left, float* right) const;
    void masterMeter(float* left, float* right) const;
    void voiceCounts(int32_t counts[kChannelCount + 1]) const;
    void channelPrograms(int32_t programs[kChannelCount]) const;
    static size_t stateSize() { return sizeof(SynthEngine); }
    int32_t tickLength() const;

    void setupVoice(int voice);
    // The channel's control tick and its strip's set-up at once (outside rendering).
    void setupChannel(int channel);

    // Updates a left/right meter pair from a block of interleaved frames: mode 0 peak with a
    // decay of 0.9999 per sample, any other mode the block's mean square.
    static void meterBlock(int32_t mode, float meter[2], const float* block, int frames);
    // The same for count channels, two side by side.
    static void meterGroup(int32_t mode, float* const* meters, float* const* blocks, int count,
                           int frames);

    // One block for the pipeline. On the control side, after the block's events: the control
    // tick of every voice in use (set-up, tick; a finished voice is freed), the channels'
    // parameters and the speech voice's tick, into out.
    void controlBlock(BlockControl& out);
    // On the audio side, on the thread that owns the channel: the block's control of the
    // channel's voices, its set-up (and the speech voice's frames); returns the aux buses the
    // channel hears (kHearsAux1, kHearsAux2; with kVoicesHearAux when its voices read one, not
    // only its strip's returns), or -1 when it is silent in this block (no voice, or muted: no
    // strip runs, it sends nothing and its meter reads 0);
    enum : int { kHearsAux1 = 1, kHearsAux2 = 2, kVoicesHearAux = 4 };
    int takeControl(int channel, const BlockControl& control);
    // count channels into buffers[k] (channel list[k]), their voices' sources packed across the
    // channels, each voice's output added into its channel in slot order; then the strips and
    // meters of the first strips of them, which hear no aux bus, side by side (the others'
    // strips hear one: renderAuxStrip, once the lower channels are done);
    void renderIndependent(const int8_t* list, int count, int strips, int frames,
                           const BlockControl& control, float* const* buffers, RenderScratch& work);
    // one channel that hears the aux buses (what the lower channels sent in this block):
    // voices, strip and meter, or (renderAuxStrip) the strip and meter alone, over its voices
    // rendered by renderIndependent;
    void renderAuxReader(int channel, int frames, const AuxInputs& aux, const BlockControl& control,
                         float* buffer, RenderScratch& work);
    void renderAuxStrip(int channel, int frames, const AuxInputs& aux, const BlockControl& control,
                        float* buffer, RenderScratch& work);
    // the master section over a block's mix, then the master meter (levels: the compressor's
    // 2 x frames work floats).
    void renderMaster(const BlockControl& control, MixBuses& bus, int frames, float* levels);

  private:
    // Voices and speech of one channel into buffer.
    void renderVoices(int channel, int frames, const AuxInputs& aux, const BlockControl& control,
                      float* buffer, RenderScratch& work);
    // Appends the channel's sounding voices, in slot order, to work's packed lists from index
    // total on, each with its own work buffers; returns the new total.
    int packVoices(int channel, const BlockControl& control, RenderScratch& work, int total);
    // The control side as init leaves it (voices, allocation, controllers, speech sequencer,
    // global values), the audio side left to the next block's flush.
    void initControl();
    // The audio side of a channel (strip, delay lines, meter; the speech voice's filters on
    // channel 16) and of the master section, as init leaves them.
    void resetChannelAudio(int channel);
    void resetMaster();
    // Adds the patch's routes to destinations first .. end - 1 into params (params[i]:
    // destination first + i) in stored order, from the sources of the channel and voice;
    // returns the parameters they reach (bit i: params[i]).
    uint64_t addRoutes(Patch patch, int first, int end, float* params, int channel,
                       int voice) const;
    // The control tick of channelParams[channel] from the channel's program, controllers and
    // latest voice: formed again where they may have moved (channelMoved records whether they
    // did).
    void tickChannelParams(int channel);
    // On the audio side: Channel::setup from the block's control, where the parameters moved.
    void applyChannelParams(int channel, const BlockControl& control);
    void noteOn(int channel, int note, int velocity);
    void noteOff(int channel, int note);
    void controlChange(int channel, int number, int value);
    void programChange(int channel, int program);
    int chooseVoice(int channel);
    float sourceValue(uint8_t source, int channel, int voice) const;
    // Every source's value for the channel and voice, by source (kSourceKey: the key's).
    void sourceValues(int channel, int voice, float* values) const;
};

}  // namespace vantorelle
