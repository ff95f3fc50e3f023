// Parsing of song images: layout, size limits, speech block and the bounded checks.
#include <gtest/gtest.h>

#include <cstring>

#include "player/SongImage.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

// Appends x low byte first, so 96 becomes the bytes 96, 0, 0, 0. The words that rawImage lays down
// go through here, which keeps them in the image's byte order on any host.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// An image with G = 0, sixteen empty channels and the three given blocks.
std::vector<uint8_t> rawImage(uint32_t globalsSize, uint32_t bankSize,
                              const std::vector<uint8_t>& speech) {
    std::vector<uint8_t> v;
    // The tick division comes first in a header of three words, 12 bytes together. With G = 0 no
    // global events follow, so the channels begin right after it.
    put32(v, 96);
    put32(v, 0);
    put32(v, 0);
    // A channel without notes is a single zero count, with no counts for its other streams, so
    // sixteen words describe sixteen channels.
    for (int i = 0; i < 16; ++i) put32(v, 0);
    put32(v, globalsSize);
    v.resize(v.size() + globalsSize);
    const std::vector<uint8_t> bank = SongImageWriter::buildPatchBank({neutralPatch()});
    put32(v, bankSize);
    // Kept as an offset, not a pointer, because the resize below may move the vector's storage.
    const size_t at = v.size();
    v.resize(v.size() + bankSize);
    // The smaller size bounds the copy. A bankSize below the built bank cuts it off, and a larger
    // one leaves zero bytes behind the real data.
    std::memcpy(v.data() + at, bank.data(), std::min<size_t>(bank.size(), bankSize));
    v.insert(v.end(), speech.begin(), speech.end());
    return v;
}

// Builds a size word followed by a block of that many bytes: the number of texts, one 32-bit
// offset per text, then the texts. Offsets count from the block's start, not from the size word,
// so with one text the first free offset is 4 + 4 = 8. The block must have room for the count and
// the offset table, since these are written without a check.
std::vector<uint8_t> speechBlock(uint32_t size,
                                 const std::vector<std::pair<uint32_t, std::string>>& texts) {
    std::vector<uint8_t> v;
    put32(v, size);
    // The filler is a non-zero letter, so a text lacking its terminator can't be ended by leftover
    // zeros.
    std::vector<uint8_t> block(size, 'x');
    const uint32_t t = uint32_t(texts.size());
    std::memcpy(block.data(), &t, 4);
    for (uint32_t i = 0; i < t; ++i) {
        std::memcpy(block.data() + 4 + 4 * i, &texts[i].first, 4);
        // A text is copied only if its terminating zero fits too. Otherwise just its offset is
        // stored, which is how the tests get offsets outside the block: {16, ""} in 16 bytes gives
        // 16 + 0 < 16, false.
        if (texts[i].first + texts[i].second.size() < size)
            std::memcpy(block.data() + texts[i].first, texts[i].second.c_str(),
                        texts[i].second.size() + 1);
    }
    v.insert(v.end(), block.begin(), block.end());
    return v;
}

// A size word of 0 with no block behind it.
std::vector<uint8_t> noSpeech() {
    return {0, 0, 0, 0};
}

}  // namespace

TEST(SongImage, BlockSizeLimits) {
    struct Case {
        uint32_t globals, bank;
        bool accepted;
    };
    // The first row sits exactly on both limits, 16384 and 1048576. The next two each pass one
    // limit by a single byte while the other size stays small, so a refusal can come from that
    // limit alone.
    const Case cases[] = {
        {16384, 1048576, true},
        {16385, 200, false},
        {23, 1048577, false},
        {0, 200, true},
    };
    for (const Case& c : cases) {
        const auto image = rawImage(c.globals, c.bank, noSpeech());
        // The parse without a length must reach the same verdict as the bounded one, so the size
        // limits can't live in the bounds checks alone.
        SongView trusted{}, bounded{};
        EXPECT_EQ(parseSongImage(image.data(), trusted), c.accepted) << c.globals << " " << c.bank;
        ParseError error;
        EXPECT_EQ(parseSongImage(image.data(), image.size(), bounded, &error), c.accepted)
            << c.globals << " " << c.bank << ": " << error.message;
    }
}

TEST(SongImage, SpeechBlockSizes) {
    // 8191 reads the block, 8192 skips it and leaves the default single space everywhere.
    for (uint32_t size : {8191u, 8192u}) {
        const auto image = rawImage(23, 200, speechBlock(size, {{8, "aa"}}));
        SongView view{};
        ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
        EXPECT_STREQ(view.speechTexts[0], size == 8191 ? "aa" : " ");
        for (int i = 1; i < kSpeechTextCount; ++i) EXPECT_STREQ(view.speechTexts[i], " ");
    }
    SongView view{};
    // Here the block is read, but its text count is 0, so the defaults must stay in place just as
    // for a skipped block.
    const auto empty = rawImage(23, 200, speechBlock(12, {}));
    ASSERT_TRUE(parseSongImage(empty.data(), empty.size(), view, nullptr));
    for (int i = 0; i < kSpeechTextCount; ++i) EXPECT_STREQ(view.speechTexts[i], " ");
}

TEST(SongImage, TrackLayout) {
    SongImageWriter w = simpleSong(96, 0);  // G = 0: tracks start at offset 12
    w.note(1, 10, 60, 100);
    w.controller(1, 3, 0, 5);
    const auto image = buildImage(w);
    SongView view{};
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
    EXPECT_EQ(view.globalEventCount, 0u);
    EXPECT_EQ(view.globalEvents, image.data() + 12);
    EXPECT_EQ(view.tracks[0].streams[kNoteStream].count, 0u);
    // Channel 1 is one 4-byte count; channel 2's note count follows at once.
    EXPECT_EQ(view.tracks[1].streams[kNoteStream].data, image.data() + 12 + 4 + 4);
    // Notes are followed by program, pitch bend and then the controllers. Data pointers stand just
    // past their own count, so an empty program stream puts pitch bend's data 4 bytes on, the size
    // of pitch bend's count.
    const EventStream& program = view.tracks[1].streams[kProgramStream];
    EXPECT_EQ(program.count, 0u);
    // A stream of count 0 takes exactly its count.
    EXPECT_EQ(view.tracks[1].streams[kPitchBendStream].data, program.data + 4);
    // Controller streams start at controller 1, so controller 3 is at index 2.
    EXPECT_EQ(view.tracks[1].streams[kFirstControllerStream + 2].count, 1u);
    // The divisor is the tick division times 10000: 96 x 10000 = 960000.
    EXPECT_EQ(view.tickDivisor, 960000u);
}

TEST(SongImage, BoundedParseNamesWhereTheImageIsCut) {
    SongImageWriter w = simpleSong();
    w.note(0, 0, 60, 100);
    w.note(0, 96, 60, 0);
    w.speechTexts = {"hehlow"};
    const auto image = buildImage(w);
    SongView view{};
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
    // Every cut point is rejected, never read past.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        // The copy holds exactly the bytes before the cut, so a read beyond it leaves the
        // allocation, where a memory checker can notice it. At cut 0 the data pointer may be null.
        std::vector<uint8_t> prefix(image.begin(), image.begin() + cut);
        ParseError error;
        SongView v{};
        EXPECT_FALSE(parseSongImage(prefix.data(), prefix.size(), v, &error)) << cut;
        // The offset may equal the cut, the place where the next byte was wanted, but can't lie
        // beyond it.
        EXPECT_LE(error.offset, cut);
        EXPECT_FALSE(error.message.empty());
    }
}

TEST(SongImage, SpeechTextsAreChecked) {
    struct Case {
        std::vector<uint8_t> block;
        const char* error;  // nullptr: accepted
    };
    // The 12-byte block ends with 'a', 'b', 0, 'x' at offsets 8 to 11. The four writes turn these
    // into "zabc", which removes the zero while the offset 8 stays valid.
    std::vector<uint8_t> unterminated = speechBlock(12, {{8, "ab"}});
    unterminated.back() = 'c';  // the text runs to the end of the block without a zero
    unterminated[unterminated.size() - 2] = 'b';
    unterminated[unterminated.size() - 3] = 'a';
    unterminated[unterminated.size() - 4] = 'z';
    // Offset 16 in a 16-byte block is the first position outside it, and 400 is far out. The
    // 6-byte block has a count of 0 and two spare bytes, which are accepted.
    const Case cases[] = {
        {speechBlock(16, {{8, "aa"}}), nullptr},
        {speechBlock(16, {{16, ""}}), "starts outside"},
        {speechBlock(16, {{400, ""}}), "starts outside"},
        {unterminated, "no terminating zero"},
        {speechBlock(6, {}), nullptr},
    };
    for (const Case& c : cases) {
        const auto image = rawImage(23, 200, c.block);
        SongView view{};
        ParseError error;
        const bool ok = parseSongImage(image.data(), image.size(), view, &error);
        EXPECT_EQ(ok, c.error == nullptr) << error.message;
        if (c.error) {
            EXPECT_NE(error.message.find(c.error), std::string::npos) << error.message;
        }
    }
}

TEST(SongImage, MoreThan256TextsKeepTheFirst256) {
    std::vector<std::pair<uint32_t, std::string>> texts;
    const uint32_t count = 300;
    // The texts start behind the count and 300 offsets, at 4 + 1200 = 1204. Two bytes per text
    // bring the block to 1804, well under the size at which it would be skipped.
    const uint32_t base = 4 + 4 * count;
    for (uint32_t i = 0; i < count; ++i)
        texts.push_back({base + 2 * i, std::string(1, char('a' + i % 26))});
    const auto image = rawImage(23, 200, speechBlock(base + 2 * count, texts));
    SongView view{};
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
    // Text 255 is the last one kept. Its letter is 255 % 26 = 21 steps after 'a', which is 'v'.
    EXPECT_STREQ(view.speechTexts[255], std::string(1, char('a' + 255 % 26)).c_str());
    SongView trusted{};
    ASSERT_TRUE(parseSongImage(image.data(), trusted));
    EXPECT_STREQ(trusted.speechTexts[0], "a");
}

TEST(SongImage, PatchBankMustHoldWholeRecords) {
    // The bank's first record is cut: the bounded parse refuses, naming the patch.
    SongImageWriter w = simpleSong();
    // Dropping one byte leaves the start of the record in place, so the refusal depends on
    // checking the record's full length.
    w.patchBank.resize(w.patchBank.size() - 1);
    w.note(0, 0, 60, 1);
    const auto image = buildImage(w);
    SongView view{};
    ParseError error;
    EXPECT_FALSE(parseSongImage(image.data(), image.size(), view, &error));
    EXPECT_NE(error.message.find("patch 0"), std::string::npos) << error.message;
}

TEST(SongImage, TickDivisionsTheTimingCannotDivideByAreRefused) {
    // 0, and values whose 32-bit product with 10000 wraps (2^28 wraps to exactly 0).
    for (uint32_t tpq : {0u, 429497u, 1u << 28}) {
        // 429497 x 10000 is 4294970000, which wraps to 2704: not zero, yet wrong as a divisor. A
        // check for zero alone would let it through.
        const auto image = buildImage(simpleSong(tpq));
        SongView view{};
        ParseError error;
        EXPECT_FALSE(parseSongImage(image.data(), view)) << tpq;
        EXPECT_FALSE(parseSongImage(image.data(), image.size(), view, &error)) << tpq;
        // The tick division is the image's first word, hence offset 0.
        EXPECT_EQ(error.offset, 0u);
    }
    // 429496 x 10000 is 4294960000, the largest such product below 2^32.
    const auto largest = buildImage(simpleSong(429496));
    SongView view{};
    EXPECT_TRUE(parseSongImage(largest.data(), largest.size(), view, nullptr));
}
