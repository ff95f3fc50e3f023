// The song-less player program's packed song: none.
#include "data/PackedSong.h"

namespace vantorelle {

const uint8_t kPackedSong[1] = {0};
const size_t kPackedSongSize = 0;

}  // namespace vantorelle
