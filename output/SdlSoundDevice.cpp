/*
 * Plays a ring held in ordinary memory through SDL2: the stream writes straight into it, while
 * SDL's callback copies out of it in a loop and publishes how far it got. The two sides share the
 * ring bytes and two atomics, one bumped after a write, the other holding the play cursor.
 * openDevice comes first, then createRing, then play; releaseRing and closeDevice undo them.
 */
#include "output/SdlSoundDevice.h"

#include <cstring>

#include "output/SoundStream.h"

namespace vantorelle {

SoundDevice& defaultSoundDevice(void*) {
    static SdlSoundDevice device;
    return device;
}

bool SdlSoundDevice::openDevice() {
    // Only the audio subsystem: no event loop, no signal handlers of SDL's own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystemStarted_ = true;
    return true;
}

bool SdlSoundDevice::openAudio() {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format_.framesPerSecond);
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format_.channels);
    want.samples = kCallbackFrames;
    want.callback = &SdlSoundDevice::playRing;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return device_ != 0;
}

bool SdlSoundDevice::createRing(uint32_t bytes, const PcmFormat& format) {
    // The size must be a power of two because the callback wraps its cursor with size - 1 as a
    // mask: 65536 & 65535 is 0 and passes, 48000 & 47999 is not and is refused.
    if (bytes == 0 || bytes > kMaxRingBytes || (bytes & (bytes - 1)) != 0) return false;
    if (format.channels != 2 || format.bitsPerSample != 16) return false;
    ringBytes_ = bytes;
    format_ = format;
    std::memset(ring_, 0, sizeof ring_);
    cursor_.store(0, std::memory_order_relaxed);
    if (!openAudio()) {
        ringBytes_ = 0;
        return false;
    }
    return true;
}

SoundDevice::Result SdlSoundDevice::lock(uint32_t offset, uint32_t bytes, RingRegions& regions) {
    if (ringBytes_ == 0 || offset >= ringBytes_ || bytes > ringBytes_) return Result::kError;
    // A range past the end is split: in a ring of 65536 bytes, offset 65504 with 96 bytes gives 32
    // bytes there and 64 from the start.
    const uint32_t tail = ringBytes_ - offset;
    regions.first = ring_ + offset;
    regions.firstBytes = bytes < tail ? bytes : tail;
    regions.second = bytes > tail ? ring_ : nullptr;
    regions.secondBytes = bytes > tail ? bytes - tail : 0;
    return Result::kOk;
}

SoundDevice::Result SdlSoundDevice::unlock(const RingRegions&) {
    written_.fetch_add(1, std::memory_order_release);
    return Result::kOk;
}

bool SdlSoundDevice::play() {
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
    return true;
}

SoundDevice::Result SdlSoundDevice::position(uint32_t& playCursor) {
    if (device_ == 0 || SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED)
        return Result::kLost;
    playCursor = cursor_.load(std::memory_order_acquire);
    return Result::kOk;
}

bool SdlSoundDevice::restore() {
    const auto now = std::chrono::steady_clock::now();
    // The wait applies only while no device is open, so a fresh loss is answered at once and only
    // repeated failures are spaced out.
    if (device_ == 0 && now - lastReopen_ < kReopenInterval) return false;
    lastReopen_ = now;
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (!openAudio()) return false;
    // SDL opens devices paused, so a ring that was playing must be started again; cursor_ is
    // untouched and playback resumes there.
    if (playing_) SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlSoundDevice::releaseRing() {
    // Closed before ringBytes_ is cleared, because the callback takes its wrap from that size.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    ringBytes_ = 0;
    playing_ = false;
}

void SdlSoundDevice::closeDevice() {
    if (subsystemStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted_ = false;
}

void SDLCALL SdlSoundDevice::playRing(void* self, Uint8* stream, int length) {
    auto* d = static_cast<SdlSoundDevice*>(self);
    d->written_.load(std::memory_order_acquire);
    const uint32_t size = d->ringBytes_;
    uint32_t c = d->cursor_.load(std::memory_order_relaxed);
    auto remaining = static_cast<uint32_t>(length);
    while (remaining > 0) {
        // With 65536 bytes in the ring and the cursor at 64512, a request for 2048 copies 1024 up
        // to the end, then 1024 from the start, and leaves the cursor at 1024.
        const uint32_t n = remaining < size - c ? remaining : size - c;
        std::memcpy(stream, d->ring_ + c, n);
        stream += n;
        remaining -= n;
        c = (c + n) & (size - 1);
    }
    d->cursor_.store(c, std::memory_order_release);
}

}  // namespace vantorelle
