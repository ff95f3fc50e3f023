/*
 * Turns the argument vector into one request in two passes. The loop in parseSongcArguments only
 * records flags and values, so options may come in any order; checkCombination then judges the
 * whole set, and the mode is chosen only once that finds nothing wrong. Errors of the loop itself
 * and a help request return early, leaving the mode at its default.
 */
#include "tools/songc/SongcArguments.h"

namespace vantorelle::songc {

namespace {

// The combinations the modes allow; empty when the request is consistent.
std::string checkCombination(bool dump, bool inspect, bool init, const SongcArguments& a) {
    // Tested first, so the branches below need not consider a platform; a publish request still
    // falls through to the output and input checks at the end.
    if (a.platform && (dump || inspect || init || a.words))
        return "--player goes with a song file or image and -o only";
    if (a.words) {
        if (dump || inspect || init || a.input || a.output || a.midi)
            return "--phonemes takes only --sung and --language";
        return {};
    }
    if (a.sung || a.language) return "--sung and --language go with --phonemes";
    // Each bool counts as 0 or 1: --dump with --init gives 2 and is refused.
    if (dump + inspect + init > 1) return "--dump, --inspect and --init exclude each other";
    if (inspect) {
        if (!a.input) return "--inspect needs a MIDI file";
        if (a.output || a.midi) return "--inspect takes only the MIDI file";
        return {};
    }
    // Inspecting and phonemes have returned by now; every mode left writes a file or directory.
    if (!a.output) return "no output: give -o";
    if (init) {
        if (!a.input) return "--init needs a MIDI file";
        if (a.midi) return "--midi applies to compiling only";
        return {};
    }
    // No input is demanded here, since a dump may go without one.
    if (dump) return a.midi ? "--midi applies to compiling only" : "";
    if (!a.input) return "no song file";
    return {};
}

}  // namespace

SongcParse parseSongcArguments(int argc, const char* const* argv, SongcArguments& a,
                               std::string& error) {
    a = SongcArguments{};
    bool dump = false, inspect = false, init = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump") {
            dump = true;
        } else if (arg == "--inspect") {
            inspect = true;
        } else if (arg == "--init") {
            init = true;
        } else if (arg == "-o" || arg == "--midi" || arg == "--phonemes" || arg == "--language" ||
                   arg == "--player") {
            // With `songc a.toml -o`, i is 2 and argc 3, so there is no value to read. A value
            // that is there is taken even if it starts with a dash, and a repeated option keeps
            // its last value.
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return SongcParse::kError;
            }
            (arg == "-o"           ? a.output
             : arg == "--midi"     ? a.midi
             : arg == "--phonemes" ? a.words
             : arg == "--player"   ? a.platform
                                   : a.language) = argv[++i];
        } else if (arg == "--sung") {
            a.sung = true;
        } else if (arg == "-h" || arg == "--help") {
            return SongcParse::kHelp;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return SongcParse::kError;
        } else if (a.input) {
            error = "more than one input file";
            return SongcParse::kError;
        } else {
            a.input = arg;
        }
    }
    error = checkCombination(dump, inspect, init, a);
    if (!error.empty()) return SongcParse::kError;
    // The check has left at most one of these conditions true, so their order decides nothing.
    a.mode = a.words      ? SongcMode::kPhonemes
             : inspect    ? SongcMode::kInspect
             : init       ? SongcMode::kInit
             : dump       ? SongcMode::kDump
             : a.platform ? SongcMode::kPublish
                          : SongcMode::kCompile;
    return SongcParse::kRun;
}

}  // namespace vantorelle::songc
