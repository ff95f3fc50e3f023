/*
 * Loads a MIDI file and either prints a summary of it or turns that summary into a starting song
 * file. Both operations read the score first and pass a nonzero load status straight back. The
 * song text is parsed and compiled in memory before anything is written, so a text that fails
 * either step never reaches songPath.
 */
#include "tools/songc/MidiCommands.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/songc/MidiSummary.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SongInit.h"

namespace vantorelle::songc {

namespace {

// Failures are already printed to stderr here, so callers only need to return a nonzero status.
int readScore(const std::string& path, MidiScore& score) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    MidiError midiError;
    if (!readMidiFile(bytes.data(), bytes.size(), score, midiError)) {
        std::fprintf(stderr, "%s:byte %zu: %s\n", path.c_str(), midiError.offset,
                     midiError.message.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int inspectMidiFile(const std::string& midiPath) {
    MidiScore score;
    if (const int status = readScore(midiPath, score)) return status;
    std::fputs(inspectText(summarize(score), midiPath).c_str(), stdout);
    return 0;
}

int initSongFile(const std::string& midiPath, const std::string& songPath) {
    MidiScore score;
    if (const int status = readScore(midiPath, score)) return status;
    // The song file names its MIDI file relative to its own directory.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path songDir = fs::absolute(fs::path(songPath), ec).parent_path();
    // Works on the path text alone: for songs/a.toml and midi/b.mid under one directory the result
    // is ../midi/b.mid, with forward slashes on every platform.
    std::string relative = fs::absolute(midiPath, ec).lexically_proximate(songDir).generic_string();
    if (relative.empty() || ec) relative = midiPath;
    const std::string text = initSongText(summarize(score), relative);

    // It must compile; what stops it is in the MIDI file (a tempo the player cannot keep, …).
    SongSource song;
    Diagnostics diagnostics;
    std::vector<uint8_t> image;
    std::string notes;
    // The order matters: compileSong runs only on a song that parsed. The compiled image is
    // dropped afterwards; only success and the notes are used.
    if (!readSongFile(text, songPath, song, diagnostics) ||
        !compileSong(song, score, midiPath, image, diagnostics, &notes)) {
        for (const std::string& line : diagnostics.lines)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "%s: not written: the MIDI file cannot be compiled as it is\n",
                     songPath.c_str());
        return 2;
    }
    std::string error;
    if (!writeFileAtomically(songPath, text.data(), text.size(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!notes.empty()) std::printf("%s\n", notes.c_str());
    return 0;
}

}  // namespace vantorelle::songc
