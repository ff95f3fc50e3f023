/*
 * Plays the ring as a looping DirectSound secondary buffer and turns DirectSound's result codes
 * into the three results the stream acts on. openDevice creates the device object, createRing
 * makes both buffers on it, and lock, unlock, position and restore then work on the secondary one.
 * Until that buffer exists these calls fail instead of touching a null pointer. releaseRing goes
 * before closeDevice, so the buffers are released ahead of the device that made them.
 */
#include "output/win/DirectSoundDevice.h"

#include "output/SoundStream.h"

namespace vantorelle {

SoundDevice& defaultSoundDevice(void* window) {
    static DirectSoundDevice device(nullptr);
    // The one device is shared by all callers, and the latest window replaces the earlier one; it
    // takes effect at the next openDevice.
    device.setWindow(static_cast<HWND>(window));
    return device;
}

namespace {

SoundDevice::Result resultOf(HRESULT hr) {
    if (SUCCEEDED(hr)) return SoundDevice::Result::kOk;
    // Only a lost buffer maps to kLost, which makes the stream call restore(); other failures must
    // not set off that retry.
    return hr == DSERR_BUFFERLOST ? SoundDevice::Result::kLost : SoundDevice::Result::kError;
}

}  // namespace

WAVEFORMATEX DirectSoundDevice::waveFormat(const PcmFormat& format) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = format.channels;
    f.nSamplesPerSec = format.framesPerSecond;
    f.nAvgBytesPerSec = format.bytesPerSecond;
    f.nBlockAlign = format.blockAlign;
    f.wBitsPerSample = format.bitsPerSample;
    f.cbSize = 0;
    return f;
}

DSBUFFERDESC DirectSoundDevice::primaryDescription() {
    DSBUFFERDESC d{};
    d.dwSize = sizeof(DSBUFFERDESC);
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    // DirectSound requires a size of 0 and no format for a primary buffer; the format is set
    // afterwards with SetFormat.
    d.dwBufferBytes = 0;
    d.lpwfxFormat = nullptr;
    return d;
}

DSBUFFERDESC DirectSoundDevice::secondaryDescription(uint32_t bytes, WAVEFORMATEX* format) {
    DSBUFFERDESC d{};
    d.dwSize = sizeof(DSBUFFERDESC);
    // Global focus keeps the stream audible while another application has the focus.
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = format;
    return d;
}

bool DirectSoundDevice::openDevice() {
    if (FAILED(DirectSoundCreate(nullptr, &device_, nullptr)) || !device_) {
        device_ = nullptr;
        return false;
    }
    // SetCooperativeLevel needs a window handle, and the priority level is what permits changing
    // the primary buffer's format in createRing.
    HWND window = window_ ? window_ : GetDesktopWindow();
    if (FAILED(device_->SetCooperativeLevel(window, DSSCL_PRIORITY))) {
        closeDevice();
        return false;
    }
    return true;
}

bool DirectSoundDevice::createRing(uint32_t bytes, const PcmFormat& format) {
    if (!device_) return false;
    DSBUFFERDESC primary = primaryDescription();
    if (FAILED(device_->CreateSoundBuffer(&primary, &primary_, nullptr))) {
        primary_ = nullptr;
        return false;
    }
    format_ = waveFormat(format);
    DSBUFFERDESC secondary = secondaryDescription(bytes, &format_);
    if (FAILED(device_->CreateSoundBuffer(&secondary, &secondary_, nullptr))) {
        secondary_ = nullptr;
        // Gives back the primary buffer already created, so a failed call leaves neither buffer
        // behind.
        releaseRing();
        return false;
    }
    ringBytes_ = bytes;
    primary_->SetFormat(&format_);  // the result does not matter: the secondary is mixed anyway
    return true;
}

SoundDevice::Result DirectSoundDevice::lock(uint32_t offset, uint32_t bytes, RingRegions& regions) {
    if (!secondary_) return Result::kError;
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    // The flag is set only for a lock of the whole ring from its start, as when the stream clears
    // it on opening; a pass locks at most 65504 of the 65536 bytes and gets 0.
    const DWORD flags = offset == 0 && bytes == ringBytes_ ? DSBLOCK_ENTIREBUFFER : 0;
    const Result r = resultOf(
        secondary_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, flags));
    // On failure the caller's regions stay as they were, so they must not be written through
    // unless the result is kOk.
    if (r != Result::kOk) return r;
    regions.first = static_cast<uint8_t*>(first);
    regions.firstBytes = firstBytes;
    regions.second = static_cast<uint8_t*>(second);
    regions.secondBytes = second ? secondBytes : 0;
    return Result::kOk;
}

SoundDevice::Result DirectSoundDevice::unlock(const RingRegions& regions) {
    if (!secondary_) return Result::kError;
    return resultOf(
        secondary_->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes));
}

bool DirectSoundDevice::play() {
    return secondary_ && SUCCEEDED(secondary_->Play(0, 0, DSBPLAY_LOOPING));
}

SoundDevice::Result DirectSoundDevice::position(uint32_t& playCursor) {
    if (!secondary_) return Result::kError;
    DWORD play = 0;
    const Result r = resultOf(secondary_->GetCurrentPosition(&play, nullptr));
    // Stored only on success, because after a plain error the stream carries on with its previous
    // cursor.
    if (r == Result::kOk) playCursor = play;
    return r;
}

bool DirectSoundDevice::restore() {
    if (!secondary_ || FAILED(secondary_->Restore())) return false;
    // A restored buffer has stopped; it plays on from where its cursor is.
    DWORD status = 0;
    // A buffer that is still playing is left alone; only a stopped one is started again, with
    // looping requested anew.
    if (SUCCEEDED(secondary_->GetStatus(&status)) && !(status & DSBSTATUS_PLAYING))
        secondary_->Play(0, 0, DSBPLAY_LOOPING);
    return true;
}

void DirectSoundDevice::releaseRing() {
    if (secondary_) secondary_->Release();
    if (primary_) primary_->Release();
    // Cleared so that a second call, such as the destructor's after the stream has closed,
    // releases nothing twice.
    secondary_ = nullptr;
    primary_ = nullptr;
    ringBytes_ = 0;
}

void DirectSoundDevice::closeDevice() {
    if (device_) device_->Release();
    device_ = nullptr;
}

}  // namespace vantorelle
