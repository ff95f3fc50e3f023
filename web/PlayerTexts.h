#pragma once
// The texts the page shows for the song the module has open (web/PlayerTexts.cpp).
#include "player/SongImage.h"

namespace vantorelle::web {

// Keeps copies of the song's player texts (its image's player block, or the embedded song's
// texts), for the page to read through the module's exports.
void takePlayerTexts(const SongView& view);

}  // namespace vantorelle::web
