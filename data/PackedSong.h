#pragma once
#include <cstddef>
#include <cstdint>

namespace vantorelle {

// The song image a player program carries, packed (player/SongPack.h): the embedded song in
// vantorelle (library vantorelle_packed_song), nothing in the song-less vantorelle-player
// (library vantorelle_no_song), which plays the song that vantorelle-songc --player appends.
extern const uint8_t kPackedSong[];
extern const size_t kPackedSongSize;

}  // namespace vantorelle
