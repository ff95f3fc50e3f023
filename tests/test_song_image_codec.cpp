// The image coding's encode/decode pairs give back what they were given, and the planes lie
// where the format puts them.
#include <gtest/gtest.h>

#include "player/SongImageCodec.h"

using namespace vantorelle;

namespace {

// Compares value2 for 5-byte records only. A 4-byte record has no room for a second value, so
// whatever decoding leaves there doesn't count as a difference.
bool same(const std::vector<StreamEvent>& a, const std::vector<StreamEvent>& b, int recordSize) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].tick != b[i].tick || a[i].value1 != b[i].value1 ||
            (recordSize == 5 && a[i].value2 != b[i].value2))
            return false;
    return true;
}

}  // namespace

TEST(SongImageCodec, StreamsRoundTrip) {
    struct Case {
        const char* what;
        int recordSize;
        std::vector<StreamEvent> events;
    };
    // Ticks here are absolute and the stream stores differences. In "largest gap" the second tick
    // needs 25 bits, yet its delta is still 0xFFFFFF and fits. In "values wrap down" the step from
    // 3 to 2 is stored as 255 and from 127 to 0 as 129.
    const Case cases[] = {
        {"empty", 4, {}},
        {"one controller at tick 0", 4, {{0, 64}}},
        {"chord and release", 5, {{0, 60, 100}, {0, 64, 90}, {96, 60, 0}, {96, 64, 0}}},
        {"values wrap down", 5, {{10, 3, 127}, {20, 2, 0}, {30, 0, 1}}},
        {"largest gap", 4, {{0xFFFFFF, 1}, {0xFFFFFF * 2, 2}}},
        {"late first event", 4, {{0x123456, 7}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(SongImageCodec::encodeStream(c.events, c.recordSize, bytes)) << c.what;
        // The encoding is records only, with no count of its own, so decodeStream has to be told
        // how many there are.
        EXPECT_EQ(bytes.size(), c.events.size() * c.recordSize) << c.what;
        std::vector<StreamEvent> back;
        ASSERT_TRUE(SongImageCodec::decodeStream(bytes.data(), uint32_t(c.events.size()),
                                                 c.recordSize, back))
            << c.what;
        EXPECT_TRUE(same(back, c.events, c.recordSize)) << c.what;
    }
}

TEST(SongImageCodec, StreamPlanesAndValueDeltas) {
    // Two notes: deltas 0x010203 and 1, values (3, 255) then (2, 0).
    const std::vector<StreamEvent> events = {{0x010203, 3, 255}, {0x010204, 2, 0}};
    std::vector<uint8_t> b;
    ASSERT_TRUE(SongImageCodec::encodeStream(events, 5, b));
    // With two records, each plane is two bytes: low, middle and high delta bytes, then value1 and
    // value2 deltas. The first record's values are deltas from 0, and the second value2 goes from
    // 255 to 0, which is 1 modulo 256.
    EXPECT_EQ(b, (std::vector<uint8_t>{0x03, 1, 0x02, 0, 0x01, 0, 3, 255, 255, 1}));
    // The accessors take a pointer to the record's byte in the first plane and use the record
    // count as the stride. For record 0 the bytes at 0, 2 and 4 combine to 0x010203.
    EXPECT_EQ(SongImageCodec::recordDelta(b.data(), 2), 0x010203u);
    EXPECT_EQ(SongImageCodec::recordDelta(b.data() + 1, 2), 1u);
    // Value planes follow the three delta planes, so value 0 of record 1 is byte 1 + 3 x 2 = 7,
    // and value 1 is byte 9.
    EXPECT_EQ(SongImageCodec::recordValueDelta(b.data() + 1, 2, 0), 255);
    EXPECT_EQ(SongImageCodec::recordValueDelta(b.data() + 1, 2, 1), 1);
}

TEST(SongImageCodec, EncodingRefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        std::vector<StreamEvent> events;
        size_t bad;
    };
    // The last column is the index of the first record that can't be stored. A first event counts
    // its gap from tick 0, so 0x1000000 fails there at index 0.
    const Case cases[] = {
        {"backwards", {{10, 1}, {5, 1}}, 1},
        {"gap past 24 bits", {{0, 1}, {0x1000000, 1}}, 1},
        {"first event past 24 bits", {{0x1000000, 1}}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        // 99 matches no expected index, so a refusal that fails to report its record is caught.
        size_t bad = 99;
        EXPECT_FALSE(SongImageCodec::encodeStream(c.events, 4, bytes, &bad)) << c.what;
        EXPECT_EQ(bad, c.bad) << c.what;
    }
    // Decoding: 256 records of the largest delta pass 2^32 ticks at record 256.
    const uint32_t n = 257;
    std::vector<uint8_t> planes(4 * n, 0);
    // Fills the three delta planes and leaves the value plane at zero. Records 0 to 255 add up to
    // 256 x 0xFFFFFF = 0xFFFFFF00, which still fits in 32 bits; record 256 overflows it.
    for (uint32_t i = 0; i < n; ++i) planes[i] = planes[n + i] = planes[2 * n + i] = 0xFF;
    std::vector<StreamEvent> events;
    size_t bad = 0;
    EXPECT_FALSE(SongImageCodec::decodeStream(planes.data(), n, 4, events, &bad));
    EXPECT_EQ(bad, 256u);
}

TEST(SongImageCodec, GlobalEventsRoundTrip) {
    // The repeated tick 96 gives a delta of 0, and the last tempo uses the full 32 bits.
    const std::vector<GlobalEvent> events = {
        {0, 451128, 4, 4, 8}, {96, 500000, 3, 8, 24}, {96, 0xFFFFFFFFu, 7, 16, 0}};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(SongImageCodec::encodeGlobalEvents(events, bytes));
    ASSERT_EQ(bytes.size(), events.size() * SongImageCodec::kGlobalEventSize);
    const uint32_t g = uint32_t(events.size());
    uint32_t tick = 0;
    for (uint32_t i = 0; i < g; ++i) {
        const GlobalEvent e = SongImageCodec::decodeGlobalEvent(bytes.data(), g, i);
        // A decoded event's tick is the delta to the one before, so the absolute tick is summed
        // here: 0, 96, 96. Decoding out of order would break this sum.
        tick += e.tick;
        EXPECT_EQ(tick, events[i].tick) << i;
        EXPECT_EQ(e.microsPerQuarter, events[i].microsPerQuarter) << i;
        EXPECT_EQ(e.numerator, events[i].numerator) << i;
        EXPECT_EQ(e.denominator, events[i].denominator) << i;
        EXPECT_EQ(e.extra, events[i].extra) << i;
    }
    // The tempo words are whole little-endian values after the three delta planes.
    EXPECT_EQ(SongImageCodec::decodeU32(bytes.data() + 3 * g + 4), 500000u);
}

TEST(SongImageCodec, SpeechBlockRoundTrip) {
    for (const std::vector<std::string>& texts :
         std::vector<std::vector<std::string>>{{}, {" "}, {"hehlow", "", "wurld_!"}}) {
        // The empty string between two others checks that it gets a zero of its own; without one,
        // its offset would read the following text.
        const std::vector<uint8_t> block = SongImageCodec::encodeSpeechBlock(texts);
        ASSERT_EQ(SongImageCodec::speechTextCount(block.data()), texts.size());
        for (uint32_t i = 0; i < texts.size(); ++i) {
            const uint32_t at = SongImageCodec::speechTextOffset(block.data(), i);
            // Asserted before the string is built, because that reads from the offset until it
            // meets a zero.
            ASSERT_LT(at, block.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + at)), texts[i]);
        }
    }
}

TEST(SongImageCodec, CountsRoundTrip) {
    for (uint32_t v : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> b;
        // encodeU32 appends, so the vector starts empty for each value.
        SongImageCodec::encodeU32(b, v);
        ASSERT_EQ(b.size(), 4u);
        EXPECT_EQ(b[0], uint8_t(v));  // little-endian
        EXPECT_EQ(SongImageCodec::decodeU32(b.data()), v);
    }
}
