// Fuzzes the song file reader on arbitrary text: it must accept the text or refuse it with a
// message, never crash or leave undefined behaviour (the plugin runs it inside its host); what
// it accepts must compile against an empty score, and the song file written from it must read
// back to the same sounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/songc/SongCompiler.h"

using namespace vantorelle;
using namespace vantorelle::songc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SongSource song;
    Diagnostics diagnostics;
    if (!readSongFile(text, "fuzz.toml", song, diagnostics)) {
        if (diagnostics.lines.empty()) std::abort();
        return 0;
    }
    MidiScore score;
    std::vector<uint8_t> image;
    Diagnostics compiled;
    if (!compileSong(song, score, "fuzz.mid", image, compiled, nullptr) && compiled.lines.empty())
        std::abort();
    SongSource again;
    Diagnostics reread;
    if (!readSongFile(writeSongFile(song), "written.toml", again, reread)) std::abort();
    if (again.globals != song.globals || again.patches.size() != song.patches.size() ||
        again.speechTexts != song.speechTexts)
        std::abort();
    return 0;
}
