#pragma once
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "output/SoundDevice.h"

namespace vantorelle {

// The ring on SDL2's audio subsystem: the device callback plays the ring in a loop and moves
// the play cursor; the stream writes behind it. A device that SDL reports as gone is replaced by
// the default device, the ring playing on from where it was.
class SdlSoundDevice final : public SoundDevice {
  public:
    static constexpr uint32_t kMaxRingBytes = 65536;
    // Frames per device callback: 512 frames (11.6 ms) keeps the cursor fine-grained.
    static constexpr uint16_t kCallbackFrames = 512;
    // While no device can be had, a reopen is tried at most this often.
    static constexpr std::chrono::milliseconds kReopenInterval{500};

    bool openDevice() override;
    bool createRing(uint32_t bytes, const PcmFormat& format) override;
    Result lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    Result unlock(const RingRegions& regions) override;
    bool play() override;
    Result position(uint32_t& playCursor) override;
    bool restore() override;
    void releaseRing() override;
    void closeDevice() override;

  private:
    static void SDLCALL playRing(void* self, Uint8* stream, int length);
    bool openAudio();

    SDL_AudioDeviceID device_ = 0;
    bool subsystemStarted_ = false;
    bool playing_ = false;
    uint32_t ringBytes_ = 0;
    PcmFormat format_{};
    std::chrono::steady_clock::time_point lastReopen_{};
    // Written by the device callback, read by the stream (release/acquire).
    std::atomic<uint32_t> cursor_{0};
    // Bumped on every unlock, so the callback sees what was written (release/acquire).
    std::atomic<uint32_t> written_{0};
    alignas(64) uint8_t ring_[kMaxRingBytes];
};

}  // namespace vantorelle
