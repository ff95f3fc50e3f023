#include "player/WaveWriter.h"

#include <vector>

#include "player/WaveFile.h"
#include "synth/SynthEngine.h"

namespace vantorelle {

bool writeWave(Sequencer& sequencer, SynthEngine& engine, uint64_t frames, uint32_t chunkFrames,
               const WaveOptions& options, const WaveProgress& progress, ByteSink& out,
               uint64_t& framesWritten) {
    const bool pcm = options.format == SampleFormat::Pcm16;
    const uint16_t bits = pcm ? 16 : 32;
    const uint32_t frameBytes = 2 * bits / 8;
    framesWritten = 0;

    uint8_t header[WaveFile::kHeaderSize];
    WaveFile::writeHeader(header, pcm ? WaveFile::kFormatPcm : WaveFile::kFormatFloat, bits,
                          static_cast<uint32_t>(frames * frameBytes));
    if (!out.write(header, sizeof header)) return false;

    // The two chunk buffers are the only allocations of a rendering.
    std::vector<float> chunk(2 * size_t(chunkFrames));
    std::vector<int16_t> converted(pcm ? 2 * size_t(chunkFrames) : 0);
    bool ok = true;
    auto toFile = [&](uint32_t k) {
        while (k > 0) {
            const uint32_t n = k < chunkFrames ? k : chunkFrames;
            engine.render(chunk.data(), static_cast<int32_t>(n), nullptr, 0);
            if (pcm) {
                WaveFile::convert(chunk.data(), converted.data(), 2 * size_t(n));
                ok = out.write(converted.data(), size_t(n) * frameBytes);
            } else {
                ok = out.write(chunk.data(), size_t(n) * frameBytes);
            }
            if (!ok) return false;
            framesWritten += n;
            if (progress.callback)
                progress.callback(
                    static_cast<float>(double(framesWritten) * progress.scale / progress.divisor));
            k -= n;
        }
        return true;
    };
    sequencer.advance(engine, frames, toFile);
    return ok;
}

}  // namespace vantorelle
