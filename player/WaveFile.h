#pragma once
#include <cstddef>
#include <cstdint>

namespace vantorelle {

// The WAV header and the sample conversion of the player's WAV output: the canonical 44-byte
// RIFF/WAVE header, or, for data past what its 32-bit size fields can state, the 80-byte RF64
// header (a "ds64" chunk holds the 64-bit sizes; the 32-bit fields read 0xFFFFFFFF).
struct WaveFile {
    static constexpr size_t kHeaderSize = 44;
    static constexpr size_t kRf64HeaderSize = 80;
    static constexpr size_t kMaxHeaderSize = kRf64HeaderSize;
    // The largest data size a RIFF header states: its RIFF size field holds data size + 36.
    static constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 36;
    static constexpr uint32_t kSampleRate = 44100;  // stated whatever the player's rate
    static constexpr uint16_t kFormatPcm = 1;
    static constexpr uint16_t kFormatFloat = 3;

    // The header for dataSize bytes of stereo frames; bits is 16 (PCM) or 32 (float).
    static void writeHeader(uint8_t header[kHeaderSize], uint16_t format, uint16_t bits,
                            uint32_t dataSize);
    // The header for dataSize bytes: RIFF up to riffLimit bytes of data, RF64 beyond (the limit
    // is lowered only by tests). Returns the header's size.
    static size_t writeHeader(uint8_t header[kMaxHeaderSize], uint16_t format, uint16_t bits,
                              uint64_t dataSize, uint64_t riffLimit);
    // sample * 32767, round to nearest (ties to even), clamp to -32767..32767.
    static int16_t toPcm16(float sample);
    static void convert(const float* in, int16_t* out, size_t samples);
};

}  // namespace vantorelle
