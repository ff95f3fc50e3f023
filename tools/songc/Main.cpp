// vantorelle-songc SONG.toml -o IMAGE [--midi FILE]: compiles a song file and its MIDI file
// into a song image.
// vantorelle-songc --dump [IMAGE] -o DIR: writes DIR/song.toml and DIR/score.mid, which compile
// back to the same image; without IMAGE, the song built into the program.
// vantorelle-songc SONG.toml|IMAGE -o OUT --player windows|linux|web: a standalone player of the
// song: the prebuilt song-less player program (beside this program, or in the build trees
// build/ and build-windows/) with the packed image appended, or a folder with the web edition's
// page (share/vantorelle/web, or build-web/) and the image beside it as song.img.
// vantorelle-songc --inspect FILE.mid: what a MIDI file holds, per channel and track.
// vantorelle-songc --init FILE.mid -o SONG.toml: a starting song file for any MIDI file.
// IMAGE may be "-" (standard output), a device or a FIFO, written in place; a symbolic link's
// target is replaced; a regular file only once the whole image is written.
// vantorelle-songc --phonemes "WORDS" [--sung] [--language L]: prints the phoneme text the
// compiler makes of WORDS (spoken, or sung with --sung), to paste into a song file and edit.
// Exit status: 0 success, 1 a file could not be read or written, 2 bad input or usage.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "player/SongPack.h"
#include "player/SongPackWriter.h"
#include "tools/songc/EspeakPhonemizer.h"
#include "tools/songc/MidiCommands.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SongcArguments.h"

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
                 "       vantorelle-songc SONG.toml|IMAGE -o OUT --player windows|linux|web "
                 "[--midi FILE]\n"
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

// Compiles the song file into image for output (which its MIDI file must not be), its notes
// and problems on the error stream (or standard output when noteStream says so). Returns the
// exit status.
int compileToImage(const std::string& songPath, const std::optional<std::string>& midi,
                   std::vector<uint8_t>& image, std::FILE* noteStream, const std::string& output) {
    Diagnostics diagnostics;
    std::string notes;
    const int status =
        compileFiles(songPath, midi, image, diagnostics, &notes, &espeakPhonemizer(), output);
    if (!notes.empty()) std::fprintf(noteStream, "%s\n", notes.c_str());
    for (const std::string& line : diagnostics.notes)
        std::fprintf(noteStream, "%s\n", line.c_str());
    for (const std::string& line : diagnostics.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    printDiagnostics(diagnostics);
    return status;
}

// Opens output for writing, before any work: an output that is one of the inputs (null
// entries skipped) is refused first, then a folder or an unwritable place fails at once.
// Returns the exit status.
int openOutput(std::initializer_list<const std::string*> inputs, const std::string& output,
               OutputFile& out) {
    for (const std::string* input : inputs)
        if (input && InputFile::sameFile(*input, output)) {
            std::fprintf(stderr, "%s\n", InputFile::sameFileMessage(*input, output).c_str());
            return kBadInput;
        }
    if (!out.open(output, &TempFileGuard::program())) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return kIoFailure;
    }
    return kOk;
}

int compile(const std::string& songPath, const std::optional<std::string>& midi,
            const std::string& output) {
    // The song file's MIDI file is checked once the song file names it, before it is read.
    OutputFile out;
    if (const int status = openOutput({&songPath, midi ? &*midi : nullptr}, output, out);
        status != kOk)
        return status;
    std::vector<uint8_t> image;
    // With the image on standard output the notes go to the error stream.
    const int status =
        compileToImage(songPath, midi, image, output == "-" ? stderr : stdout, output);
    if (status != kOk) return status;
    if (!out.write(image.data(), image.size()) || !out.commit()) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return kIoFailure;
    }
    return kOk;
}

// The folder this program lives in ("" when the system does not tell).
std::string ownFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// The prebuilt song-less player for a platform: beside this program (installed, or the native
// build tree for Linux), else in the Windows build tree beside the native one.
std::optional<std::string> findPlayerProgram(const std::string& platform, std::string& tried) {
    const std::string folder = ownFolder();
    const bool windows = platform == "windows";
    const std::string name = windows ? "vantorelle-player.exe" : "vantorelle-player";
    std::vector<std::string> places = {folder + "/" + name};
    if (windows)
        places.push_back(
            (std::filesystem::path(folder).parent_path() / "build-windows" / name).string());
    for (const std::string& place : places) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(place, ec))
            return std::filesystem::weakly_canonical(place, ec).string();
        tried += (tried.empty() ? "" : " or ") + place;
    }
    return std::nullopt;
}

// The web edition's page (scripts/build-web): installed under share/vantorelle/web beside this
// program's bin/, or the build tree build-web/ beside the native one.
std::optional<std::string> findWebPage(std::string& tried) {
    const std::filesystem::path up = std::filesystem::path(ownFolder()).parent_path();
    for (const std::filesystem::path& place :
         {up / "share" / "vantorelle" / "web", up / "build-web"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(place / "index.html", ec) &&
            std::filesystem::is_regular_file(place / "vantorelle.wasm", ec))
            return place.string();
        tried += (tried.empty() ? "" : " or ") + place.string();
    }
    return std::nullopt;
}

// The song to publish: a song file when the name ends in ".toml" (compiled), else a song image
// (checked). Returns the exit status.
int publishedImage(const std::string& input, const std::optional<std::string>& midi,
                   std::vector<uint8_t>& image, const std::string& output) {
    std::string error;
    if (input.size() >= 5 && input.compare(input.size() - 5, 5, ".toml") == 0)
        return compileToImage(input, midi, image, stdout, output);
    if (midi) return usage("--midi applies to a song file, not to an image");
    if (!readWholeFile(input, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kIoFailure;
    }
    vantorelle::SongView view;
    vantorelle::ParseError parseError;
    if (!vantorelle::parseSongImage(image.data(), image.size(), view, &parseError)) {
        std::fprintf(stderr, "%s: not a valid song image: byte %zu: %s\n", input.c_str(),
                     parseError.offset, parseError.message.c_str());
        return kBadInput;
    }
    return kOk;
}

// A standalone program: the song-less player program with the packed image appended.
int publishProgram(const std::string& input, const std::optional<std::string>& midi,
                   const std::string& output, const std::string& platform) {
    std::string tried;
    const std::optional<std::string> program = findPlayerProgram(platform, tried);
    if (!program) {
        std::fprintf(stderr, "vantorelle-songc: no prebuilt %s player: %s is missing (%s)\n",
                     platform.c_str(), tried.c_str(),
                     platform == "windows" ? "scripts/build-windows makes it"
                                           : "the build makes it with the player");
        return kIoFailure;
    }
    OutputFile out;
    if (const int status = openOutput({&*program, &input}, output, out); status != kOk)
        return status;
    std::vector<uint8_t> image;
    if (const int status = publishedImage(input, midi, image, output); status != kOk) return status;
    std::vector<uint8_t> player;
    std::string error;
    if (!readWholeFile(*program, player, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kIoFailure;
    }
    const bool pe = player.size() > 2 && player[0] == 'M' && player[1] == 'Z';
    if (vantorelle::programExtent(player.data(), player.size()) != player.size() ||
        pe != (platform == "windows")) {
        std::fprintf(stderr, "%s: not a song-less %s player program\n", program->c_str(),
                     platform.c_str());
        return kIoFailure;
    }
    const std::vector<uint8_t> packed = vantorelle::packSong(image.data(), image.size());
    const std::vector<uint8_t> bytes = vantorelle::appendSong(player, packed);
    const bool replaced = !out.inPlace();
    if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return kIoFailure;
    }
    // A program: executable by whoever may read it, as the umask allows.
    if (replaced) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::chmod(output.c_str(), 0777 & ~mask) != 0) {
            std::fprintf(stderr, "%s: cannot make it executable: %s\n", output.c_str(),
                         std::strerror(errno));
            return kIoFailure;
        }
    }
    return kOk;
}

// A folder with the web edition's page and the song beside it as song.img, which the page
// plays instead of the song built into its module. Every file is written out before any
// replaces an older one.
int publishPage(const std::string& input, const std::optional<std::string>& midi,
                const std::string& output) {
    std::string tried;
    const std::optional<std::string> page = findWebPage(tried);
    if (!page) {
        std::fprintf(stderr,
                     "vantorelle-songc: no prebuilt web page: %s is missing (scripts/build-web "
                     "makes it)\n",
                     tried.c_str());
        return kIoFailure;
    }
    std::vector<uint8_t> image;
    if (const int status = publishedImage(input, midi, image, output); status != kOk) return status;
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot create directory: %s\n", output.c_str(),
                     ec.message().c_str());
        return kIoFailure;
    }
    // Folders, which the input files' identity check does not open.
    if (std::filesystem::equivalent(output, *page, ec)) {
        std::fprintf(stderr, "%s: the output would overwrite the page it copies\n", output.c_str());
        return kBadInput;
    }
    // The page: its document, scripts and module (not the build's other files).
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(*page, ec)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file(ec) &&
            (extension == ".html" || extension == ".js" || extension == ".mjs" ||
             extension == ".wasm" || extension == ".css"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::unique_ptr<OutputFile>> outs;
    TempFileGuard* guard = &TempFileGuard::program();
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        outs.push_back(std::make_unique<OutputFile>());
        return outs.back()->open((std::filesystem::path(output) / name).string(), guard) &&
               outs.back()->write(bytes.data(), bytes.size());
    };
    bool ok = true;
    std::string error;
    for (const std::filesystem::path& file : files) {
        std::vector<uint8_t> bytes;
        if (!readWholeFile(file.string(), bytes, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kIoFailure;
        }
        ok = ok && write(file.filename().string(), bytes);
    }
    ok = ok && write("song.img", image);
    std::vector<OutputFile*> all;
    for (auto& out : outs) all.push_back(out.get());
    if (!ok || !OutputFile::commitAll(all.data(), all.size())) {
        for (OutputFile* out : all)
            if (out->errorCode()) {
                std::fprintf(stderr, "%s\n", out->error().c_str());
                break;
            }
        return kIoFailure;
    }
    return kOk;
}

int publish(const std::string& input, const std::optional<std::string>& midi,
            const std::string& output, const std::string& platform) {
    if (platform == "web") {
        if (output == "-") return usage("--player web writes a folder, not standard output");
        return publishPage(input, midi, output);
    }
    if (platform != "windows" && platform != "linux")
        return usage(("--player takes windows, linux or web, not \"" + platform + "\"").c_str());
    return publishProgram(input, midi, output, platform);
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
    SongcArguments a;
    std::string error;
    switch (parseSongcArguments(argc, argv, a, error)) {
        case SongcParse::kHelp:
            usage(nullptr);
            return kOk;
        case SongcParse::kError:
            return usage(error.c_str());
        case SongcParse::kRun:
            break;
    }
    switch (a.mode) {
        case SongcMode::kPhonemes: {
            LyricsOptions options;
            options.mode = a.sung ? LyricsMode::kSung : LyricsMode::kSpoken;
            if (a.language) options.language = *a.language;
            return phonemes(*a.words, options);
        }
        case SongcMode::kInspect:
            return inspectMidiFile(*a.input);
        case SongcMode::kInit:
            if (InputFile::sameFile(*a.input, *a.output)) {
                std::fprintf(stderr, "%s\n",
                             InputFile::sameFileMessage(*a.input, *a.output).c_str());
                return kBadInput;
            }
            return initSongFile(*a.input, *a.output);
        case SongcMode::kDump:
            return dump(a.input, *a.output);
        case SongcMode::kPublish:
            return publish(*a.input, a.midi, *a.output, *a.platform);
        case SongcMode::kCompile:
            break;
    }
    return compile(*a.input, a.midi, *a.output);
}
