// vantorelle-songc SONG.toml -o IMAGE [--midi FILE]: compiles a song file and its MIDI file
// into a song image.
// vantorelle-songc --dump [IMAGE] -o DIR: writes DIR/song.toml and DIR/score.mid, which compile
// back to the same image; without IMAGE, the song built into the program.
// vantorelle-songc --inspect FILE.mid: what a MIDI file holds, per channel and track.
// vantorelle-songc --init FILE.mid -o SONG.toml: a starting song file for any MIDI file.
// IMAGE may be "-" (standard output), a device or a FIFO, written in place; a symbolic link's
// target is replaced; a regular file only once the whole image is written.
// vantorelle-songc --phonemes "WORDS" [--sung] [--language L]: prints the phoneme text the
// compiler makes of WORDS (spoken, or sung with --sung), to paste into a song file and edit.
// Exit status: 0 success, 1 a file could not be read or written, 2 bad input or usage.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "tools/songc/EspeakPhonemizer.h"
#include "tools/songc/MidiCommands.h"
#include "tools/songc/SongCompiler.h"

#ifdef VANTORELLE_SONGC_EMBEDDED
#include "data/EmbeddedSong.h"
#endif

using namespace vantorelle::songc;
using vantorelle::InputFile;
using vantorelle::OutputFile;
using vantorelle::TempFileGuard;

namespace {

constexpr int kOk = 0;
constexpr int kIoFailure = 1;
constexpr int kBadInput = 2;

int usage(const char* message) {
    if (message) std::fprintf(stderr, "vantorelle-songc: %s\n", message);
    std::fprintf(stderr,
                 "usage: vantorelle-songc SONG.toml -o IMAGE [--midi FILE]\n"
                 "       vantorelle-songc --dump [IMAGE] -o DIR\n"
                 "       vantorelle-songc --inspect FILE.mid\n"
                 "       vantorelle-songc --init FILE.mid -o SONG.toml\n"
                 "       vantorelle-songc --phonemes \"WORDS\" [--sung] [--language L]\n");
    return kBadInput;
}

// Diagnostics as a reader can take them in: the first kMaxLines, each cut after kMaxLineBytes
// (a megabyte key is named by its start), then a count of the rest.
void printDiagnostics(const Diagnostics& diagnostics) {
    constexpr size_t kMaxLines = 50;
    constexpr size_t kMaxLineBytes = 1000;
    const size_t shown = std::min(diagnostics.lines.size(), kMaxLines);
    for (size_t i = 0; i < shown; ++i) {
        const std::string& line = diagnostics.lines[i];
        if (line.size() <= kMaxLineBytes) {
            std::fprintf(stderr, "%s\n", line.c_str());
        } else {
            std::fprintf(stderr, "%s... (%zu more bytes)\n", line.substr(0, kMaxLineBytes).c_str(),
                         line.size() - kMaxLineBytes);
        }
    }
    if (diagnostics.lines.size() > shown)
        std::fprintf(stderr, "vantorelle-songc: %zu more problems not shown\n",
                     diagnostics.lines.size() - shown);
}

int compile(const std::string& songPath, const std::optional<std::string>& midi,
            const std::string& output) {
    // An input named as the output is refused first; the song file's MIDI file is checked
    // once the song file names it, before it is read.
    for (const std::string* input : {&songPath, midi ? &*midi : nullptr})
        if (input && InputFile::sameFile(*input, output)) {
            std::fprintf(stderr, "%s\n", InputFile::sameFileMessage(*input, output).c_str());
            return kBadInput;
        }
    // The output is checked before any work: a folder or an unwritable place fails at once.
    OutputFile out;
    if (!out.open(output, &TempFileGuard::program())) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return kIoFailure;
    }
    std::vector<uint8_t> image;
    Diagnostics diagnostics;
    std::string notes;
    const int status =
        compileFiles(songPath, midi, image, diagnostics, &notes, &espeakPhonemizer(), output);
    // With the image on standard output the notes go to the error stream.
    std::FILE* noteStream = output == "-" ? stderr : stdout;
    if (!notes.empty()) std::fprintf(noteStream, "%s\n", notes.c_str());
    for (const std::string& line : diagnostics.notes)
        std::fprintf(noteStream, "%s\n", line.c_str());
    for (const std::string& line : diagnostics.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    printDiagnostics(diagnostics);
    if (status != kOk) return status;
    if (!out.write(image.data(), image.size()) || !out.commit()) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return kIoFailure;
    }
    return kOk;
}

int dump(const std::optional<std::string>& imagePath, const std::string& directory) {
    std::vector<uint8_t> image;
    std::string name;
    std::string error;
    if (imagePath) {
        name = *imagePath;
        if (!readWholeFile(name, image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kIoFailure;
        }
    } else {
#ifdef VANTORELLE_SONGC_EMBEDDED
        name = "embedded song";
        image.assign(vantorelle::kEmbeddedSong,
                     vantorelle::kEmbeddedSong + vantorelle::kEmbeddedSongSize);
#else
        return usage("this build carries no embedded song: name the IMAGE to dump");
#endif
    }
    SongSource song;
    std::vector<uint8_t> midi;
    if (!dumpImage(image.data(), image.size(), song, midi, error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return kBadInput;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot create directory: %s\n", directory.c_str(),
                     ec.message().c_str());
        return kIoFailure;
    }
    const std::string text = writeSongFile(song);
    const std::string base =
        directory.empty() || directory.back() == '/' ? directory : directory + "/";
    // Both files or neither: each is written out in full before either replaces its old file.
    OutputFile score, songFile;
    OutputFile* const both[] = {&score, &songFile};
    TempFileGuard* guard = &TempFileGuard::program();
    const bool ok = score.open(base + "score.mid", guard) &&
                    songFile.open(base + "song.toml", guard) &&
                    score.write(midi.data(), midi.size()) &&
                    songFile.write(text.data(), text.size()) && OutputFile::commitAll(both, 2);
    if (!ok) {
        std::fprintf(stderr, "%s\n",
                     (score.errorCode() ? score.error() : songFile.error()).c_str());
        return kIoFailure;
    }
    return kOk;
}

// The phoneme text on stdout, the syllable count on stderr.
int phonemes(const std::string& words, const LyricsOptions& options) {
    Lyrics lyrics;
    std::string error;
    if (!phonemizeLyrics(espeakPhonemizer(), words, options, lyrics, error)) {
        std::fprintf(stderr, "vantorelle-songc: %s\n", error.c_str());
        return kBadInput;
    }
    std::printf("%s\n", lyrics.text.c_str());
    std::fprintf(stderr, "%d %s\n", lyrics.syllables,
                 lyrics.syllables == 1 ? "syllable" : "syllables");
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    bool dumpMode = false, inspectMode = false, initMode = false;
    std::optional<std::string> input, output, midi, words, language;
    bool sung = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump") {
            dumpMode = true;
        } else if (arg == "--inspect") {
            inspectMode = true;
        } else if (arg == "--init") {
            initMode = true;
        } else if (arg == "-o" || arg == "--midi" || arg == "--phonemes" || arg == "--language") {
            if (i + 1 >= argc) return usage((arg + " needs a value").c_str());
            (arg == "-o"           ? output
             : arg == "--midi"     ? midi
             : arg == "--phonemes" ? words
                                   : language) = argv[++i];
        } else if (arg == "--sung") {
            sung = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(nullptr);
            return kOk;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else if (input) {
            return usage("more than one input file");
        } else {
            input = arg;
        }
    }
    if (words) {
        if (dumpMode || inspectMode || initMode || input || output || midi)
            return usage("--phonemes takes only --sung and --language");
        LyricsOptions options;
        options.mode = sung ? LyricsMode::kSung : LyricsMode::kSpoken;
        if (language) options.language = *language;
        return phonemes(*words, options);
    }
    if (sung || language) return usage("--sung and --language go with --phonemes");
    if (dumpMode + inspectMode + initMode > 1)
        return usage("--dump, --inspect and --init exclude each other");
    if (inspectMode) {
        if (!input) return usage("--inspect needs a MIDI file");
        if (output || midi) return usage("--inspect takes only the MIDI file");
        return inspectMidiFile(*input);
    }
    if (!output) return usage("no output: give -o");
    if (initMode) {
        if (!input) return usage("--init needs a MIDI file");
        if (midi) return usage("--midi applies to compiling only");
        if (InputFile::sameFile(*input, *output)) {
            std::fprintf(stderr, "%s\n", InputFile::sameFileMessage(*input, *output).c_str());
            return kBadInput;
        }
        return initSongFile(*input, *output);
    }
    if (dumpMode) {
        if (midi) return usage("--midi applies to compiling only");
        return dump(input, *output);
    }
    if (!input) return usage("no song file");
    return compile(*input, midi, *output);
}
