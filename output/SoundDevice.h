#pragma once
#include <cstdint>

namespace vantorelle {

// The two regions of the ring that one lock hands out; the second is null unless the locked
// range runs past the end of the ring.
struct RingRegions {
    uint8_t* first = nullptr;
    uint32_t firstBytes = 0;
    uint8_t* second = nullptr;
    uint32_t secondBytes = 0;
};

// The PCM format of the ring.
struct PcmFormat {
    uint16_t channels;
    uint32_t framesPerSecond;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;  // bytes per frame
    uint16_t bitsPerSample;
};

// What the stream needs of a sound device: a looping ring of 16-bit stereo PCM that plays from
// offset 0 once started, a play cursor in bytes, and locked regions of it to write into.
// Every call but the constructor and the destructor comes from one thread at a time: open and
// close from the thread that opens the stream, the streaming calls from its worker.
class SoundDevice {
  public:
    enum class Result {
        kOk,
        kLost,   // the device went away; restore() brings it (or the default one) back
        kError,  // any other failure
    };

    virtual ~SoundDevice() = default;

    // Opens the default output device. False when there is none.
    virtual bool openDevice() = 0;
    // Creates the ring of `bytes` bytes in `format`, silent until written.
    virtual bool createRing(uint32_t bytes, const PcmFormat& format) = 0;
    virtual Result lock(uint32_t offset, uint32_t bytes, RingRegions& regions) = 0;
    virtual Result unlock(const RingRegions& regions) = 0;
    // Starts the ring playing in a loop from offset 0.
    virtual bool play() = 0;
    // The byte offset in the ring that is being played; left unchanged unless kOk.
    virtual Result position(uint32_t& playCursor) = 0;
    // Brings a lost ring back, playing on; false while no device can be had.
    virtual bool restore() = 0;
    virtual void releaseRing() = 0;
    virtual void closeDevice() = 0;
};

}  // namespace vantorelle
