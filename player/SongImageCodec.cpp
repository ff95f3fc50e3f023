/*
 * Converts event lists to the bytes of a song image and reads channel streams and single global
 * events back. Both event encoders obtain tick differences from deltas, write them with
 * putDeltaPlanes and append the value bytes behind them. decodeStream sums the differences up
 * again, whereas decodeGlobalEvent leaves that to its caller. No state is kept between calls.
 */
#include "player/SongImageCodec.h"

namespace vantorelle {

namespace {

// Delta times of events at absolute ticks; false at the first that does not fit.
template <class Event>
bool deltas(const std::vector<Event>& events, std::vector<uint32_t>& out, size_t* badEvent) {
    out.resize(events.size());
    uint32_t previous = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const uint32_t tick = events[i].tick;
        // The first test keeps the subtraction from wrapping. Equal ticks are allowed: 100, 100,
        // 356 become 100, 0, 256.
        if (tick < previous || tick - previous > SongImageCodec::kMaxDelta) {
            if (badEvent) *badEvent = i;
            return false;
        }
        out[i] = tick - previous;
        previous = tick;
    }
    return true;
}

// Writes the low bytes of all deltas, then the middle, then the high ones: 1 and 0x203 give 01 03,
// 00 02, 00 00. Bits above 24 would be lost, so the values must have passed deltas.
void putDeltaPlanes(const std::vector<uint32_t>& d, std::vector<uint8_t>& out) {
    for (int plane = 0; plane < SongImageCodec::kDeltaBytes; ++plane)
        for (uint32_t v : d) out.push_back(uint8_t(v >> (8 * plane)));
}

}  // namespace

bool SongImageCodec::encodeStream(const std::vector<StreamEvent>& events, int recordSize,
                                  std::vector<uint8_t>& out, size_t* badEvent) {
    std::vector<uint32_t> d;
    // A bad tick ends the call before anything is appended, so out stays unchanged.
    if (!deltas(events, d, badEvent)) return false;
    putDeltaPlanes(d, out);
    for (int k = 0; k < recordSize - kDeltaBytes; ++k) {
        uint8_t running = 0;
        for (const StreamEvent& e : events) {
            const uint8_t value = k == 0 ? e.value1 : e.value2;
            // Differences wrap modulo 256: values 60, 64, 62 are stored as 60, 4, 254.
            out.push_back(uint8_t(value - running));
            running = value;
        }
    }
    return true;
}

bool SongImageCodec::decodeStream(const uint8_t* data, uint32_t count, int recordSize,
                                  std::vector<StreamEvent>& events, size_t* badEvent) {
    uint32_t tick = 0;
    // There is room for two value planes, so recordSize must not exceed 5. With 4, the second
    // entry stays 0 and so does value2.
    uint8_t running[2] = {0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = data + i;
        const uint32_t delta = recordDelta(record, count);
        if (uint64_t(tick) + delta > 0xFFFFFFFFull) {
            if (badEvent) *badEvent = i;
            return false;
        }
        tick += delta;
        for (int k = 0; k < recordSize - kDeltaBytes; ++k)
            running[k] = uint8_t(running[k] + recordValueDelta(record, count, k));
        // Events are appended as they are decoded, so those before a bad one remain in the list
        // after a failure.
        events.push_back(StreamEvent{tick, running[0], running[1]});
    }
    return true;
}

bool SongImageCodec::encodeGlobalEvents(const std::vector<GlobalEvent>& events,
                                        std::vector<uint8_t>& out, size_t* badEvent) {
    std::vector<uint32_t> d;
    if (!deltas(events, d, badEvent)) return false;
    putDeltaPlanes(d, out);
    // Each tempo stays together as a four-byte word instead of being split into planes.
    for (const GlobalEvent& e : events) encodeU32(out, e.microsPerQuarter);
    for (const GlobalEvent& e : events) out.push_back(e.numerator);
    for (const GlobalEvent& e : events) out.push_back(e.denominator);
    for (const GlobalEvent& e : events) out.push_back(e.extra);
    return true;
}

GlobalEvent SongImageCodec::decodeGlobalEvent(const uint8_t* base, uint32_t count, uint32_t index) {
    // Widened so that 9 * g cannot wrap at 32 bits where size_t is 64 bits. For count 2 and index
    // 1 the tempo is at 10 and the last three bytes at 15, 17 and 19.
    const size_t g = count;
    GlobalEvent e;
    e.tick = globalDelta(base, count, index);
    e.microsPerQuarter = decodeU32(base + 3 * g + 4 * size_t(index));
    e.numerator = base[7 * g + index];
    e.denominator = base[8 * g + index];
    e.extra = base[9 * g + index];
    return e;
}

std::vector<uint8_t> SongImageCodec::encodeSpeechBlock(const std::vector<std::string>& texts) {
    std::vector<uint8_t> block;
    const uint32_t t = uint32_t(texts.size());
    encodeU32(block, t);
    // The first text follows the count and the table. Texts of 2 and 1 bytes get offsets 12 and
    // 15.
    uint32_t offset = 4 + 4 * t;
    for (const std::string& text : texts) {
        encodeU32(block, offset);
        offset += uint32_t(text.size() + 1);
    }
    for (const std::string& text : texts) {
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    return block;
}

std::vector<uint8_t> SongImageCodec::encodePlayerBlock(const std::string& title,
                                                       const std::string& address,
                                                       const std::string& waveFile) {
    std::vector<uint8_t> block(kPlayerTag, kPlayerTag + sizeof kPlayerTag);
    // kPlayerTexts adds one terminating zero per text: lengths 4, 1 and 5 give 13.
    encodeU32(block, uint32_t(title.size() + address.size() + waveFile.size() + kPlayerTexts));
    for (const std::string* text : {&title, &address, &waveFile}) {
        block.insert(block.end(), text->begin(), text->end());
        block.push_back(0);
    }
    return block;
}

}  // namespace vantorelle
