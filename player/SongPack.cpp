/*
 * Unpacks a range-coded song image and finds such a song behind the end of a program file.
 * findAppendedSong asks programExtent where the program's own content stops, checks the trailer
 * and checksum of what follows, and hands out a pointer into the caller's buffer. That range is
 * what unpackSong takes: it runs a Decoder through the shared codeToken, which yields one literal
 * or match at a time, and writes the bytes to out. Numbers are read byte by byte, so neither
 * alignment nor the host's byte order matters.
 */
#include "player/SongPack.h"

#include <cstdio>
#include <cstring>

#include "player/SongPackModel.h"

namespace vantorelle {

namespace {

using namespace songpack;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

// The range decoder. Past the end of its input it reads zeros and remembers that it did.
struct Decoder {
    const uint8_t* in;
    const uint8_t* end;
    uint32_t range = 0xFFFFFFFFu;
    uint32_t code = 0;
    bool overrun = false;

    uint32_t next() {
        if (in == end) {
            overrun = true;
            return 0;
        }
        return *in++;
    }
    void start() {
        // Five bytes go into a 32-bit code, so the first is shifted out again. It is the encoder's
        // initial cache byte; reading only four would leave the code one byte behind the stream.
        for (int i = 0; i < 5; ++i) code = (code << 8) | next();
    }
    void bit(Prob& p, uint32_t& bit) {
        // p is the chance of a 0 in 2048ths, and a 0 takes the lower part of the range. From 1024,
        // a 0 moves p to 1056 and a 1 moves it to 992; the shift stops it at 2017 and 31, so
        // neither part becomes empty. Encoder::bit must do the same arithmetic.
        const uint32_t bound = (range >> kProbBits) * p;
        if (code < bound) {
            range = bound;
            p = Prob(p + (((1u << kProbBits) - p) >> kMoveBits));
            bit = 0;
        } else {
            code -= bound;
            range -= bound;
            p = Prob(p - (p >> kMoveBits));
            bit = 1;
        }
        while (range < kTop) {
            range <<= 8;
            code = (code << 8) | next();
        }
    }
};

void put(char* message, size_t capacity, const char* text) {
    if (capacity) std::snprintf(message, capacity, "%s", text);
}

}  // namespace

size_t packedSongLength(const uint8_t* packed, size_t size) {
    return size < 4 ? 0 : le32(packed);
}

bool unpackSong(const uint8_t* packed, size_t size, uint8_t* out, size_t capacity) {
    const size_t length = packedSongLength(packed, size);
    if (size < 4 || length > capacity) return false;
    Decoder d{packed + 4, packed + size};
    d.start();
    Model model;  // about 9 KiB, on the caller's stack (a static one would cost the player file
                  // as much: mingw-w64 keeps zeroed data out of .bss with -fdata-sections)
    model.init();
    State state;
    size_t pos = 0;
    while (pos < length) {
        uint32_t kind = 0, byte = 0, which = 0, distance = 0, length32 = 0;
        codeToken(d, model, state, pos ? out[pos - 1] : 0, kind, byte, which, distance, length32);
        // Input that has run out decodes as zeros, so the token is dropped before any of it
        // reaches out.
        if (d.overrun) return false;
        if (kind == kLiteral) {
            out[pos++] = uint8_t(byte);
            continue;
        }
        // pos is below length here, so the subtraction cannot wrap. With "ab" written, distance 2
        // and length 5 append "ababa": the later bytes are copies of bytes this same loop has just
        // written, which a block copy would not give.
        if (distance > pos || length32 > length - pos) return false;
        for (uint32_t i = 0; i < length32; ++i, ++pos) out[pos] = out[pos - distance];
    }
    return true;
}

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

size_t programExtent(const uint8_t* file, size_t size) {
    uint64_t extent = 0;
    auto covers = [&](uint64_t offset, uint64_t bytes) {
        // Comparing by subtraction keeps a huge offset from wrapping around the check. extent is
        // the furthest end accepted so far, so it stays within size.
        if (offset > size || bytes > size - offset) return false;
        if (offset + bytes > extent) extent = offset + bytes;
        return true;
    };
    // The literal is split because the E is a hex digit and would otherwise be read as part of the
    // escape before it.
    if (size >= 64 && std::memcmp(file,
                                  "\x7F"
                                  "ELF\x02\x01",
                                  6) == 0) {
        // Elf64_Ehdr: e_phoff at 32, e_shoff at 40, e_phentsize 54, e_phnum 56, e_shentsize 58,
        // e_shnum 60.
        const uint64_t phoff = le64(file + 32), shoff = le64(file + 40);
        const uint32_t phentsize = le16(file + 54), phnum = le16(file + 56);
        const uint32_t shentsize = le16(file + 58), shnum = le16(file + 60);
        // Both tables must lie inside the file before the loops read them, and an entry must be
        // large enough to hold the fields read from it. An empty table may give any entry size.
        if (!covers(0, 64) || !covers(phoff, uint64_t(phentsize) * phnum) ||
            !covers(shoff, uint64_t(shentsize) * shnum) || (phnum && phentsize < 56) ||
            (shnum && shentsize < 64))
            return 0;
        for (uint32_t i = 0; i < phnum; ++i) {
            const uint8_t* ph = file + phoff + uint64_t(i) * phentsize;
            if (!covers(le64(ph + 8), le64(ph + 32))) return 0;  // p_offset, p_filesz
        }
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint8_t* sh = file + shoff + uint64_t(i) * shentsize;
            constexpr uint32_t kNoBits = 8;
            if (le32(sh + 4) == kNoBits) continue;                // sh_type: no bytes in the file
            if (!covers(le64(sh + 24), le64(sh + 32))) return 0;  // sh_offset, sh_size
        }
        return size_t(extent);
    }
    if (size >= 64 && file[0] == 'M' && file[1] == 'Z') {
        const uint32_t pe = le32(file + 60);
        if (!covers(pe, 24) || std::memcmp(file + pe, "PE\0\0", 4) != 0) return 0;
        const uint32_t sections = le16(file + pe + 6);
        const uint32_t optionalSize = le16(file + pe + 20);
        const uint64_t table = uint64_t(pe) + 24 + optionalSize;
        if (!covers(pe + 24, optionalSize) || !covers(table, uint64_t(sections) * 40)) return 0;
        // The COFF symbol table and its string table, in a program that was not stripped.
        const uint32_t symbols = le32(file + pe + 12), symbolCount = le32(file + pe + 16);
        if (symbols) {
            // Symbol records take 18 bytes, and the string table right behind them opens with its
            // own length, those 4 bytes included: 2 symbols at 1000 put it at 1036. The length
            // field must be covered before it is read.
            const uint64_t strings = symbols + uint64_t(symbolCount) * 18;
            if (!covers(strings, 4) || !covers(strings, le32(file + strings))) return 0;
        }
        for (uint32_t i = 0; i < sections; ++i) {
            const uint8_t* s = file + table + 40 * i;
            // SizeOfRawData at 16, PointerToRawData at 20.
            if (le32(s + 16) && !covers(le32(s + 20), le32(s + 16))) return 0;
        }
        return size_t(extent);
    }
    return 0;
}

AppendedSong findAppendedSong(const uint8_t* file, size_t size, const uint8_t** packed,
                              size_t* packedSize, char* message, size_t capacity) {
    const size_t own = programExtent(file, size);
    if (own == 0) {
        put(message, capacity, "the program's own headers do not read: the file is damaged");
        return AppendedSong::kDamaged;
    }
    if (own == size) return AppendedSong::kNone;
    const size_t appended = size - own;
    if (appended < kSongTrailerSize ||
        std::memcmp(file + size - 8, kSongTrailerMagic, sizeof kSongTrailerMagic) != 0) {
        put(message, capacity, "the song appended to the program is cut short or overwritten");
        return AppendedSong::kDamaged;
    }
    const uint8_t* trailer = file + size - kSongTrailerSize;
    const uint32_t length = le32(trailer);
    // In a file of 105016 bytes whose program ends at 100000, 5016 bytes are appended and the
    // trailer has to say 5000. This cheap test comes before the checksum, which reads the whole
    // file.
    if (length != appended - kSongTrailerSize) {
        put(message, capacity,
            "the song appended to the program does not have the length its trailer gives");
        return AppendedSong::kDamaged;
    }
    if (crc32(file, size - kSongTrailerSize) != le32(trailer + 4)) {
        put(message, capacity,
            "the program or its song does not match the checksum of its trailer: it was altered");
        return AppendedSong::kDamaged;
    }
    *packed = file + own;
    *packedSize = length;
    return AppendedSong::kFound;
}

}  // namespace vantorelle
