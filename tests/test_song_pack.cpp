// Packed song images, the trailer of a song appended to a player program, and the image's
// player block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongImage.h"
#include "player/SongImageCodec.h"
#include "player/SongPack.h"
#include "player/SongPackWriter.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;

namespace {

using Bytes = std::vector<uint8_t>;

// Sizes the output from the length recorded in the packed data and passes that same size as the
// capacity. The buffer is returned even when unpacking fails, so callers that care pass ok.
Bytes unpacked(const Bytes& packed, bool* ok = nullptr) {
    Bytes out(packedSongLength(packed.data(), packed.size()));
    const bool done = unpackSong(packed.data(), packed.size(), out.data(), out.size());
    if (ok) *ok = done;
    return out;
}

// Bytes of a fixed pseudo-random sequence (no clock, the same every run).
Bytes noise(size_t n, uint32_t seed) {
    Bytes v(n);
    for (uint8_t& b : v) {
        // The multiplication wraps modulo 2^32. The top byte is taken because the low bits of such
        // a generator repeat after very few steps, and a packer could find those repeats.
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// Overwrites bytes in place, low byte first; the vector must already reach past at + 1.
void put16(Bytes& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put32(Bytes& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// The smallest programs whose headers say how long they are: an ELF header with no tables (64
// bytes) and a PE with one section of 16 bytes at offset 128 (144 bytes).
Bytes tinyElf() {
    Bytes v(64, 0);
    // After the ELF magic come the bytes for 64-bit, little-endian and version 1. The literal is
    // split after \x7F because the E would otherwise be read as another hex digit. The zeros
    // elsewhere mean no program or section tables, so the extent is the header itself.
    std::memcpy(v.data(),
                "\x7F"
                "ELF\x02\x01\x01",
                7);
    return v;
}
Bytes tinyPe() {
    Bytes v(144, 0);
    v[0] = 'M';
    v[1] = 'Z';
    // The word at offset 60 says where the PE signature is.
    put32(v, 60, 64);
    std::memcpy(v.data() + 64, "PE\0\0", 4);
    // The signature takes 4 bytes and the file header 20, so with an optional header of size 0 the
    // section table begins at 64 + 24 = 88. Its one 40-byte entry ends at 128, where the section's
    // data starts, and 128 + 16 gives the extent of 144.
    put16(v, 64 + 6, 1);          // one section
    put32(v, 64 + 24 + 16, 16);   // its SizeOfRawData
    put32(v, 64 + 24 + 20, 128);  // its PointerToRawData
    return v;
}

}  // namespace

TEST(SongPack, UnpacksToTheSameBytes) {
    const Bytes embedded(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    // The first cases are the extremes: nothing at all, one byte with no repeat possible, one long
    // run, and noise that hardly shrinks.
    const Bytes cases[] = {{},
                           {42},
                           Bytes(100000, 0),
                           noise(5000, 7),
                           embedded,
                           // Runs that overlap themselves, far repeats and literals between.
                           [] {
                               Bytes v = noise(3000, 3);
                               for (int i = 0; i < 4; ++i) v.insert(v.end(), v.begin(), v.end());
                               return v;
                           }()};
    for (const Bytes& image : cases) {
        const Bytes packed = packSong(image.data(), image.size());
        bool ok = false;
        EXPECT_EQ(unpacked(packed, &ok), image) << image.size() << " bytes";
        EXPECT_TRUE(ok);
    }
    // The score's planes repeat: the embedded song packs to a small part of itself.
    const Bytes packed = packSong(embedded.data(), embedded.size());
    // Requires the packed form to be under a tenth of the song.
    EXPECT_LT(packed.size() * 10, embedded.size()) << packed.size();
}

TEST(SongPack, DamagedStreamsAreRefusedWithinTheirBuffer) {
    const Bytes image = noise(2000, 11);
    // Noise followed by its own copy gives the packer bytes without a pattern and then a repeat
    // from 2000 bytes back, so damage can hit both kinds of data.
    Bytes doubled = image;
    doubled.insert(doubled.end(), image.begin(), image.end());
    const Bytes packed = packSong(doubled.data(), doubled.size());
    // Cut short anywhere: refused, and nothing is written past the output.
    for (size_t cut : {size_t(0), size_t(3), size_t(5), packed.size() / 2, packed.size() - 1}) {
        // The 16 extra bytes are a guard zone. unpackSong is told only about doubled.size(), so a
        // changed 0xEE means it wrote beyond its capacity.
        Bytes out(doubled.size() + 16, 0xEE);
        EXPECT_FALSE(unpackSong(packed.data(), cut, out.data(), doubled.size())) << cut;
        for (size_t i = doubled.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
    // A length above the capacity is refused before anything is decoded.
    Bytes small(10);
    // The stream itself is intact and stands for 4000 bytes, so the capacity of 10 is the sole
    // reason to refuse it.
    EXPECT_FALSE(unpackSong(packed.data(), packed.size(), small.data(), small.size()));
    // Flipped bytes: never past the buffer, whatever the result.
    for (size_t at = 4; at < packed.size(); at += 7) {
        Bytes bad = packed;
        bad[at] ^= 0x5A;
        Bytes out(doubled.size() + 16, 0xEE);
        // The result is ignored on purpose: a flipped byte may still decode to something of the
        // right length, and the packed stream's own decoding isn't what detects altered content.
        // The trailer's checksum does that for appended songs.
        unpackSong(bad.data(), bad.size(), out.data(), doubled.size());
        for (size_t i = doubled.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << at;
    }
}

TEST(SongPack, Crc32IsTheZipOne) {
    const char* text = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    // With no bytes, the starting value and the final inversion cancel out to 0, and the null
    // pointer must not be read.
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

TEST(AppendedSong, ProgramExtentFromTheHeaders) {
    EXPECT_EQ(programExtent(tinyElf().data(), 64), 64u);
    Bytes pe = tinyPe();
    EXPECT_EQ(programExtent(pe.data(), pe.size()), 144u);
    pe.resize(200);  // something after it
    // The extent comes from the headers, not from the file size, so trailing bytes don't move it.
    // That is what lets a song behind the program be noticed.
    EXPECT_EQ(programExtent(pe.data(), pe.size()), 144u);
    EXPECT_EQ(programExtent(pe.data(), 143), 0u);  // the section is cut short
    const Bytes text(100, 'a');
    // 0 means that no complete program was recognised, both for a cut one and for data that isn't
    // a program.
    EXPECT_EQ(programExtent(text.data(), text.size()), 0u);
}

TEST(AppendedSong, FoundOnlyWhenWholeAndUnaltered) {
    const Bytes image = test::buildImage(test::simpleSong());
    const Bytes packed = packSong(image.data(), image.size());
    for (const Bytes& program : {tinyElf(), tinyPe()}) {
        const Bytes file = appendSong(program, packed);
        // The file is the program, the packed song and a trailer of fixed size, in that order. The
        // damage offsets below rely on this.
        ASSERT_EQ(file.size(), program.size() + packed.size() + kSongTrailerSize);
        const uint8_t* at = nullptr;
        size_t size = 0;
        char message[200] = {};
        // A program that ends exactly at its extent has no song, and this must be told apart from
        // a damaged one.
        EXPECT_EQ(findAppendedSong(program.data(), program.size(), &at, &size, message, 200),
                  AppendedSong::kNone);
        ASSERT_EQ(findAppendedSong(file.data(), file.size(), &at, &size, message, 200),
                  AppendedSong::kFound);
        EXPECT_EQ(Bytes(at, at + size), packed);
        EXPECT_EQ(unpacked(Bytes(at, at + size)), image);

        struct Damage {
            const char* what;
            Bytes file;
            const char* message;
        };
        // Flips one bit in a fresh copy, so each damaged file differs from the good one in a
        // single place.
        auto flip = [&](size_t where) {
            Bytes f = file;
            f[where] ^= 1;
            return f;
        };
        Bytes longer = file;
        longer.push_back(0);
        // The trailer starts with the length, has the checksum at offset 4 and ends with the
        // magic. An added byte or a flipped magic bit leaves no magic at the file's end, so both
        // look the same as a cut. The altered program is caught because the checksum covers the
        // program as well as the song. Forty bytes are too few for either program's headers.
        const Damage damages[] = {
            {"cut by one byte", Bytes(file.begin(), file.end() - 1), "cut short"},
            {"cut into the song", Bytes(file.begin(), file.end() - 20), "cut short"},
            {"a byte added", longer, "cut short"},
            {"song altered", flip(program.size() + packed.size() / 2), "altered"},
            {"program altered", flip(program.size() - 1), "altered"},
            {"length altered", flip(file.size() - kSongTrailerSize), "length"},
            {"checksum altered", flip(file.size() - kSongTrailerSize + 4), "altered"},
            {"magic altered", flip(file.size() - 1), "cut short"},
            {"cut into the program", Bytes(file.begin(), file.begin() + 40), "headers"},
        };
        for (const Damage& d : damages) {
            // Cleared so that a message left by the previous case can't satisfy the search below.
            message[0] = 0;
            EXPECT_EQ(findAppendedSong(d.file.data(), d.file.size(), &at, &size, message, 200),
                      AppendedSong::kDamaged)
                << d.what;
            EXPECT_NE(std::strstr(message, d.message), nullptr) << d.what << ": " << message;
        }
    }
}

TEST(PlayerBlock, ReadWithTheImageAndAbsentFromOlderImages) {
    SongImageWriter writer = test::simpleSong();
    const Bytes plain = test::buildImage(writer);
    SongView view;
    ASSERT_TRUE(parseSongImage(plain.data(), plain.size(), view, nullptr));
    // A null title marks an image without a player block; playerTexts then supplies default texts
    // instead.
    EXPECT_EQ(view.title, nullptr);
    EXPECT_STREQ(playerTexts(view).title, "Vantorelle - morvelund");
    EXPECT_STREQ(playerTexts(view).address, "www.morvelund.org");
    EXPECT_STREQ(playerTexts(view).waveFile, "kelmoth qz1998 - vantorelle.wav");

    writer.playerBlock = SongImageCodec::encodePlayerBlock("T", "a.example", "t.wav");
    const Bytes image = test::buildImage(writer);
    // The block adds a 4-byte tag and a 4-byte size, then three texts with their zeros: "T" takes
    // 2 bytes, "a.example" 10 and "t.wav" 6.
    ASSERT_EQ(image.size(), plain.size() + 8 + 2 + 10 + 6);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.begin()));
    ParseError error;
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, &error)) << error.message;
    EXPECT_STREQ(playerTexts(view).title, "T");
    EXPECT_STREQ(playerTexts(view).address, "a.example");
    EXPECT_STREQ(playerTexts(view).waveFile, "t.wav");
    // The trusted parse of unknown length stops at the speech block, as older players do.
    SongView trusted;
    ASSERT_TRUE(parseSongImage(image.data(), trusted));
    EXPECT_EQ(trusted.title, nullptr);
    // Bytes after the speech block that are no player block are left alone.
    Bytes other = plain;
    // Shaped like a player block, with a tag, a size of 1 and one byte, but the tag is a different
    // one.
    other.insert(other.end(), {'X', 'Y', 'Z', 'W', 1, 0, 0, 0, 0});
    ASSERT_TRUE(parseSongImage(other.data(), other.size(), view, nullptr));
    // The view still held the title "T" from the parse above, so null also shows that a new parse
    // clears old texts.
    EXPECT_EQ(view.title, nullptr);
}

TEST(PlayerBlock, DamagedOrUnplayableBlocksAreRefused) {
    const Bytes plain = test::buildImage(test::simpleSong());
    struct Case {
        const char* what;
        Bytes block;
        const char* message;
    };
    // Takes the size apart from the texts, so a block can claim a length it doesn't have. The
    // encoder couldn't produce such a mismatch from its three strings.
    auto raw = [](const std::string& texts, uint32_t size) {
        Bytes v = {'P', 'L', 'Y', 'R', 0, 0, 0, 0};
        put32(v, 4, size);
        v.insert(v.end(), texts.begin(), texts.end());
        return v;
    };
    // The strings are built with explicit lengths, since a plain literal would end at its first
    // zero. The first row claims 7 bytes and has 6. Two complete texts use up the third row's
    // block, so the missing one is reported as the wave file name. ".." has no separator but is
    // still no plain file name, and 201 characters is one over the limit.
    const Case cases[] = {
        {"size past the end", raw(std::string("a\0b\0c\0", 6), 7), "runs past the end"},
        {"no terminating zero", raw(std::string("a\0b\0c", 5), 5), "wave file name has no"},
        {"two texts only", raw(std::string("a\0b\0", 4), 4), "wave file name has no"},
        {"file in a folder", SongImageCodec::encodePlayerBlock("a", "b", "x/y.wav"),
         "plain file name"},
        {"backslash", SongImageCodec::encodePlayerBlock("a", "b", "x\\y.wav"), "plain file name"},
        {"parent", SongImageCodec::encodePlayerBlock("a", "b", ".."), "plain file name"},
        {"empty file name", SongImageCodec::encodePlayerBlock("a", "b", ""), "plain file name"},
        {"control character", SongImageCodec::encodePlayerBlock("a\nb", "b", "c"),
         "title: holds a control character"},
        {"long address", SongImageCodec::encodePlayerBlock("a", std::string(201, 'x'), "c"),
         "address: longer than 200"},
    };
    for (const Case& c : cases) {
        Bytes image = plain;
        image.insert(image.end(), c.block.begin(), c.block.end());
        SongView view;
        ParseError error;
        EXPECT_FALSE(parseSongImage(image.data(), image.size(), view, &error)) << c.what;
        EXPECT_NE(error.message.find(c.message), std::string::npos)
            << c.what << ": " << error.message;
        // Offsets count from the start of the image, and the block begins at plain.size(), so the
        // error must point into the block and not at the song before it.
        EXPECT_GE(error.offset, plain.size()) << c.what;
    }
}
