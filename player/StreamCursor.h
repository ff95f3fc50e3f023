#pragma once
#include <cstdint>

#include "player/SongImage.h"
#include "player/SongImageCodec.h"

namespace vantorelle {

// Reading position in one plane-coded stream.
struct StreamCursor {
    const uint8_t* position;  // current record's byte in plane 0
    uint32_t consumed;
    uint32_t nextTime;  // absolute tick of the record at position; valid while consumed < count
    uint8_t values[2];  // running value bytes

    bool pending(const EventStream& s) const { return consumed < s.count; }
    uint32_t delta(const EventStream& s) const {
        return SongImageCodec::recordDelta(position, s.count);
    }
    // Accumulates the record's value bytes (modulo 256).
    void accumulate(const EventStream& s, int valueBytes) {
        for (int k = 0; k < valueBytes; ++k)
            values[k] = uint8_t(values[k] + SongImageCodec::recordValueDelta(position, s.count, k));
    }
    void rewind(const EventStream& s) {
        position = s.data;
        consumed = 0;
        values[0] = values[1] = 0;
        nextTime = s.count ? delta(s) : 0;
    }
    void advance(const EventStream& s, uint32_t now) {
        ++consumed;
        ++position;
        if (consumed < s.count) nextTime = now + delta(s);
    }
};

}  // namespace vantorelle
