#pragma once
#include <cstdint>

#include "synth/EventBytes.h"

namespace vantorelle {

// One sequencer step's channel messages, with running status inside the buffer, ended by
// kEventBufferEnd.
struct EventBuffer {
    static constexpr uint32_t kCapacity = 4096;

    uint8_t bytes[kCapacity];
    uint32_t size;
    uint8_t status;  // last status written; 0 = none yet

    void clear() {
        size = 0;
        status = 0;
    }
    // Whether a message with dataBytes data bytes still fits with the end marker behind it.
    bool hasRoom(int dataBytes) const { return size + 1 + dataBytes + 1 <= kCapacity; }
    void put(uint8_t messageStatus, uint8_t d1) {
        putStatus(messageStatus);
        bytes[size++] = d1;
    }
    void put(uint8_t messageStatus, uint8_t d1, uint8_t d2) {
        putStatus(messageStatus);
        bytes[size++] = d1;
        bytes[size++] = d2;
    }
    void finish() { bytes[size++] = kEventBufferEnd; }

  private:
    void putStatus(uint8_t s) {
        if (s != status) {
            bytes[size++] = s;
            status = s;
        }
    }
};

}  // namespace vantorelle
