// Fuzzes the MIDI reader, and the compiler behind it: whatever the reader accepts must compile
// to an image the bounded parser accepts, or be refused with a message; and the starting song
// file --init writes for it must read back and compile the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/SongImage.h"
#include "tools/songc/MidiSummary.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SongInit.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

// Every program number a MIDI file can select is defined.
const SongSource& fullSong() {
    static const SongSource song = [] {
        SongSource s;
        s.midi = "fuzz.mid";
        s.patches.assign(kMaxPrograms, neutralPatch());
        s.patchNames.assign(kMaxPrograms, "");
        s.speechTexts = {"hehlow"};
        return s;
    }();
    return song;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiScore score;
    MidiError error;
    if (!readMidiFile(data, size, score, error)) {
        if (error.message.empty() || error.offset > size) std::abort();
        return 0;
    }
    auto compiles = [&](const SongSource& song) {
        std::vector<uint8_t> image;
        Diagnostics diagnostics;
        std::string notes;
        if (!compileSong(song, score, "fuzz.mid", image, diagnostics, &notes)) {
            if (diagnostics.lines.empty()) std::abort();
            return;
        }
        SongView view;
        ParseError parseError;
        if (!parseSongImage(image.data(), image.size(), view, &parseError)) std::abort();
    };
    compiles(fullSong());
    SongSource started;
    Diagnostics diagnostics;
    if (!readSongFile(initSongText(summarize(score), "fuzz.mid"), "song.toml", started,
                      diagnostics))
        std::abort();
    compiles(started);
    return 0;
}
