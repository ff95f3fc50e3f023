#pragma once
// `vantorelle-songc --init`: a starting song file for any General MIDI file — every channel
// placed, programs mapped onto a few palette patches by family, the drum channel split into kit
// pieces, the usual controllers mapped — that compiles and plays without an edit.
#include <string>

#include "tools/songc/MidiSummary.h"

namespace vantorelle::songc {

// midiPath is written as the song file's `midi` key (relative to the song file).
std::string initSongText(const MidiSummary& summary, const std::string& midiPath);

}  // namespace vantorelle::songc
