// The DirectSound ring: the buffer descriptions, and a stream that opens on the default device
// or, without one, fails cleanly and plays silent.
#include <gtest/gtest.h>

#include <chrono>

#include "output/SoundStream.h"
#include "output/win/DirectSoundDevice.h"

namespace vantorelle {
namespace {

TEST(DirectSoundDevice, DescriptionsCarryTheStructuresOwnSize) {
    // 36 bytes on x64: the 20-byte layout of 32-bit programs would be refused (E_INVALIDARG).
    WAVEFORMATEX format = DirectSoundDevice::waveFormat(SoundStream::kFormat);
    const DSBUFFERDESC primary = DirectSoundDevice::primaryDescription();
    const DSBUFFERDESC secondary =
        DirectSoundDevice::secondaryDescription(SoundStream::kRingBytes, &format);
    EXPECT_EQ(primary.dwSize, sizeof(DSBUFFERDESC));
    EXPECT_EQ(secondary.dwSize, sizeof(DSBUFFERDESC));
    EXPECT_GT(sizeof(DSBUFFERDESC), 20u);
    EXPECT_EQ(primary.dwFlags, DWORD(DSBCAPS_PRIMARYBUFFER));
    EXPECT_EQ(primary.dwBufferBytes, 0u);
    EXPECT_EQ(primary.lpwfxFormat, nullptr);
    EXPECT_EQ(secondary.dwFlags, DWORD(DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS));
    EXPECT_EQ(secondary.dwBufferBytes, 65536u);
    EXPECT_EQ(secondary.lpwfxFormat, &format);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.cbSize, 0);
}

void silence(void*, float* buffer, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
}

SoundStream stream;

TEST(DirectSoundDevice, TheStreamOpensOrFailsCleanly) {
    // With a sound server the ring plays; without one open fails and releases what it made.
    const auto start = std::chrono::steady_clock::now();
    const bool running = stream.open(&silence, nullptr, nullptr);
    std::printf("the default DirectSound device %s\n", running ? "plays" : "is not there");
    EXPECT_EQ(stream.worker.joinable(), running);
    stream.close();
    EXPECT_FALSE(stream.worker.joinable());
    // A bound on a hang, not a speed: on a loaded machine Wine's first open of the device
    // (starting its sound server connection) has taken 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace vantorelle
