#pragma once
// Song file + MIDI file -> song image, and back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/songc/MidiFile.h"
#include "tools/songc/SongFile.h"

namespace vantorelle::songc {

// Builds the image of a checked song and its MIDI score. midiName names the MIDI file in the
// messages. notes receives the summary of the MIDI content that was dropped, empty if none.
bool compileSong(const SongSource& song, const MidiScore& score, const std::string& midiName,
                 std::vector<uint8_t>& image, Diagnostics& diagnostics, std::string* notes);

// Reads the song file (and the MIDI file it names, or midiOverride) and builds the image.
// Returns the exit status: 0 success, 1 a file could not be read, 2 bad input.
// Texts given as words need the phonemizer; sung ones are checked against the notes. An input
// that is the file output names (when given) is refused, status 2, before it is read.
int compileFiles(const std::string& songPath, const std::optional<std::string>& midiOverride,
                 std::vector<uint8_t>& image, Diagnostics& diagnostics, std::string* notes,
                 Phonemizer* phonemizer = nullptr, const std::string& output = std::string());

// Turns an image back into a song and a MIDI file that compile to the same bytes. Fails with a
// message for images the song file cannot express (values above 127, a layout the compiler
// would not write, a division above 32767, …).
bool dumpImage(const uint8_t* image, size_t size, SongSource& song, std::vector<uint8_t>& midi,
               std::string& error);

// The largest song file, MIDI file or image the compiler reads.
inline constexpr size_t kMaxInputSize = size_t(64) << 20;

// Writes bytes to path as OutputFile does (in place for devices, FIFOs and "-", else through a
// temporary file renamed into place).
bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vantorelle::songc
