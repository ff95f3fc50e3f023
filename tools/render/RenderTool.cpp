// vantorelle-render: renders the embedded song, or a song image file, to a WAV file.
#ifdef _WIN32
#include <io.h>

#include "io/WidePath.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/EmbeddedSong.h"
#include "io/EscapedText.h"
#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "player/SongPlayer.h"
#include "synth/RenderWorkers.h"
#include "tools/render/ProgressBar.h"

using namespace vantorelle;

namespace {

// The usage text below spells this name out again, so a change here has to be made there too.
constexpr const char* kDefaultOutput = "kelmoth qz1998 - vantorelle.wav";
// Used to open the song, to turn --max-seconds into frames and to print the length in
// milliseconds. The usage text states the rate as a literal.
constexpr int32_t kSampleRate = 44100;
constexpr int kNonFinite = 3;  // exit status: written, but the samples turned non-finite

const char kUsage[] =
    "usage: vantorelle-render [IMAGE] [-o FILE] [--format s16|f32] [--max-seconds N]\n"
    "                         [--mute LIST | --solo LIST] [--spectrogram FILE.png]\n"
    "                         [--info] [--quiet] [--threads N]\n"
    "Renders the embedded song (or the song image IMAGE) to a 44100 Hz stereo WAV file.\n"
    "  -o FILE           output file (default \"kelmoth qz1998 - vantorelle.wav\")\n"
    "  --format s16|f32  16-bit PCM (default) or unclipped 32-bit float samples\n"
    "  --max-seconds N   stop after N seconds of audio\n"
    "  --mute LIST       leave out channels, e.g. 1,2,10 (channels 1 to 16)\n"
    "  --solo LIST       render only these channels\n"
    "  --spectrogram F   also draw the rendered file's spectrogram into the PNG file F (sox)\n"
    "  --info            print the song's facts and exit\n"
    "  --quiet           no progress bar\n"
    "  --threads N       render threads (default: 4, or the cores this process may use if\n"
    "                    fewer; never more than those; the output is the same for every count)\n"
    "FILE may be \"-\" (standard output), a device or a FIFO, which are written in place; a\n"
    "symbolic link's target is replaced; a regular file is replaced only once the whole\n"
    "rendering is written. Past 4 GiB of samples the file is written as RF64.\n"
    "Exit status: 0 written; 1 the output cannot be written (nothing is left behind);\n"
    "2 bad arguments or an invalid song image; 3 written, but the samples turned\n"
    "non-finite (NaN or infinite) part way: the message names the time and the channels.\n";

// Filled by parseArguments and then only read by main. The image pointer refers to the argument
// text itself and owns nothing, so the argument strings must outlive this object.
struct Options {
    const char* image = nullptr;
    std::string output = kDefaultOutput;
    SampleFormat format = SampleFormat::Pcm16;
    // Negative means no limit was given, and main then leaves the frame limit at its default. Zero
    // is a real value that the parser accepts.
    double maxSeconds = -1.0;
    uint32_t muted = 0;   // --mute: the union of the lists
    uint32_t soloed = 0;  // --solo: the union of the lists
    bool muteGiven = false;
    bool soloGiven = false;
    std::string spectrogram;
    bool info = false;
    bool quiet = false;
    int threads = 0;  // 0: RenderWorkers' default
};

// "1,2,10" -> bits 0, 1 and 9; false on anything but channel numbers 1..16.
bool parseChannels(const char* text, uint32_t& mask) {
    // The mask starts afresh on each call, so a caller that wants the union of several lists has
    // to OR the results itself.
    mask = 0;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long c = std::strtol(p, &end, 10);
        // No digits at this point (as in "1,,2", where the second number would start at a comma)
        // leaves end at p. A number too large for long comes back as LONG_MAX or LONG_MIN and
        // fails the range test.
        if (end == p || c < 1 || c > 16) return false;
        // Channel 10 sets bit 9. A channel named twice sets the same bit again, which changes
        // nothing.
        mask |= 1u << (c - 1);
        p = end;
        if (*p == ',') {
            ++p;
            // A comma must be followed by another number, so "1,2," is refused here rather than
            // ending the loop as a valid list.
            if (!*p) return false;
        } else if (*p) {
            // Anything but a comma after a number ends the parse, so a range such as "1-3" is
            // refused.
            return false;
        }
    }
    // Empty text never enters the loop and is refused here, so a mask that is accepted has at
    // least one bit set.
    return p != text;
}

// Returns the exit status for bad arguments, so that parseArguments can report and leave in one
// statement.
int usageError(const char* message, const char* arg = nullptr) {
    if (arg)
        std::fprintf(stderr, "vantorelle-render: %s: %s\n", message, arg);
    else
        std::fprintf(stderr, "vantorelle-render: %s\n", message);
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

// Returns -1 when the arguments are fine, else the exit code.
int parseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value, or gives null when there is none. It
        // captures i by reference: stepping i here keeps the loop from reading the value as an
        // option of its own. The value is not examined, which is what lets "-o -" through.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        // Help ends the parse at once with 0, which main takes as an exit code. Arguments after it
        // are not looked at, while an error before it has already been reported.
        if (a == "-h" || a == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else if (a == "-o") {
            const char* v = value("-o");
            if (!v || !*v) return usageError("-o needs a file name");
            o.output = v;
        } else if (a == "--format") {
            const char* v = value("--format");
            if (!v) return usageError("--format needs s16 or f32");
            if (std::strcmp(v, "s16") == 0)
                o.format = SampleFormat::Pcm16;
            else if (std::strcmp(v, "f32") == 0)
                o.format = SampleFormat::Float32;
            else
                return usageError("unknown format (use s16 or f32)", v);
        } else if (a == "--max-seconds") {
            const char* v = value("--max-seconds");
            if (!v) return usageError("--max-seconds needs a number");
            char* end = nullptr;
            const double s = std::strtod(v, &end);
            // *end refuses trailing text such as "5s". Writing the test as !(s >= 0.0) also
            // refuses NaN, which strtod accepts as a word and which would pass a plain s < 0.0;
            // infinity fails the upper limit.
            if (end == v || *end || !(s >= 0.0) || s > 86400.0)
                return usageError("--max-seconds needs a number of seconds from 0 to 86400", v);
            o.maxSeconds = s;
        } else if (a == "--mute" || a == "--solo") {
            const char* v = value(a.c_str());
            uint32_t mask = 0;
            if (!v || !parseChannels(v, mask))
                return usageError("--mute and --solo need channel numbers 1 to 16, like 1,2,10",
                                  v ? v : a.c_str());
            if (a == "--mute") {
                o.muteGiven = true;
                // Repeated options add up: "--mute 1 --mute 2" gives 0x3, the same as "--mute
                // 1,2".
                o.muted |= mask;
            } else {
                o.soloGiven = true;
                o.soloed |= mask;
            }
            // Tested after each list, so the pair is refused whichever option comes first.
            if (o.muteGiven && o.soloGiven)
                return usageError("--mute and --solo exclude each other");
        } else if (a == "--spectrogram") {
            const char* v = value("--spectrogram");
            if (!v || !*v) return usageError("--spectrogram needs a PNG file name");
            o.spectrogram = v;
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--threads") {
            const char* v = value("--threads");
            if (!v) return usageError("--threads needs a number of threads");
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            // The upper limit also catches the LONG_MAX that strtol gives on overflow, and makes
            // the value fit the int below. Zero is refused because Options uses it for "not
            // given".
            if (end == v || *end || n < 1 || n > 1024)
                return usageError("--threads needs a number of threads from 1 to 1024", v);
            o.threads = static_cast<int>(n);
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" ends up here as well: it names standard output after -o, but cannot stand
            // for the input image.
            return usageError("unknown option", argv[i]);
        } else if (o.image) {
            return usageError("more than one song image given", argv[i]);
        } else {
            o.image = argv[i];
        }
    }
    // Soloing is turned into muting every other channel: --solo 1,2 gives soloed 0x3 and muted
    // 0xFFFC. The mask keeps the complement to the 16 channel bits. This waits until the loop is
    // done because a later --solo may add channels, and it overwrites no --mute list since the two
    // exclude each other.
    if (o.soloGiven) o.muted = ~o.soloed & 0xFFFFu;
    // Checked after the loop because -o may follow --spectrogram on the command line.
    if (!o.spectrogram.empty() && o.output == "-")
        return usageError("--spectrogram reads the rendered file: it needs -o FILE, not -o -");
    return -1;
}

// Indexed by position in the image's global bytes, so the order here is the order of those bytes.
// Each value needs a name: entries left out would be null pointers handed to printf.
const char* const kGlobalNames[kGlobalValueCount] = {
    "reverbTime", "reverbDamping", "reverbLowCut", "reverbGain",   "delayMix",      "delayFeedback",
    "delayTimeL", "delayTimeR",    "delayRate",    "delayDepth",   "delayPhase",    "lowCut",
    "highCut",    "compMode",      "compStereo",   "compAutoGain", "compLookahead", "compThreshold",
    "compRatio",  "compAttack",    "compRelease",  "compOutGain"};

// Reads the view and the patch bank of a player that has opened its song; main calls it only after
// open succeeds.
void printInfo(const SongPlayer& player) {
    const SongView& v = player.view;
    std::printf("ticks per quarter: %u\n", v.ticksPerQuarter);
    std::printf("end time: %u ticks\n", v.endTime);
    std::printf("tempo events: %u\n", v.globalEventCount);
    // Events store the distance from the one before, so this sum turns them into absolute ticks.
    uint32_t tick = 0;
    const uint32_t g = v.globalEventCount;
    for (uint32_t i = 0; i < g; ++i) {
        const GlobalEvent e = SongImageCodec::decodeGlobalEvent(v.globalEvents, g, i);
        tick += e.tick;  // the delta time
        const uint32_t tempo = e.microsPerQuarter;
        // 500000 us per quarter prints as 120.00 per minute. A tempo of zero prints 0.00 instead
        // of dividing by it.
        std::printf("  tick %u: %u us per quarter (%.2f per minute), %u/%u\n", tick, tempo,
                    tempo ? 60e6 / tempo : 0.0, e.numerator, e.denominator);
    }
    std::printf("channels:\n");
    for (int ch = 0; ch < kTrackCount; ++ch) {
        const ChannelTrack& t = v.tracks[ch];
        // Only notes count here: a channel that has controllers or programs but no notes is still
        // listed as empty.
        if (t.streams[kNoteStream].count == 0) {
            std::printf("  %2d: empty\n", ch + 1);
            continue;
        }
        std::printf("  %2d: notes %u, programs %u, pitch bends %u, controllers", ch + 1,
                    t.streams[kNoteStream].count, t.streams[kProgramStream].count,
                    t.streams[kPitchBendStream].count);
        for (int k = 0; k < 7; ++k)
            std::printf(" %d:%u", k + 1, t.streams[kFirstControllerStream + k].count);
        std::printf("\n");
    }
    const PatchBank& bank = player.engine.patchBank;
    std::printf("patches: %u\n", bank.programCount);
    for (uint32_t p = 0; p < bank.programCount; ++p) {
        const Patch patch = bank.patch(p);
        std::printf("  %3u: polyphony %d, routes %d\n", p, patch.polyphony(), patch.routeCount());
    }
    std::printf("global settings (%u bytes):\n", v.globalsSize);
    // The block may be shorter than the name table or longer, so both ends are checked. Bytes past
    // the names are counted in the heading but not listed.
    for (int i = 0; i < kGlobalValueCount && i < int(v.globalsSize); ++i)
        std::printf("  %-14s %u\n", kGlobalNames[i], v.globals[i]);
    // Stays zero when the image has no speech block. The cap keeps the loop below within
    // kSpeechTextCount, whatever count the block states.
    uint32_t texts = 0;
    if (v.speechBlock)
        texts =
            std::min<uint32_t>(SongImageCodec::speechTextCount(v.speechBlock), kSpeechTextCount);
    std::printf("speech texts: %u\n", texts);
    for (uint32_t i = 0; i < texts; ++i)
        std::printf("  %2u: \"%s\"\n", i, escapedText(v.speechTexts[i]).c_str());
    // Multiplied in 64 bits because frames times 1000 passes 32 bits after about 97 seconds of
    // audio. 4410 frames give 100 ms.
    std::printf("length: %llu frames, %u ms\n", (unsigned long long)player.lengthFrames,
                uint32_t(uint64_t(player.lengthFrames) * 1000 / kSampleRate));
}

#ifdef _WIN32
// The Windows edition renders only; the spectrogram is drawn by the Linux build's sox run.
int drawSpectrogram(const std::string&, const std::string& png) {
    // By the time main gets here the WAV file is already written; only the picture is missing, and
    // the exit status is 1.
    std::fprintf(stderr, "vantorelle-render: %s: the Windows edition does not run sox\n",
                 png.c_str());
    return 1;
}
#else
// Runs sox on the rendered file; arguments go straight to the program, never through a shell.
int drawSpectrogram(const std::string& wav, const std::string& png) {
    // sox writes a temporary file of a unique name beside the picture, renamed over it when done.
    const size_t slash = png.rfind('/');
    // "out/a.png" gives "out/.vantorelle-XXXXXX.png", and a name without a slash gives one in the
    // current folder. Sharing the picture's folder keeps the final rename within one file system.
    std::string part =
        png.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".vantorelle-" + "XXXXXX.png";
    // Replaces the six X in place and creates the file. The 4 is the length of ".png" and has to
    // follow any change of that suffix.
    const int fd = mkstemps(part.data(), 4);
    if (fd < 0) {
        std::fprintf(stderr, "vantorelle-render: %s: cannot write: %s\n", png.c_str(),
                     std::strerror(errno));
        return 1;
    }
    close(fd);
    // "remix -" mixes the channels down to one, so sox draws a single panel; "-n" discards the
    // audio output.
    std::vector<std::string> args = {"sox", wav,   "-n", "remix", "-",  "spectrogram", "-x", "1600",
                                     "-y",  "513", "-z", "100",   "-t", "vantorelle",  "-o", part};
    // These pointers refer to the strings in args, which must not be changed or resized until the
    // program has been started. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "vantorelle-render: %s: cannot run sox: %s\n", png.c_str(),
                     std::strerror(errno));
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The rename is tried only after sox exits with 0, so a failed run leaves an older picture
    // untouched.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::rename(part.c_str(), png.c_str()) != 0) {
        std::remove(part.c_str());
        std::fprintf(stderr, "vantorelle-render: %s: sox could not draw the spectrogram\n",
                     png.c_str());
        return 1;
    }
    return 0;
}
#endif

// The progress callback receives nothing but the fraction, so it finds the bar through this
// pointer. main sets it before rendering starts; onProgress does not check for null.
ProgressBar* activeBar = nullptr;
void onProgress(float fraction) {
    activeBar->update(fraction);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The arguments as typed, in UTF-8, rather than through the ANSI code page.
    std::vector<std::string> arguments = utf8Arguments();
    // The pointers refer to the strings in arguments, and Options keeps one of them as the image
    // name, so both vectors stay in main's scope until it returns. If the list comes back empty,
    // the original argc and argv are used.
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = int(arguments.size());
        argv = pointers.data();
    }
#endif
    Options o;
    if (const int code = parseArguments(argc, argv, o); code >= 0) return code;

    // No output may overwrite an input or the other output.
    const std::pair<std::string, std::string> clashes[] = {
        {o.image ? o.image : "", o.output},
        {o.image ? o.image : "", o.spectrogram},
        {o.output, o.spectrogram},
    };
    // An empty name stands for "not given" and is skipped. This runs before anything is opened,
    // and also applies with --info, where the default output name still takes part.
    for (const auto& [input, output] : clashes)
        if (!input.empty() && !output.empty() && InputFile::sameFile(input, output)) {
            std::fprintf(stderr, "vantorelle-render: %s\n",
                         InputFile::sameFileMessage(input, output).c_str());
            return 2;
        }

    // Declared at this level because image may point into it for the rest of main.
    std::vector<uint8_t> file;
    const uint8_t* image = kEmbeddedSong;
    size_t size = kEmbeddedSongSize;
    std::string imageName = "embedded song";
    if (o.image) {
        std::string error;
        if (!InputFile::read(o.image, kMaxImageSize, file, error)) {
            std::fprintf(stderr, "vantorelle-render: %s\n", error.c_str());
            return 2;
        }
        image = file.data();
        size = file.size();
        imageName = o.image;
    }

    // Static storage keeps the player off the stack.
    static SongPlayer player;
    player.timeUnitsPerSecond = 1000;
    player.mutedChannels = o.muted;
    ParseError error;
    if (!player.open(image, size, kSampleRate, &error)) {
        std::fprintf(stderr, "vantorelle-render: %s: invalid song image at offset %zu: %s\n",
                     imageName.c_str(), error.offset, error.message.c_str());
        return 2;
    }
    // Leaves before any output is opened, so --info never touches the output file.
    if (o.info) {
        printInfo(player);
        return 0;
    }

    WaveOptions wave;
    wave.format = o.format;
    wave.threads = o.threads;
    // Fewer threads than asked for only where the process may use fewer cores (or past the
    // engine's most render threads); said once.
    if (const int threads = RenderWorkers::threadsFor(o.threads); o.threads > threads) {
        const int cores = RenderWorkers::allowedCores();
        if (cores < o.threads)
            std::fprintf(stderr,
                         "vantorelle-render: --threads %d: this process may use %d core%s; "
                         "rendering on %d thread%s\n",
                         o.threads, cores, cores == 1 ? "" : "s", threads, threads == 1 ? "" : "s");
        else
            std::fprintf(stderr,
                         "vantorelle-render: --threads %d: rendering on %d threads, the most the "
                         "engine uses\n",
                         o.threads, threads);
    }
    wave.tempGuard = &TempFileGuard::program();
    // The cast drops a fraction of a frame: 2.5 seconds become 110250 frames.
    if (o.maxSeconds >= 0.0) wave.maxFrames = static_cast<uint64_t>(o.maxSeconds * kSampleRate);
    ProgressBar bar(stderr);
    activeBar = &bar;
#ifdef _WIN32
    // The bar is drawn on standard error, so that is the stream tested: redirected to a file, it
    // receives messages but no bar.
    const bool showProgress = !o.quiet && _isatty(_fileno(stderr));
#else
    const bool showProgress = !o.quiet && isatty(STDERR_FILENO);
#endif
    const bool ok =
        player.renderToWave(o.output.c_str(), showProgress ? onProgress : nullptr, wave);
    if (showProgress) bar.finish();
    if (!ok) {
        std::fprintf(stderr, "vantorelle-render: %s\n", player.lastError.c_str());
        return 1;
    }
    // The file stays in place, but this return comes before the spectrogram, so none is drawn for
    // such a rendering.
    if (player.lastNonFinite.found) {
        std::fprintf(stderr, "vantorelle-render: %s: %s\n", o.output.c_str(),
                     player.lastNonFinite.describe(kSampleRate).c_str());
        return kNonFinite;
    }
    // The picture's result becomes the exit status, so 1 can also mean that the WAV file is
    // complete and only the picture failed.
    if (!o.spectrogram.empty()) return drawSpectrogram(o.output, o.spectrogram);
    return 0;
}
