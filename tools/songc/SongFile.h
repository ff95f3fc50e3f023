#pragma once
// The song file: a TOML document naming the song's MIDI file and holding its global settings,
// patches and speech texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/SongImageWriter.h"
#include "tools/songc/Lyrics.h"
#include "tools/songc/SongMaps.h"
#include "tools/songc/SongParams.h"

namespace vantorelle::songc {

// A speech text the song file gives as words in sung mode: its syllables are checked against
// the notes that sing it.
struct SungText {
    size_t slot = 0;
    int syllables = 0;
    std::string where;  // "FILE:LINE:COLUMN" of the entry
};

// The [player] table: what a standalone player of the song shows and writes. Keys left out
// take the embedded song's texts.
struct PlayerSettings {
    std::string title = PlayerTexts{}.title;
    std::string address = PlayerTexts{}.address;
    std::string waveFile = PlayerTexts{}.waveFile;
};

struct SongSource {
    std::string midi;  // as written: relative paths are taken from the song file's directory
    std::optional<uint32_t> endTime;
    std::array<uint8_t, kGlobalParamCount> globals = neutralGlobals();
    std::vector<PatchRecord> patches;  // index = program number
    std::vector<std::string> patchNames;
    std::vector<std::string> speechTexts;
    std::vector<SungText> sungTexts;
    SongMaps maps;
    std::optional<PlayerSettings> player;  // the image's player block, if the song has one
};

// Error lines, each "FILE:…: what is wrong". ioFailure marks a file that could not be read or
// written, as opposed to bad content.
struct Diagnostics {
    std::vector<std::string> lines;
    bool ioFailure = false;
    // Neither stops the compilation: warnings ("WHERE: warning: …") go to stderr, notes
    // ("WHERE: …", such as the syllable count of a text given as words) to stdout.
    std::vector<std::string> warnings;
    std::vector<std::string> notes;

    void add(const std::string& file, const std::string& message) {
        lines.push_back(file + ": " + message);
    }
    void add(const std::string& file, uint32_t line, uint32_t column, const std::string& message) {
        lines.push_back(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                        message);
    }
    void warn(const std::string& where, const std::string& message) {
        warnings.push_back(where + ": warning: " + message);
    }
    bool empty() const { return lines.empty(); }
};

// Parses and checks a song file's text; fileName is used in the messages only. Every problem
// found is reported, not only the first. Speech texts given as words need a phonemizer; without
// one they are refused.
bool readSongFile(const std::string& text, const std::string& fileName, SongSource& song,
                  Diagnostics& diagnostics, Phonemizer* phonemizer = nullptr);

// The canonical text of a song: parameters equal to the neutral patch's are left out,
// enumerations are written by name.
std::string writeSongFile(const SongSource& song);

// Bytes the speech block takes with these texts, its size field excluded.
size_t speechBlockSize(const std::vector<std::string>& texts);

}  // namespace vantorelle::songc
