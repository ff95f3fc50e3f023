#pragma once
// The command-line operations on a MIDI file alone. Both return the exit status: 0 success,
// 1 a file could not be read or written, 2 bad input.
#include <string>

namespace vantorelle::songc {

// `--inspect FILE.mid`: the table of what the file holds, on stdout.
int inspectMidiFile(const std::string& midiPath);

// `--init FILE.mid -o SONG.toml`: writes a starting song file for the MIDI file, checked by
// compiling it, and prints what the compile would drop.
int initSongFile(const std::string& midiPath, const std::string& songPath);

}  // namespace vantorelle::songc
