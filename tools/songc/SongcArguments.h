// The song compiler's command line, read into what the tool is asked to do. Kept apart from the
// tool's main so that the parser alone can be tested and fuzzed.
#pragma once

#include <optional>
#include <string>

namespace vantorelle::songc {

enum class SongcMode {
    kCompile,   // SONG.toml -o IMAGE [--midi FILE]
    kPublish,   // SONG.toml|IMAGE -o OUT --player PLATFORM [--midi FILE]
    kDump,      // --dump [IMAGE] -o DIR
    kInspect,   // --inspect FILE.mid
    kInit,      // --init FILE.mid -o SONG.toml
    kPhonemes,  // --phonemes "WORDS" [--sung] [--language L]
};

struct SongcArguments {
    SongcMode mode = SongcMode::kCompile;
    // Present exactly where the mode takes them (parseSongcArguments checks): input for every
    // mode but kPhonemes (optional for kDump), output for kCompile, kPublish, kDump and kInit.
    std::optional<std::string> input, output, midi, words, language, platform;
    bool sung = false;
};

enum class SongcParse {
    kRun,    // arguments holds a complete, consistent request
    kHelp,   // -h or --help: print the usage, exit 0
    kError,  // error says what is wrong: print it and the usage, exit 2
};

SongcParse parseSongcArguments(int argc, const char* const* argv, SongcArguments& arguments,
                               std::string& error);

}  // namespace vantorelle::songc
