#pragma once
// The names of the embedded song's sounds by program, as its song file gives them (the song
// image carries none). Written at build time by vantorelle-lv2-ttl.
#include <cstddef>

namespace vantorelle::plugin {

extern const char* const kEmbeddedSoundNames[];
extern const size_t kEmbeddedSoundNameCount;

}  // namespace vantorelle::plugin
