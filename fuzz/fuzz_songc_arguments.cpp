// Fuzzes the song compiler's command-line parser: arguments (the input split at NUL bytes) are
// accepted as one consistent request or refused with a message, never read past their ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/songc/SongcArguments.h"

using namespace vantorelle::songc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"vantorelle-songc", ""};
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    // Exactly sized copies, so a read past an argument's end is caught.
    std::vector<std::vector<char>> storage;
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    SongcArguments a;
    std::string error;
    const SongcParse parse = parseSongcArguments(int(args.size()), argv.data(), a, error);
    if (parse == SongcParse::kError && error.empty()) std::abort();
    if (parse != SongcParse::kRun) return 0;
    // What main dereferences for each mode is there.
    const bool needsInput = a.mode != SongcMode::kPhonemes && a.mode != SongcMode::kDump;
    const bool needsOutput = a.mode != SongcMode::kPhonemes && a.mode != SongcMode::kInspect;
    if ((needsInput && !a.input) || (needsOutput && !a.output)) std::abort();
    if (a.mode == SongcMode::kPhonemes && !a.words) std::abort();
    if (a.mode == SongcMode::kPublish && !a.platform) std::abort();
    return 0;
}
