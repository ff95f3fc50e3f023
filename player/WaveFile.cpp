#include "player/WaveFile.h"

#include <cstring>

#include "synth/FpuGuard.h"
#include "synth/Numerics.h"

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
    for (size_t i = 0; i < samples; ++i) out[i] = toPcm16(in[i]);
}

}  // namespace vantorelle
