#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/ByteSink.h"
#include "player/Sequencer.h"
#include "player/WaveFile.h"

namespace vantorelle {

struct SynthEngine;
class TempFileGuard;

// Receives the fraction of the song written so far (0 at the start, slightly above 1 at the end).
using ProgressCallback = void (*)(float fraction);

enum class SampleFormat { Pcm16, Float32 };

// What renderToWave writes; the defaults are the player's own file.
struct WaveOptions {
    SampleFormat format = SampleFormat::Pcm16;
    uint64_t maxFrames = ~uint64_t(0);  // stop after this many frames
    // Data sizes above this get an RF64 header; lowered only by tests.
    uint64_t riffLimit = WaveFile::kRiffDataLimit;
    // Render threads (RenderWorkers::threadsFor: no more than the cores this process may use;
    // 0: four at most). The file's bits are the same for every count.
    int32_t threads = 0;
    // Removes the temporary file if a signal ends the program (TempFileGuard::program()).
    TempFileGuard* tempGuard = nullptr;
};

// The progress value after f frames is f * scale / divisor.
struct WaveProgress {
    ProgressCallback callback = nullptr;
    double scale = 1.0;
    double divisor = 1.0;
};

// Where a rendering's samples stopped being numbers: the arithmetic overflowed (a hot chord into
// a resonant filter, say), and from there on the samples are NaN or infinite. The PCM file then
// holds silence, so this has to be told.
struct NonFiniteReport {
    bool found = false;
    uint64_t firstFrame = 0;  // the first frame holding a NaN or infinite sample
    uint32_t channels = 0;    // bit c: the meter of channel c went non-finite

    // "samples are not finite from 0:01.338 (frame 59) on; channel meters gone: 1, 3"
    std::string describe(int32_t sampleRate) const;
};

// Whether each of count samples is a number (neither NaN nor infinite).
bool allFinite(const float* samples, size_t count);

struct WaveResult {
    bool written = false;  // every byte reached the sink
    uint64_t frames = 0;   // frames rendered
    NonFiniteReport nonFinite;
};

// Renders `frames` frames of the song from the sequencer's position into out as a WAV stream:
// the header with the exact sizes first (the length is known before the first frame, so nothing
// is patched afterwards and the stream may be a pipe), then the frames in chunks of at most
// chunkFrames, the progress told after each; eight chunks are one engine render call that takes
// the sequencer's steps as its blocks come to them. Stops at the first failed write.
WaveResult writeWave(Sequencer& sequencer, SynthEngine& engine, uint64_t frames,
                     uint32_t chunkFrames, const WaveOptions& options, const WaveProgress& progress,
                     ByteSink& out);

}  // namespace vantorelle
