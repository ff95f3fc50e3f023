#include "player/WaveWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "synth/SynthEngine.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

// The time is cut, not rounded, to milliseconds: frame 59000 at 44100 Hz gives 1337 ms and prints
// as 0:01.337.
std::string NonFiniteReport::describe(int32_t sampleRate) const {
    if (!found) return std::string();
    // A rate of zero or below counts as 1, which keeps the division defined.
    const uint64_t rate = sampleRate > 0 ? uint64_t(sampleRate) : 1;
    const uint64_t ms = firstFrame * 1000 / rate;
    char text[160];
    std::snprintf(text, sizeof text,
                  "samples are not finite from %llu:%02llu.%03llu (frame %llu) on",
                  (unsigned long long)(ms / 60000), (unsigned long long)(ms / 1000 % 60),
                  (unsigned long long)(ms % 1000), (unsigned long long)firstFrame);
    std::string out = text;
    if (channels) {
        out += "; channel meters gone non-finite:";
        const char* separator = " ";
        for (int c = 0; c < kChannelCount; ++c)
            if (channels & (1u << c)) {
                out += separator + std::to_string(c + 1);
                separator = ", ";
            }
    } else {
        out += " (in the master section; no channel meter went non-finite)";
    }
    return out;
}

// x - x is +0 for every finite x and NaN for the infinities and NaN, so sums of it stay 0
// exactly while the samples are finite; four sums of four lanes each keep the additions'
// latency out of the way. (The sample-by-sample test was the slowest part of the web edition's
// file loop: V8 compiles it to two compares and branches per sample.)
bool allFinite(const float* samples, size_t count) {
    using simd::F32x4;
    F32x4 sum[4] = {F32x4::set1(0.0f), F32x4::set1(0.0f), F32x4::set1(0.0f), F32x4::set1(0.0f)};
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        for (int u = 0; u < 4; ++u) {
            const F32x4 x = F32x4::load(samples + i + 4 * size_t(u));
            sum[u] = sum[u] + (x - x);
        }
    alignas(16) float lanes[4];
    ((sum[0] + sum[1]) + (sum[2] + sum[3])).store(lanes);
    float rest = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < count; ++i) rest += samples[i] - samples[i];
    return rest == 0.0f;
}

namespace {

// Looks for the first non-finite sample of a chunk and the channels whose meters have gone.
void checkFinite(const float* chunk, uint32_t frames, uint64_t chunkStart,
                 const SynthEngine& engine, NonFiniteReport& report) {
    if (!report.found) {
        if (allFinite(chunk, 2 * size_t(frames))) return;
        for (size_t i = 0; i < 2 * size_t(frames); ++i)
            if (!std::isfinite(chunk[i])) {
                report.found = true;
                report.firstFrame = chunkStart + i / 2;
                break;
            }
        if (!report.found) return;
    }
    for (int c = 0; c < kChannelCount; ++c)
        if (!std::isfinite(engine.channelMeters[c][0]) ||
            !std::isfinite(engine.channelMeters[c][1]))
            report.channels |= 1u << c;
}

}  // namespace

WaveResult writeWave(Sequencer& sequencer, SynthEngine& engine, uint64_t frames,
                     uint32_t chunkFrames, const WaveOptions& options, const WaveProgress& progress,
                     ByteSink& out) {
    const bool pcm = options.format == SampleFormat::Pcm16;
    const uint16_t bits = pcm ? 16 : 32;
    const uint32_t frameBytes = 2 * bits / 8;
    WaveResult result;

    uint8_t header[WaveFile::kMaxHeaderSize];
    const size_t headerSize =
        WaveFile::writeHeader(header, pcm ? WaveFile::kFormatPcm : WaveFile::kFormatFloat, bits,
                              frames * frameBytes, options.riffLimit);
    if (!out.write(header, headerSize)) return result;

    // Each engine call renders kChunksPerCall chunks, so the render threads' start and end of
    // a call are rare; the chunks are written (and the progress told) one by one. The
    // sequencer's steps reach the engine through the call's control source, before the block
    // they are heard from. The two buffers are the only allocations of a rendering.
    constexpr uint32_t kChunksPerCall = 8;
    const uint64_t callFrames = uint64_t(chunkFrames) * kChunksPerCall;
    std::vector<float> rendered(2 * size_t(callFrames));
    std::vector<int16_t> converted(pcm ? 2 * size_t(chunkFrames) : 0);
    Sequencer::CallSteps steps{&sequencer, 0};
    const ControlSource source = steps.source();
    bool ok = true;
    while (ok && result.frames < frames) {
        const uint32_t span = static_cast<uint32_t>(std::min(callFrames, frames - result.frames));
        steps.start();
        engine.render(rendered.data(), static_cast<int32_t>(span), nullptr, 0, source);
        steps.finish(engine, span);
        for (uint32_t at = 0; ok && at < span;) {
            const uint32_t n = std::min(chunkFrames, span - at);
            const float* chunk = rendered.data() + 2 * size_t(at);
            checkFinite(chunk, n, result.frames, engine, result.nonFinite);
            if (pcm) {
                WaveFile::convert(chunk, converted.data(), 2 * size_t(n));
                ok = out.write(converted.data(), size_t(n) * frameBytes);
            } else {
                ok = out.write(chunk, size_t(n) * frameBytes);
            }
            if (!ok) break;
            result.frames += n;
            at += n;
            if (progress.callback)
                progress.callback(
                    static_cast<float>(double(result.frames) * progress.scale / progress.divisor));
        }
    }
    result.written = ok;
    return result;
}

}  // namespace vantorelle
