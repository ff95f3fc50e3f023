#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/Sequencer.h"
#include "player/SongImage.h"
#include "player/WaveWriter.h"
#include "synth/SynthEngine.h"

namespace vantorelle {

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
    Sequencer sequencer;
    int32_t sampleRate;
    float gain;
    float fadeStep;
    uint32_t lengthMs;
    // Frames from the first step to the last, measured with lengthMs.
    uint64_t lengthFrames;
    // errno of the last failed renderToWave and its message ("FILE: what failed: the system's
    // reason"); 0 and empty when it succeeded.
    int32_t lastIoError;
    std::string lastError;
    // Where the last renderToWave's samples turned non-finite, if they did.
    NonFiniteReport lastNonFinite;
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
    // Steps the whole song through the engine's event processing to fill lengthFrames and
    // lengthMs; leaves the sequencer at the song start. Called by open.
    void measureLength();
    // Renders the song from its first step to its last into a WAV file written as OutputFile
    // writes (in place for "-", devices and FIFOs, else replaced only when complete). False
    // with lastIoError and lastError when the file cannot be written; lastNonFinite tells
    // whether the samples stayed numbers.
    bool renderToWave(const char* fileName, ProgressCallback progress,
                      const WaveOptions& options = WaveOptions{});
    // The same WAV stream into any sink, on the calling thread alone (the web edition, which
    // has no files and no threads). False when the sink refused bytes.
    bool renderToSink(ByteSink& out, ProgressCallback progress,
                      const WaveOptions& options = WaveOptions{});

    // Sequencer to the song start; the engine re-initialised with the song's patches, settings
    // and texts.
    void rewind();
    void step();
    uint64_t computeStepFrames() { return sequencer.computeStepFrames(); }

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
    // The song from its first step into out, and what every rendering does after it.
    bool writeSong(ByteSink& out, ProgressCallback progress, const WaveOptions& options);
    bool finishWave(bool ok, int32_t errorCode, std::string error);
};

}  // namespace vantorelle
