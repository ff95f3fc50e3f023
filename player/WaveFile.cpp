#include "player/WaveFile.h"

#include <cstring>

#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void WaveFile::writeHeader(uint8_t h[kHeaderSize], uint16_t format, uint16_t bits,
                           uint32_t dataSize) {
    constexpr uint16_t kChannels = 2;
    const uint16_t frameBytes = uint16_t(kChannels * bits / 8);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, format);
    put16(h + 22, kChannels);
    put32(h + 24, kSampleRate);
    put32(h + 28, kSampleRate * frameBytes);
    put16(h + 32, frameBytes);
    put16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
}

size_t WaveFile::writeHeader(uint8_t h[kMaxHeaderSize], uint16_t format, uint16_t bits,
                             uint64_t dataSize, uint64_t riffLimit) {
    if (dataSize <= riffLimit && dataSize <= kRiffDataLimit) {
        writeHeader(h, format, bits, static_cast<uint32_t>(dataSize));
        return kHeaderSize;
    }
    // RF64: "RF64", -1, "WAVE", then the ds64 chunk (RIFF size, data size, frame count, an empty
    // table), then the fmt and data chunks of the canonical header with -1 in the data size.
    constexpr uint32_t kDs64Size = 28;
    constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    uint8_t canonical[kHeaderSize];
    writeHeader(canonical, format, bits, 0);
    const uint16_t frameBytes = uint16_t(2 * bits / 8);
    auto put64 = [](uint8_t* p, uint64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(h, "RF64", 4);
    put32(h + 4, kUnknown);
    std::memcpy(h + 8, "WAVEds64", 8);
    put32(h + 16, kDs64Size);
    put64(h + 20, dataSize + kRf64HeaderSize - 8);  // the RIFF size: everything after its field
    put64(h + 28, dataSize);
    put64(h + 36, dataSize / frameBytes);
    put32(h + 44, 0);                         // no table entries
    std::memcpy(h + 48, canonical + 12, 28);  // "fmt " chunk and "data" tag
    put32(h + 76, kUnknown);
    return kRf64HeaderSize;
}

int16_t WaveFile::toPcm16(float sample) {
    constexpr float kFullScale = 32767.0f;
    const float x = sample * kFullScale;
    // Clamp before converting: values beyond the int32 range would otherwise convert to
    // 0x80000000 and come out at negative full scale. NaN becomes silence.
    if (x >= kFullScale) return 32767;
    if (x <= -kFullScale) return -32767;
    if (x != x) return 0;
    return static_cast<int16_t>(toInt32(x));
}

void WaveFile::convert(const float* in, int16_t* out, size_t samples) {
    FpuGuard guard;  // round to nearest whatever the caller runs with
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) simd::toPcm16Eight(in + i, out + i);
    for (; i < samples; ++i) out[i] = toPcm16(in[i]);
}

}  // namespace vantorelle
