// Fuzzes the song compiler's command-line parser: arguments (the input split at NUL bytes) are
// accepted as one consistent request or refused with a message, never read past their ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzArgv.h"
#include "tools/songc/SongcArguments.h"

using namespace vantorelle::songc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArgv args("vantorelle-songc", data, size);
    SongcArguments a;
    std::string error;
    const SongcParse parse = parseSongcArguments(args.argc(), args.argv(), a, error);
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
