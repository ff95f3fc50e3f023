#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "player/EventBuffer.h"
#include "player/SongImage.h"
#include "player/StreamCursor.h"
#include "synth/SynthEngine.h"

namespace vantorelle {

// Receives the fraction of the song written so far (0 at the start, slightly above 1 at the end).
using ProgressCallback = void (*)(float fraction);

enum class SampleFormat { Pcm16, Float32 };

// What renderToWave writes; the defaults are the player's own file.
struct WaveOptions {
    SampleFormat format = SampleFormat::Pcm16;
    uint32_t maxFrames = 0xFFFFFFFFu;  // stop after this many frames
    // Render threads; 0: every free core. The file's bits are the same for every count.
    int32_t threads = 0;
};

// The transport: opens the song image, sequences it into the engine and delivers frames.
// One instance per program, in static storage (it holds the engine record).
struct SongPlayer {
    enum State : int32_t { kStopped = 0, kEnded = 1, kPlaying = 2 };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    SynthEngine engine;
    int32_t timeUnitsPerSecond;
    // opened and state are read by the sound worker while the interface thread changes them.
    std::atomic<int32_t> opened;
    SongView view;
    std::atomic<int32_t> state;
    // Sequencer.
    uint32_t currentTime;
    uint32_t nextTime;
    const uint8_t* globalBase;
    uint32_t globalIndex;
    uint32_t globalNextTime;
    StreamCursor cursors[kTrackCount][kStreamsPerTrack];
    uint32_t samplesPerQuarterE4;
    uint32_t timeSignature[3];  // numerator, denominator, further byte; recorded only
    uint32_t framesToNextStep;
    uint32_t frameRemainder;
    int32_t sampleRate;
    EventBuffer eventBuffer;
    float gain;
    float fadeStep;
    uint32_t lengthMs;
    // Frames from the first step to the last, measured with lengthMs.
    uint32_t lengthFrames;
    // errno of the last failed renderToWave, 0 when it succeeded.
    int32_t lastIoError;
    // GlobalParams padded to the 22 bytes the engine reads, for songs with a shorter block.
    uint8_t paddedGlobals[kGlobalValueCount];
    // Channels left out of the mix after every engine start (bit c: channel c).
    uint32_t mutedChannels;
    // Optional lock that keeps a rendering thread out while play, stop and renderToWave change
    // state and opened (the sound output's fill lock).
    void (*lockHook)(void*);
    void (*unlockHook)(void*);
    void* lockContext;

    void setFillLock(void (*lock)(void*), void (*unlock)(void*), void* context) {
        lockHook = lock;
        unlockHook = unlock;
        lockContext = context;
    }

    // Opens a trusted image of unknown length.
    bool open(const uint8_t* image, int32_t rate);
    // Opens an image of known length, checking it against that length.
    bool open(const uint8_t* image, size_t length, int32_t rate, ParseError* error);
    void play(int32_t position);
    void stop(int32_t fadeTime);
    void render(float* buffer, uint32_t frames, int32_t add);
    bool isPlaying() const { return opened && state == kPlaying; }
    void length();
    bool renderToWave(const char* fileName, ProgressCallback progress,
                      const WaveOptions& options = WaveOptions{});

    void rewind();
    void step();
    uint32_t computeStepFrames();

  private:
    bool finishOpen(bool parsed, int32_t rate);
    void lockFill() {
        if (lockHook) lockHook(lockContext);
    }
    void unlockFill() {
        if (unlockHook) unlockHook(lockContext);
    }
    // Stops the song and closes it to the rendering thread; the long work follows unlocked.
    void detach();
    void flushEvents();
    void emit(uint8_t status, uint8_t d1);
    void emit(uint8_t status, uint8_t d1, uint8_t d2);
    uint32_t nextStepFrames() { return state == kPlaying ? computeStepFrames() : kNone; }
};

}  // namespace vantorelle
