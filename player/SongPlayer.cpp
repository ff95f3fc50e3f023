#include "player/SongPlayer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/OutputFile.h"

namespace vantorelle {

namespace {

constexpr int32_t kDefaultTimeUnits = 1000;  // milliseconds

// Hands out frames without rendering them: measuring and fast-forwarding.
bool skipFrames(uint32_t) {
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open and length

void SongPlayer::detach() {
    lockFill();
    state = kStopped;
    opened = 0;
    // render reads the fade even while the song is closed; reset it under the lock too.
    gain = 1.0f;
    fadeStep = 0.0f;
    unlockFill();
}

bool SongPlayer::open(const uint8_t* image, int32_t rate) {
    if (opened) detach();
    return finishOpen(rate > 0 && parseSongImage(image, view), rate);
}

bool SongPlayer::open(const uint8_t* image, size_t size, int32_t rate, ParseError* error) {
    if (opened) detach();
    if (rate <= 0) {
        if (error) *error = ParseError{0, "sample rate must be positive"};
        return false;
    }
    return finishOpen(parseSongImage(image, size, view, error), rate);
}

bool SongPlayer::finishOpen(bool parsed, int32_t rate) {
    if (!parsed) return false;
    sampleRate = rate;
    if (timeUnitsPerSecond == 0) timeUnitsPerSecond = kDefaultTimeUnits;
    if (view.globalsSize < kGlobalValueCount) {
        std::memset(paddedGlobals, 0, sizeof paddedGlobals);
        std::memcpy(paddedGlobals, view.globals, view.globalsSize);
    }
    rewind();
    engine.setMeterMode(1);
    measureLength();
    opened = 1;
    return true;
}

// Runs the whole song through the engine's event processing without rendering a frame. The
// engine is left full of started notes, which the next rewind clears.
void SongPlayer::measureLength() {
    sequencer.rewind();
    lengthFrames = sequencer.advance(engine, ~uint64_t(0), skipFrames);
    const uint64_t seconds = lengthFrames / static_cast<uint32_t>(sampleRate);
    lengthMs = seconds < 0xFFFFFFFFu / 1000u ? static_cast<uint32_t>(seconds) * 1000u
                                             : 0xFFFFFFFFu / 1000u * 1000u;
    sequencer.rewind();
}

void SongPlayer::rewind() {
    sequencer.init(&view, sampleRate);
    if (sampleRate != 0) {
        engine.init(view.patchBank, sampleRate);
        engine.setGlobals(view.globalsSize < kGlobalValueCount ? paddedGlobals : view.globals);
        engine.setSpeechTexts(view.speechTexts);
        engine.mutedChannels = mutedChannels;
    }
}

void SongPlayer::step() {
    if (state != kPlaying) return;
    sequencer.step(engine);
    if (sequencer.ended) state = kEnded;
}

// ---------------------------------------------------------------------------------------------
// Transport

void SongPlayer::play(int32_t position) {
    if (!opened || sampleRate == 0) return;
    detach();
    rewind();
    // The 32-bit result is an unsigned frame count: a target past 2^31 frames (or a negative
    // position) fast-forwards like any other. Every event before the target reaches the engine,
    // no frame is rendered.
    const uint32_t target =
        static_cast<uint32_t>(int64_t(position) * sampleRate / timeUnitsPerSecond);
    if (target > 0) sequencer.advance(engine, target, skipFrames);
    state = sequencer.ended ? kEnded : kPlaying;
    opened = 1;
}

void SongPlayer::stop(int32_t fadeTime) {
    if (!opened) return;
    const uint32_t fadeFrames =
        static_cast<uint32_t>(int64_t(fadeTime) * sampleRate / timeUnitsPerSecond);
    if (fadeTime == 0 || fadeFrames == 0) {
        // A fade too short to span one frame is a stop at once.
        lockFill();
        state = kStopped;
        unlockFill();
        return;
    }
    lockFill();
    fadeStep = gain / static_cast<float>(fadeFrames);
    unlockFill();
}

void SongPlayer::render(float* buffer, uint32_t frames, int32_t add) {
    if (!buffer) return;
    if (opened && state == kPlaying) {
        float* out = buffer;
        const uint64_t done = sequencer.advance(engine, frames, [&](uint32_t k) {
            engine.render(out, static_cast<int32_t>(k), nullptr, add);
            out += 2 * size_t(k);
            return true;
        });
        if (sequencer.ended) {
            state = kEnded;
            // The rest of the buffer rings out with no further events.
            if (done < frames)
                engine.render(out, static_cast<int32_t>(frames - done), nullptr, add);
        }
    } else if (opened && state == kEnded) {
        engine.render(buffer, static_cast<int32_t>(frames), nullptr, add);
    } else if (!add) {
        std::memset(buffer, 0, sizeof(float) * 2 * frames);
    }

    if (fadeStep != 0.0f) {
        float g = gain;
        for (uint32_t i = 0; i < frames; ++i) {
            buffer[2 * i] *= g;
            buffer[2 * i + 1] *= g;
            g -= fadeStep;
            if (g < 0.0f) g = 0.0f;
        }
        gain = g;
        if (gain == 0.0f && opened) state = kStopped;
    }
}

// ---------------------------------------------------------------------------------------------
// Wave file rendering

bool SongPlayer::renderToWave(const char* fileName, ProgressCallback progress,
                              const WaveOptions& options) {
    if (!opened || sampleRate == 0 || !fileName) return false;
    detach();
    rewind();
    lastNonFinite = NonFiniteReport{};

    // The output is checked (and a temporary file made) before anything is rendered.
    OutputFile out;
    if (!out.open(fileName, options.tempGuard))
        return finishWave(false, out.errorCode(), out.error());
    // The channels render on several threads; the engine forgets the threads before they stop,
    // and both before the song is handed back to the sound thread.
    bool ok;
    {
        RenderWorkers workers(options.threads);
        struct Detach {
            SynthEngine& engine;
            ~Detach() { engine.setWorkers(nullptr); }
        } detachWorkers{engine};
        engine.setWorkers(&workers);
        ok = writeSong(out, progress, options) && out.commit();
    }
    if (!ok) out.discard();
    return ok ? finishWave(true, 0, std::string())
              : finishWave(false, out.errorCode(), out.error());
}

bool SongPlayer::renderToSink(ByteSink& out, ProgressCallback progress,
                              const WaveOptions& options) {
    if (!opened || sampleRate == 0) return false;
    detach();
    rewind();
    lastNonFinite = NonFiniteReport{};
    const bool ok = writeSong(out, progress, options);
    return finishWave(ok, 0, ok ? std::string() : std::string("the output took no more bytes"));
}

bool SongPlayer::writeSong(ByteSink& out, ProgressCallback progress, const WaveOptions& options) {
    // An eighth of a second, but at least one frame: below 8 Hz an empty chunk would never
    // reach the next step.
    const uint32_t chunkFrames = std::max(static_cast<uint32_t>(sampleRate) / 8, 1u);
    const uint64_t frames = std::min(lengthFrames, options.maxFrames);
    WaveProgress report;
    report.callback = progress;
    if (lengthMs > 0) {
        // Frames written / (lengthMs / 1000 x rate): slightly above 1 at the end.
        report.scale = 1000.0;
        report.divisor = double(lengthMs) * double(sampleRate);
    } else {
        // A song under one second measures 0 ms; its progress counts frames instead.
        report.divisor = lengthFrames ? double(lengthFrames) : 1.0;
    }
    const WaveResult result =
        writeWave(sequencer, engine, frames, chunkFrames, options, report, out);
    lastNonFinite = result.nonFinite;
    return result.written;
}

bool SongPlayer::finishWave(bool ok, int32_t errorCode, std::string error) {
    lastIoError = errorCode;
    lastError = std::move(error);
    rewind();
    // A rendering cut short by the frame limit ends like one that reached the song's end. The
    // sound thread takes the song back under the fill lock, as detach took it away.
    lockFill();
    state = ok ? kEnded : kStopped;
    opened = 1;
    unlockFill();
    return ok;
}

}  // namespace vantorelle
