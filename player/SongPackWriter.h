#pragma once
// The packing side of SongPack.h, for the tools: the song compiler and the build's embedding.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorelle {

// The packed form of an image (any bytes), which unpackSong turns back into them.
std::vector<uint8_t> packSong(const uint8_t* image, size_t size);

// A player program with the packed song and its trailer appended.
std::vector<uint8_t> appendSong(const std::vector<uint8_t>& program,
                                const std::vector<uint8_t>& packed);

}  // namespace vantorelle
