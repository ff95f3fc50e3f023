#pragma once
// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <dsound.h>
// clang-format on

#include "output/SoundDevice.h"

namespace vantorelle {

// The ring as a looping DirectSound secondary buffer on the default device, the primary buffer
// set to the ring's format. The cooperative level (priority) is set for the interface window.
class DirectSoundDevice final : public SoundDevice {
  public:
    // `window` may be null (tests, tools): the desktop window stands in for it.
    explicit DirectSoundDevice(HWND window) : window_(window) {}
    ~DirectSoundDevice() override {
        releaseRing();
        closeDevice();
    }

    bool openDevice() override;
    bool createRing(uint32_t bytes, const PcmFormat& format) override;
    Result lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    Result unlock(const RingRegions& regions) override;
    bool play() override;
    Result position(uint32_t& playCursor) override;
    bool restore() override;
    void releaseRing() override;
    void closeDevice() override;

    void setWindow(HWND window) { window_ = window; }

    // The descriptions the buffers are created from. Their size field is the structure's own
    // size: a 64-bit DirectSound refuses the 20-byte layout of 32-bit programs (E_INVALIDARG).
    static DSBUFFERDESC primaryDescription();
    static DSBUFFERDESC secondaryDescription(uint32_t bytes, WAVEFORMATEX* format);
    static WAVEFORMATEX waveFormat(const PcmFormat& format);

  private:
    HWND window_ = nullptr;
    IDirectSound* device_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    IDirectSoundBuffer* secondary_ = nullptr;
    uint32_t ringBytes_ = 0;
    WAVEFORMATEX format_{};
};

}  // namespace vantorelle
