#pragma once
// The song image's byte coding in one place, as matching encode/decode pairs: little-endian
// counts, plane-coded event streams (n records of r bytes stored as r planes of n bytes), the
// global event stream and the speech block. The parser, the sequencer's cursors, the image
// writer and the song compiler's dump all go through these.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorelle {

// One channel event at an absolute tick with its absolute value bytes (value2 only for notes and
// pitch bends).
struct StreamEvent {
    uint32_t tick;
    uint8_t value1;
    uint8_t value2 = 0;
};

// One global event at an absolute tick: tempo in microseconds per quarter note and the time
// signature bytes, which are carried but do not affect timing.
struct GlobalEvent {
    uint32_t tick;
    uint32_t microsPerQuarter;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t extra = 8;
};

struct SongImageCodec {
    static constexpr uint32_t kMaxDelta = 0xFFFFFF;  // delta times are 24 bits
    static constexpr int kDeltaBytes = 3;            // planes 0..2 of every record
    static constexpr int kGlobalEventSize = 10;      // 3 delta planes, tempo word, 3 bytes

    static uint32_t decodeU32(const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static void encodeU32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }

    // Reading one record of a plane-coded stream of `count` records in place; `record` points to
    // the record's byte in plane 0.
    static uint32_t recordDelta(const uint8_t* record, uint32_t count) {
        return uint32_t(record[0]) | uint32_t(record[count]) << 8 |
               uint32_t(record[2 * count]) << 16;
    }
    // Value delta k (0 or 1) of the record: plane 3 + k.
    static uint8_t recordValueDelta(const uint8_t* record, uint32_t count, int k) {
        return record[(kDeltaBytes + k) * size_t(count)];
    }

    // A whole channel stream with records of recordSize bytes (4 or 5): delta times from the
    // previous event (the first from tick 0), value bytes as deltas modulo 256 from the previous
    // value (the first from 0). Encoding fails at the first event whose tick goes backwards or
    // lies more than kMaxDelta ticks after its predecessor; *badEvent names it.
    static bool encodeStream(const std::vector<StreamEvent>& events, int recordSize,
                             std::vector<uint8_t>& out, size_t* badEvent = nullptr);
    // Decoding fails when the ticks pass 2^32 - 1; *badEvent names the event.
    static bool decodeStream(const uint8_t* data, uint32_t count, int recordSize,
                             std::vector<StreamEvent>& events, size_t* badEvent = nullptr);

    // The global stream of `count` events at base: planes 0..2 the delta time, then the tempo
    // words (event i at 3 * count + 4 * i), then one plane each of numerator, denominator and
    // the further byte. decodeGlobalEvent returns the event's delta time in its tick field.
    static bool encodeGlobalEvents(const std::vector<GlobalEvent>& events,
                                   std::vector<uint8_t>& out, size_t* badEvent = nullptr);
    static GlobalEvent decodeGlobalEvent(const uint8_t* base, uint32_t count, uint32_t index);
    static uint32_t globalDelta(const uint8_t* base, uint32_t count, uint32_t index) {
        return recordDelta(base + index, count);
    }

    // The speech block without its size field: text count, one offset per text counted from the
    // block's first byte, then the NUL-terminated texts.
    static std::vector<uint8_t> encodeSpeechBlock(const std::vector<std::string>& texts);
    // The player block, after the speech block: the tag "PLYR", the byte count of what follows,
    // then the window title, the address label and the Render Wave file name, each ended by a
    // NUL. Images without it end at the speech block, and readers that do not know it stop
    // there.
    static constexpr char kPlayerTag[4] = {'P', 'L', 'Y', 'R'};
    static constexpr size_t kPlayerTexts = 3;
    static std::vector<uint8_t> encodePlayerBlock(const std::string& title,
                                                  const std::string& address,
                                                  const std::string& waveFile);

    static uint32_t speechTextCount(const uint8_t* block) { return decodeU32(block); }
    static uint32_t speechTextOffset(const uint8_t* block, uint32_t index) {
        return decodeU32(block + 4 + 4 * size_t(index));
    }
};

}  // namespace vantorelle
