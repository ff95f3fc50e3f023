#pragma once
// The song file: a TOML document naming the song's MIDI file and holding its global settings,
// patches and speech texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/SongImageWriter.h"
#include "tools/songc/SongMaps.h"
#include "tools/songc/SongParams.h"

namespace vantorelle::songc {

struct SongSource {
    std::string midi;  // as written: relative paths are taken from the song file's directory
    std::optional<uint32_t> endTime;
    std::array<uint8_t, kGlobalParamCount> globals = neutralGlobals();
    std::vector<PatchRecord> patches;  // index = program number
    std::vector<std::string> patchNames;
    std::vector<std::string> speechTexts;
    SongMaps maps;
};

// Error lines, each "FILE:…: what is wrong". ioFailure marks a file that could not be read or
// written, as opposed to bad content.
struct Diagnostics {
    std::vector<std::string> lines;
    bool ioFailure = false;

    void add(const std::string& file, const std::string& message) {
        lines.push_back(file + ": " + message);
    }
    void add(const std::string& file, uint32_t line, uint32_t column, const std::string& message) {
        lines.push_back(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                        message);
    }
    bool empty() const { return lines.empty(); }
};

// Parses and checks a song file's text; fileName is used in the messages only. Every problem
// found is reported, not only the first.
bool readSongFile(const std::string& text, const std::string& fileName, SongSource& song,
                  Diagnostics& diagnostics);

// The canonical text of a song: parameters equal to the neutral patch's are left out,
// enumerations are written by name.
std::string writeSongFile(const SongSource& song);

// Bytes the speech block takes with these texts, its size field excluded.
size_t speechBlockSize(const std::vector<std::string>& texts);

}  // namespace vantorelle::songc
