#pragma once
#include <atomic>
#include <cstdint>

#include "output/SoundDevice.h"
#include "output/StreamPlatform.h"

namespace vantorelle {

// Must write exactly `frames` interleaved stereo float frames, full scale +-1.0, into `buffer`.
// `frames` is a multiple of 8 and at most 16376.
using FillCallback = void (*)(void* context, float* buffer, uint32_t frames);

// Plays an endless stereo stream: a 65536-byte looping ring of 16-bit stereo PCM at 44100 Hz,
// kept filled by a worker thread that wakes at least every 21 ms, asks the fill callback for the
// frames played since its last pass and writes them, converted, just behind the play cursor.
// The audio reaches the speaker about one ring length (0.37 s) after it was rendered.
// One instance per program, in static storage.
struct SoundStream {
    static constexpr uint32_t kRingBytes = 65536;
    static constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo
    static constexpr uint32_t kCellBytes = 32;  // the write position stays on this grid (8 frames)
    static constexpr uint32_t kMixFrames = 16384;
    static constexpr int kWakeIntervalMs = 21;
    static constexpr float kFullScale = 32768.0f;
    static constexpr int32_t kClampLimit = 32600;  // keeps full-scale peaks off the rails
    static constexpr PcmFormat kFormat{2, 44100, 176400, 4, 16};

    SoundDevice* device = nullptr;
    bool deviceOpen = false;
    bool ringCreated = false;
    FillCallback fill = nullptr;
    void* context = nullptr;
    // Written by the interface thread, read once per pass by the worker.
    std::atomic<float> outputScale{0.0f};
    // The worker ends when the low byte is non-zero.
    std::atomic<uint32_t> stopRequest{0};
    StreamThread worker;
    RingRegions regions;
    uint32_t playCursor = 0;
    // The ring is written up to here: the aligned play cursor of the last pass.
    uint32_t writePosition = 0;
    // Auto-reset wake-up for the worker; it also wakes by itself every 21 ms.
    WakeEvent wakeEvent;
    // Held by the worker from its position read to its unlock.
    FillLock fillLock;
    PcmFormat format{};
    float mixBuffer[2 * kMixFrames];

    // Opens the default sound device; `window` is the interface window (on Windows the sound
    // device's cooperative level is set for it).
    bool open(FillCallback callback, void* callbackContext, void* window);
    // Opens on the given device. Without `startWorker` no thread runs and the caller drives the
    // stream with pass().
    bool open(FillCallback callback, void* callbackContext, SoundDevice& soundDevice,
              bool startWorker = true);
    // Stops the worker, waiting for a pass in progress however long it takes, then releases
    // the ring and the device.
    void close();
    void setVolume(float volume) {
        outputScale.store(volume * kFullScale, std::memory_order_relaxed);
    }
    void lockFill() { fillLock.lock(); }
    void unlockFill() { fillLock.unlock(); }
    // Wakes the worker for a pass now.
    void wake();

    // One worker pass: renders the frames played since the last pass into the ring.
    void pass();
    // One sample of the ring: sample * scale rounded to nearest (ties to even), clamped.
    static int16_t convertSample(float sample, float scale);

  private:
    void runWorker();
};

// The platform's default sound device (output/SdlSoundDevice.cpp, on Windows
// output/win/DirectSoundDevice.cpp). `window` is the interface window or null.
SoundDevice& defaultSoundDevice(void* window);

}  // namespace vantorelle
