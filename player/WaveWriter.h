#pragma once
#include <cstddef>
#include <cstdint>

#include "player/Sequencer.h"

namespace vantorelle {

struct SynthEngine;

// Receives the fraction of the song written so far (0 at the start, slightly above 1 at the end).
using ProgressCallback = void (*)(float fraction);

enum class SampleFormat { Pcm16, Float32 };

// What renderToWave writes; the defaults are the player's own file.
struct WaveOptions {
    SampleFormat format = SampleFormat::Pcm16;
    uint64_t maxFrames = ~uint64_t(0);  // stop after this many frames
    // Render threads; 0: every free core. The file's bits are the same for every count.
    int32_t threads = 0;
};

// Where the bytes of a WAV stream go (a file, a device, a pipe).
struct ByteSink {
    virtual bool write(const void* data, size_t size) = 0;

  protected:
    ~ByteSink() = default;
};

// The progress value after f frames is f * scale / divisor.
struct WaveProgress {
    ProgressCallback callback = nullptr;
    double scale = 1.0;
    double divisor = 1.0;
};

// Renders `frames` frames of the song from the sequencer's position into out as a WAV stream:
// the header with the exact sizes first (the length is known before the first frame, so nothing
// is patched afterwards and the stream may be a pipe), then the frames in chunks of at most
// chunkFrames that never span a sequencer step. Returns false as soon as a write fails; the
// count of frames rendered is left in framesWritten.
bool writeWave(Sequencer& sequencer, SynthEngine& engine, uint64_t frames, uint32_t chunkFrames,
               const WaveOptions& options, const WaveProgress& progress, ByteSink& out,
               uint64_t& framesWritten);

}  // namespace vantorelle
