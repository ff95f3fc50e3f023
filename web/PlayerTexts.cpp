// The texts the page shows: its title, the address label and the name of the rendered file.
// The page reads them through these exports after it has opened the song; they come from the
// song image's player block ([player] in the song file), or are the embedded song's.
#include "web/PlayerTexts.h"

#include <cstdio>

#include "web/WebExports.h"

namespace vantorelle::web {

namespace {

// Copies, so that they outlive the image they were read from.
struct Texts {
    char title[kMaxPlayerText + 1];
    char address[kMaxPlayerText + 1];
    char waveFile[kMaxPlayerText + 1];
};

Texts copy(const PlayerTexts& from) {
    Texts texts;
    std::snprintf(texts.title, sizeof texts.title, "%s", from.title);
    std::snprintf(texts.address, sizeof texts.address, "%s", from.address);
    std::snprintf(texts.waveFile, sizeof texts.waveFile, "%s", from.waveFile);
    return texts;
}

Texts current = copy(PlayerTexts{});

}  // namespace

void takePlayerTexts(const SongView& view) {
    current = copy(playerTexts(view));
}

}  // namespace vantorelle::web

extern "C" {

VANTORELLE_EXPORT const char* vantorelle_window_title() {
    return vantorelle::web::current.title;
}

VANTORELLE_EXPORT const char* vantorelle_address_text() {
    return vantorelle::web::current.address;
}

VANTORELLE_EXPORT const char* vantorelle_wave_file_name() {
    return vantorelle::web::current.waveFile;
}

}  // extern "C"
