// The texts the page shows: its title, the address label and the name of the rendered file.
// The page reads them through these exports after it has opened the song, so that they can
// come from the song image itself.
#include "web/WebExports.h"

extern "C" {

VANTORELLE_EXPORT const char* vantorelle_window_title() {
    return "Vantorelle - morvelund";
}

VANTORELLE_EXPORT const char* vantorelle_address_text() {
    return "www.morvelund.org";
}

VANTORELLE_EXPORT const char* vantorelle_wave_file_name() {
    return "kelmoth qz1998 - vantorelle.wav";
}

}  // extern "C"
