#include "player/SongPlayer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/WaveFile.h"

namespace vantorelle {

namespace {

constexpr uint32_t kDefaultTempoFactor = 5000;  // sampleRate * 5000: 120 quarter notes a minute
constexpr int32_t kDefaultTimeUnits = 1000;     // milliseconds

uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t globalDelta(const uint8_t* base, uint32_t count, uint32_t index) {
    return uint32_t(base[index]) | uint32_t(base[count + index]) << 8 |
           uint32_t(base[2 * count + index]) << 16;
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
    length();
    opened = 1;
    return true;
}

void SongPlayer::length() {
    lengthMs = 0;
    opened = 0;
    state = kPlaying;
    framesToNextStep = 0;
    frameRemainder = 0;
    uint32_t total = 0;
    do {
        step();
        framesToNextStep = state == kPlaying ? computeStepFrames() : 0;
        total += framesToNextStep;
    } while (state == kPlaying);
    lengthFrames = total;
    lengthMs = total / static_cast<uint32_t>(sampleRate) * 1000u;
    opened = 1;
    framesToNextStep = 0;
    frameRemainder = 0;
    state = kStopped;
}

// ---------------------------------------------------------------------------------------------
// Sequencer

void SongPlayer::rewind() {
    currentTime = 0;
    nextTime = kNone;
    globalBase = view.globalEvents;
    globalIndex = 0;
    if (view.globalEventCount > 0) {
        globalNextTime = globalDelta(globalBase, view.globalEventCount, 0);
        nextTime = globalNextTime;
    }
    for (int ch = 0; ch < kTrackCount; ++ch) {
        const ChannelTrack& track = view.tracks[ch];
        if (track.streams[kNoteStream].count == 0) continue;
        for (int s = 0; s < kStreamsPerTrack; ++s) {
            StreamCursor& c = cursors[ch][s];
            c.rewind(track.streams[s]);
            if (track.streams[s].count && c.nextTime < nextTime) nextTime = c.nextTime;
        }
    }
    samplesPerQuarterE4 = static_cast<uint32_t>(sampleRate) * kDefaultTempoFactor;
    timeSignature[0] = 4;
    timeSignature[1] = 4;
    timeSignature[2] = 8;
    frameRemainder = 0;
    if (sampleRate != 0) {
        engine.init(view.patchBank, sampleRate);
        engine.setGlobals(view.globalsSize < kGlobalValueCount ? paddedGlobals : view.globals);
        engine.setSpeechTexts(view.speechTexts);
        engine.mutedChannels = mutedChannels;
    }
}

void SongPlayer::flushEvents() {
    eventBuffer.finish();
    engine.processEvents(eventBuffer.bytes);
    eventBuffer.clear();
}

// A step with more messages than the buffer holds is handed over in several buffers at the same
// song time; the engine sees the same messages in the same order.
void SongPlayer::emit(uint8_t status, uint8_t d1) {
    if (!eventBuffer.hasRoom(1)) flushEvents();
    eventBuffer.put(status, d1);
}

void SongPlayer::emit(uint8_t status, uint8_t d1, uint8_t d2) {
    if (!eventBuffer.hasRoom(2)) flushEvents();
    eventBuffer.put(status, d1, d2);
}

void SongPlayer::step() {
    if (state != kPlaying) return;
    currentTime = nextTime;
    nextTime = kNone;
    eventBuffer.clear();
    auto keepEarliest = [this](uint32_t t) {
        if (t < nextTime) nextTime = t;
    };

    const uint32_t g = view.globalEventCount;
    if (globalIndex < g && currentTime == globalNextTime) {
        const uint32_t i = globalIndex;
        const uint32_t tempo = readU32(globalBase + 3 * g + 4 * i);
        samplesPerQuarterE4 = static_cast<uint32_t>(sampleRate) / 100u * tempo;
        timeSignature[0] = globalBase[7 * g + i];
        timeSignature[1] = globalBase[8 * g + i];
        timeSignature[2] = globalBase[9 * g + i];
        ++globalIndex;
        if (globalIndex < g) globalNextTime = currentTime + globalDelta(globalBase, g, globalIndex);
    }
    if (globalIndex < g) keepEarliest(globalNextTime);

    for (int ch = 0; ch < kTrackCount; ++ch) {
        const ChannelTrack& track = view.tracks[ch];
        if (track.streams[kNoteStream].count == 0) continue;
        const uint8_t n = static_cast<uint8_t>(ch);

        // At most one event per program, controller and pitch-bend stream in a step.
        auto single = [&](int s, int valueBytes, auto&& send) {
            const EventStream& stream = track.streams[s];
            StreamCursor& c = cursors[ch][s];
            if (c.pending(stream) && c.nextTime == currentTime) {
                c.accumulate(stream, valueBytes);
                send(c);
                c.advance(stream, currentTime);
            }
            if (c.pending(stream)) keepEarliest(c.nextTime);
        };
        single(kProgramStream, 1, [&](StreamCursor& c) { emit(0xC0 | n, c.values[0]); });
        for (int k = 1; k <= 7; ++k)
            single(kFirstControllerStream + k - 1, 1,
                   [&](StreamCursor& c) { emit(0xB0 | n, uint8_t(k), c.values[0]); });
        single(kPitchBendStream, 2,
               [&](StreamCursor& c) { emit(0xE0 | n, c.values[0], c.values[1]); });

        const EventStream& notes = track.streams[kNoteStream];
        StreamCursor& c = cursors[ch][kNoteStream];
        while (c.pending(notes) && c.nextTime == currentTime) {
            c.accumulate(notes, 2);
            emit(0x90 | n, c.values[0], c.values[1]);
            c.advance(notes, currentTime);
        }
        if (c.pending(notes)) keepEarliest(c.nextTime);
    }

    eventBuffer.finish();
    engine.processEvents(eventBuffer.bytes);
    if (nextTime == kNone || nextTime > view.endTime) state = kEnded;
}

uint32_t SongPlayer::computeStepFrames() {
    const uint32_t d = nextTime - currentTime;
    const uint64_t product = uint64_t(d) * samplesPerQuarterE4;
    const uint64_t divisor = view.tickDivisor;
    uint32_t frames = static_cast<uint32_t>(product / divisor);
    uint64_t remainder = frameRemainder + product % divisor;
    if (remainder >= divisor) {
        remainder -= divisor;
        ++frames;
    }
    frameRemainder = static_cast<uint32_t>(remainder);
    return frames;
}

// ---------------------------------------------------------------------------------------------
// Transport

void SongPlayer::play(int32_t position) {
    if (!opened || sampleRate == 0) return;
    detach();
    rewind();
    // The 32-bit result is an unsigned frame count: a target past 2^31 frames (or a negative
    // position) fast-forwards like any other.
    const uint32_t target =
        static_cast<uint32_t>(int64_t(position) * sampleRate / timeUnitsPerSecond);
    state = kPlaying;
    framesToNextStep = 0;
    frameRemainder = 0;
    uint32_t skipped = 0;
    if (target > 0) {
        while (state == kPlaying && skipped + framesToNextStep < target) {
            skipped += framesToNextStep;
            step();
            framesToNextStep = nextStepFrames();
        }
    }
    framesToNextStep = skipped + framesToNextStep - target;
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
        uint32_t remaining = frames;
        float* out = buffer;
        while (remaining > 0) {
            const uint32_t k = remaining < framesToNextStep ? remaining : framesToNextStep;
            if (k > 0) {
                engine.render(out, static_cast<int32_t>(k), nullptr, add);
                framesToNextStep -= k;
                remaining -= k;
                out += 2 * k;
            }
            if (framesToNextStep == 0) {
                step();
                framesToNextStep = nextStepFrames();
            }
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

namespace {

// Writes to "<name>.part" and renames it over the name only when everything was written, so a
// failed rendering leaves neither a partial file nor a damaged earlier one.
class WaveOutput {
  public:
    explicit WaveOutput(const char* name) : name_(name), partName_(std::string(name) + ".part") {}
    ~WaveOutput() { discard(); }

    bool create() {
        file_ = std::fopen(partName_.c_str(), "wb");
        return file_ != nullptr || fail();
    }
    bool write(const void* data, size_t size) {
        return std::fwrite(data, 1, size, file_) == size || fail();
    }
    bool writeAt(long offset, const void* data, size_t size) {
        return (std::fseek(file_, offset, SEEK_SET) == 0 || fail()) && write(data, size);
    }
    bool commit() {
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) {
            fail();
            std::remove(partName_.c_str());
            return false;
        }
        if (std::rename(partName_.c_str(), name_.c_str()) != 0) {
            error_ = errno;
            std::remove(partName_.c_str());
            return false;
        }
        return true;
    }
    int error() const { return error_; }

  private:
    bool fail() {
        if (error_ == 0) error_ = errno ? errno : EIO;
        return false;
    }
    void discard() {
        if (!file_) return;
        std::fclose(file_);
        file_ = nullptr;
        std::remove(partName_.c_str());
    }

    std::string name_;
    std::string partName_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

}  // namespace

bool SongPlayer::renderToWave(const char* fileName, ProgressCallback progress,
                              const WaveOptions& options) {
    if (!opened || sampleRate == 0 || !fileName) return false;
    detach();
    rewind();
    framesToNextStep = 0;
    frameRemainder = 0;
    state = kPlaying;

    auto finish = [this](bool ok, int error) {
        lastIoError = error;
        rewind();
        if (!ok) state = kStopped;
        opened = 1;
        return ok;
    };

    WaveOutput out(fileName);
    if (!out.create()) return finish(false, out.error());
    // Independent channels of each block render side by side; the engine forgets the threads
    // before they stop.
    RenderWorkers workers(options.threads);
    struct Detach {
        SynthEngine& engine;
        ~Detach() { engine.setWorkers(nullptr); }
    } detachWorkers{engine};
    engine.setWorkers(&workers);

    const bool pcm = options.format == SampleFormat::Pcm16;
    const uint16_t bits = pcm ? 16 : 32;
    const uint32_t frameBytes = 2 * bits / 8;
    // An eighth of a second, but at least one frame: below 8 Hz an empty chunk would never
    // reach the next step.
    const uint32_t chunkFrames = std::max(static_cast<uint32_t>(sampleRate) / 8, 1u);
    std::vector<float> chunk(2 * size_t(chunkFrames));
    std::vector<int16_t> converted(pcm ? 2 * size_t(chunkFrames) : 0);

    // The sizes in the template are placeholders until the song is done.
    constexpr uint32_t kTemplateDataSize = 40000;
    uint8_t header[WaveFile::kHeaderSize];
    WaveFile::writeHeader(header, pcm ? WaveFile::kFormatPcm : WaveFile::kFormatFloat, bits,
                          kTemplateDataSize);
    bool ok = out.write(header, sizeof header);

    uint32_t dataSize = 0;
    uint32_t framesWritten = 0;
    const double progressDivisor = double(uint32_t(4u * lengthMs)) * double(uint32_t(sampleRate));
    while (ok && state == kPlaying && framesWritten < options.maxFrames) {
        uint32_t n = framesToNextStep < chunkFrames ? framesToNextStep : chunkFrames;
        if (n > options.maxFrames - framesWritten) n = options.maxFrames - framesWritten;
        if (n > 0) {
            engine.render(chunk.data(), static_cast<int32_t>(n), nullptr, 0);
            if (pcm) {
                WaveFile::convert(chunk.data(), converted.data(), 2 * size_t(n));
                ok = out.write(converted.data(), size_t(n) * frameBytes);
            } else {
                ok = out.write(chunk.data(), size_t(n) * frameBytes);
            }
            dataSize += n * frameBytes;
            framesWritten += n;
            if (progress) {
                // A song under one second measures 0 ms; its progress counts frames instead.
                double fraction;
                if (progressDivisor > 0.0)
                    fraction = double(uint32_t(framesWritten * 4u)) * 1000.0 / progressDivisor;
                else
                    fraction = lengthFrames ? double(framesWritten) / double(lengthFrames) : 1.0;
                progress(static_cast<float>(fraction));
            }
            framesToNextStep -= n;
        }
        if (framesToNextStep == 0) {
            step();
            framesToNextStep = nextStepFrames();
        }
    }
    chunk = std::vector<float>();
    converted = std::vector<int16_t>();
    // A rendering cut short by the frame limit ends like one that reached the song's end.
    if (state == kPlaying) state = kEnded;

    if (ok) {
        WaveFile::writeHeader(header, pcm ? WaveFile::kFormatPcm : WaveFile::kFormatFloat, bits,
                              dataSize);
        ok = out.writeAt(40, header + 40, 4) && out.writeAt(4, header + 4, 4) && out.commit();
    }
    return finish(ok, ok ? 0 : out.error());
}

}  // namespace vantorelle
