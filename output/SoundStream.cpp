#include "output/SoundStream.h"

#include <cstring>

#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"

namespace vantorelle {

bool SoundStream::open(FillCallback callback, void* callbackContext, void* window) {
    return open(callback, callbackContext, defaultSoundDevice(window));
}

bool SoundStream::open(FillCallback callback, void* callbackContext, SoundDevice& soundDevice,
                       bool startWorker) {
    close();
    fill = callback;
    context = callbackContext;
    outputScale.store(0.0f, std::memory_order_relaxed);
    stopRequest.store(0, std::memory_order_relaxed);
    regions = RingRegions{};
    playCursor = 0;
    writePosition = 0;
    format = PcmFormat{};
    std::memset(mixBuffer, 0, sizeof mixBuffer);

    auto fail = [this] {
        close();
        return false;
    };
    device = &soundDevice;
    if (!device->openDevice()) return fail();
    deviceOpen = true;
    if (!device->createRing(kRingBytes, kFormat)) return fail();
    ringCreated = true;
    format = kFormat;

    RingRegions whole;
    if (device->lock(0, kRingBytes, whole) != SoundDevice::Result::kOk) return fail();
    if (whole.first) std::memset(whole.first, 0, whole.firstBytes);
    if (whole.second) std::memset(whole.second, 0, whole.secondBytes);
    if (device->unlock(whole) != SoundDevice::Result::kOk) return fail();

    if (!device->play()) return fail();
    outputScale.store(kFullScale, std::memory_order_relaxed);
    if (startWorker) {
        if (!wakeEvent.valid()) return fail();
        auto run = [](void* self) { static_cast<SoundStream*>(self)->runWorker(); };
        if (!worker.start(run, this)) return fail();
    }
    return true;
}

void SoundStream::close() {
    stopRequest.fetch_add(1, std::memory_order_relaxed);
    // The ring and the device are never released under a running pass, however long it takes.
    worker.join();
    if (ringCreated) device->releaseRing();
    if (deviceOpen) device->closeDevice();
    ringCreated = false;
    deviceOpen = false;
    device = nullptr;
}

void SoundStream::wake() {
    wakeEvent.signal();
}

void SoundStream::runWorker() {
    while ((stopRequest.load(std::memory_order_relaxed) & 0xFFu) == 0) {
        wakeEvent.wait(kWakeIntervalMs);
        pass();
    }
}

int16_t SoundStream::convertSample(float sample, float scale) {
    const float x = sample * scale;
    // Clamped before converting: beyond the int32 range the conversion would give 0x80000000,
    // which would come out at negative full scale. NaN becomes silence.
    constexpr float kLimit = static_cast<float>(kClampLimit);
    if (x >= kLimit) return kClampLimit;
    if (x <= -kLimit) return -kClampLimit;
    if (x != x) return 0;
    return static_cast<int16_t>(toInt32(x));
}

void SoundStream::pass() {
    using Result = SoundDevice::Result;
    FpuGuard guard;  // the conversion rounds to nearest, ties to even
    regions = RingRegions{};
    struct Held {
        FillLock& lock;
        explicit Held(FillLock& l) : lock(l) { lock.lock(); }
        ~Held() { lock.unlock(); }
    } fillGuard(fillLock);

    uint32_t bytes = 0;
    Result locked;
    for (;;) {
        Result read = device->position(playCursor);
        // A device that cannot be brought back ends the pass; the next one tries again.
        while (read == Result::kLost) {
            if (!device->restore()) return;
            read = device->position(playCursor);
        }
        // After another read error playCursor keeps its last value.
        const uint32_t aligned = playCursor & ~(kCellBytes - 1) & (kRingBytes - 1);
        bytes = (aligned - writePosition) & (kRingBytes - 1);
        if (bytes == 0) return;
        const uint32_t offset = writePosition;
        // Moved before the lock, so that a lost lock does not retry the same region: that region
        // keeps its old contents until the ring comes back to it.
        writePosition = aligned;
        locked = device->lock(offset, bytes, regions);
        if (locked != Result::kLost) break;
        regions = RingRegions{};
        if (!device->restore()) return;
    }
    if (locked != Result::kOk) regions = RingRegions{};

    // The fill runs even when the lock failed, so the stream keeps time; those frames are lost.
    fill(context, mixBuffer, bytes / kFrameBytes);

    const float scale = outputScale.load(std::memory_order_relaxed);
    const float* in = mixBuffer;
    auto convertInto = [&](uint8_t* region, uint32_t regionBytes) {
        int16_t* out = reinterpret_cast<int16_t*>(region);
        const uint32_t samples = regionBytes / 2;
        for (uint32_t i = 0; i < samples; ++i) out[i] = convertSample(in[i], scale);
        in += samples;
    };
    if (regions.first) convertInto(regions.first, regions.firstBytes);
    if (regions.second) convertInto(regions.second, regions.secondBytes);
    if (locked == Result::kOk) device->unlock(regions);
}

}  // namespace vantorelle
