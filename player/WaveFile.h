#pragma once
#include <cstddef>
#include <cstdint>

namespace vantorelle {

// The 44-byte canonical RIFF/WAVE header and the sample conversion of the player's WAV output.
struct WaveFile {
    static constexpr size_t kHeaderSize = 44;
    static constexpr uint32_t kSampleRate = 44100;  // stated whatever the player's rate
    static constexpr uint16_t kFormatPcm = 1;
    static constexpr uint16_t kFormatFloat = 3;

    // The header for dataSize bytes of stereo frames; bits is 16 (PCM) or 32 (float).
    static void writeHeader(uint8_t header[kHeaderSize], uint16_t format, uint16_t bits,
                            uint32_t dataSize);
    // sample * 32767, round to nearest (ties to even), clamp to -32767..32767.
    static int16_t toPcm16(float sample);
    static void convert(const float* in, int16_t* out, size_t samples);
};

}  // namespace vantorelle
