#pragma once
// Packed song images: how a player program carries its song in a few kilobytes, and the trailer
// that marks a song appended to a player program.
//
// A packed image is the image's length as a 32-bit little-endian value followed by one stream
// of a binary range coder (the one of LZMA: 11-bit probabilities that move by 1/32 of their
// distance after every bit, a 32-bit range renormalised by bytes, the first byte always 0). The
// stream is a sequence of tokens until the image's length is reached, each opened by an
// adaptive "match" bit in the context of the previous token's kind:
// - a literal: its 8 bits, most significant first, in a binary tree whose probabilities depend
//   on the top kLiteralContextBits bits of the byte before it;
// - a match: a "repeat" bit says whether it reuses one of the last four distances (then two
//   more bits pick which one: distance 0, else 1, else 2 or 3, as the tree 0 / 1 / (2, 3)), or
//   brings a new one; then its length minus 2, 0..271, as a choice bit (0: a 3-bit tree, 0..7),
//   a second choice bit (0: a 3-bit tree, 8..15, 1: an 8-bit tree, 16..271); a new distance
//   minus 1 follows as its slot in a 6-bit tree under the length's context (min(length - 2, 3)),
//   the slot telling its bit count (slot 0: 0, slot n: n - 1 bits below a leading 1), then those
//   bits, most significant first, each with a probability of its own for slot and bit position.
//   The bytes are copied from that distance back, one at a time, so a match may overlap itself.
// The repeat distances form a queue: a new distance goes in front, a reused one moves to the
// front. All probabilities start at 1/2. The coding model is written once (SongPackModel.h) and
// used by both directions, so packer and unpacker cannot disagree.
#include <cstddef>
#include <cstdint>

namespace vantorelle {

// Unpacks into out (capacity bytes). False when the stream is damaged: it runs out, a distance
// reaches before the image's start, or the image would not fit into capacity.
bool unpackSong(const uint8_t* packed, size_t size, uint8_t* out, size_t capacity);
// The image length that a packed stream announces (0 when size is below 4).
size_t packedSongLength(const uint8_t* packed, size_t size);

// CRC-32 (the polynomial of zip and PNG, reflected, initial value and final xor all ones).
uint32_t crc32(const uint8_t* data, size_t size);

// A song appended to a player program: the packed image, then this 16-byte trailer at the very
// end of the file: the packed image's byte count and the CRC-32 of every byte before the trailer
// (the program and the packed image) as 32-bit little-endian values, then the eight bytes of
// kSongTrailerMagic.
inline constexpr size_t kSongTrailerSize = 16;
inline constexpr char kSongTrailerMagic[8] = {'V', 'N', 'T', 'R', 'S', 'O', 'N', 'G'};

// The end of a program file's own content, from its headers (ELF: the section and program
// header tables and every section with bytes in the file; PE: the headers and every section's
// raw data): the length the file has when nothing is appended. 0 when the headers are not
// those of a 64-bit ELF or PE program, or point past size.
size_t programExtent(const uint8_t* file, size_t size);

enum class AppendedSong {
    kNone,     // the file is the program alone
    kFound,    // *packed and *packedSize locate a packed image with a matching checksum
    kDamaged,  // something is appended but it is no whole song, or the file is cut short
};

// Looks at a player program's own file. message (capacity bytes) tells what is wrong when the
// result is kDamaged.
AppendedSong findAppendedSong(const uint8_t* file, size_t size, const uint8_t** packed,
                              size_t* packedSize, char* message, size_t capacity);

}  // namespace vantorelle
