#pragma once
#include <cstddef>
#include <cstdint>

namespace vantorelle {

// The song image compiled into the program (library vantorelle_song).
extern const uint8_t kEmbeddedSong[];
extern const size_t kEmbeddedSongSize;

}  // namespace vantorelle
