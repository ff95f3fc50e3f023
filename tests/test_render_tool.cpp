// vantorelle-render as a user runs it: arguments, --info, output files and exit codes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "synth/effects/Channel.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

// What one tool run left behind: status is the exit code, or -1 when the shell did not exit
// normally, and out and err hold the captured streams whole, binary data included.
struct ToolRun {
    int status;
    std::string out, err;
};

// Gives the path without quotes, and run() puts it into its command line as it is, so the build
// folder must have a path the shell reads as one word.
std::string tool(const char* name = "vantorelle-render") {
    return buildDir() + "/" + name;
}

// Runs a tool through the shell with both streams sent to files, which keeps stderr off the
// terminal and lets stdout carry a whole wave file. args goes into the command line unchanged, so
// callers can pass several options but must quote() each path themselves.
ToolRun run(const std::string& args, const char* name = "vantorelle-render") {
    const std::string out = tempPath("tool.out"), err = tempPath("tool.err");
    const std::string command = tool(name) + " " + args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    // The braces evaluate from left to right and finish before the two files are removed.
    // WEXITSTATUS has a meaning only after WIFEXITED, hence the -1 for every other ending, a
    // failed std::system included.
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

std::string writeImage(const std::vector<uint8_t>& image, const std::string& name) {
    const std::string path = tempPath(name);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on
    // their way out of the buffer and visible to the tool before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
}

// Makes one shell word of a path, so spaces and most special characters pass through. The text
// must not contain a single quote, which would end the word early.
std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// The reference song for most tests here. Channels count from 0 in the writer and from 1 in the
// tool, so these notes show up as channels 1 and 2. A velocity of 0 is the release, yet --info
// counts it as a note: two calls per channel give "notes 2".
SongImageWriter knownSong() {
    // Tempo 451128 us per quarter, 96 ticks per quarter, events from tick 0 to 2000.
    SongImageWriter w = simpleSong(96, 451128);
    w.note(0, 0, 60, 100);
    w.note(0, 1000, 60, 0);
    w.note(1, 500, 64, 100);
    w.note(1, 2000, 64, 0);
    w.speechTexts = {"hehlow wurld"};
    // The end time comes from the last event, tick 2000, so a change to the notes above changes
    // every expected length in the tests that use this song.
    w.setEndToLastEvent();
    return w;
}

}  // namespace

TEST(RenderTool, RendersAKnownSongToTheExactSize) {
    const std::string image = writeImage(buildImage(knownSong()), "known.img");
    const std::string wav = tempPath("known.wav");
    const ToolRun r = run(quote(image) + " -o " + quote(wav));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar when stderr is not a terminal
    // 44100 frames a second over 1000000 us reduces to 441 / 10000. Multiplying first and dividing
    // once gives 414473.85, cut to 414473 frames, the same figure --info prints. The ull keeps the
    // product, about 4e11, from overflowing an int.
    const uint64_t frames = 2000ull * 441 * 451128 / (96 * 10000);
    // A 44-byte header, then two channels of 16-bit samples, 4 bytes a frame: 44 + 4 * 414473 =
    // 1657936 bytes.
    EXPECT_EQ(readFile(wav).size(), 44 + 4 * frames);
    std::remove(wav.c_str());
    std::remove(image.c_str());
}

TEST(RenderTool, InfoPrintsTheSongsFacts) {
    const std::string image = writeImage(buildImage(knownSong()), "info.img");
    const ToolRun r = run("--info " + quote(image));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each fact is searched for on its own, so the layout and order of the report may change
    // without breaking the test. 414473 frames at 44100 Hz are 9398.4 ms, printed without the
    // fraction.
    for (const char* fact : {"ticks per quarter: 96", "end time: 2000 ticks", "tempo events: 1",
                             "451128 us per quarter", " 1: notes 2", " 2: notes 2", " 3: empty",
                             "patches: 1", "polyphony 16, routes 0", "reverbTime",
                             "\"hehlow wurld\"", "length: 414473 frames, 9398 ms"})
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
    std::remove(image.c_str());
}

TEST(RenderTool, EmbeddedSongInfoAndShortRender) {
    // With no image named, the tool falls back to the song built into it.
    const ToolRun info = run("--info");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("patches:"), std::string::npos);
    const std::string wav = tempPath("embedded.wav");
    const ToolRun r = run("--max-seconds 2 --format f32 -o " + quote(wav));
    ASSERT_EQ(r.status, 0) << r.err;
    // Two seconds are 88200 frames, and a float frame takes 2 * 4 = 8 bytes. The exact size also
    // shows that --max-seconds cuts on the frame and that the f32 header is still 44 bytes.
    EXPECT_EQ(readFile(wav).size(), 44u + 8u * 88200u);
    std::remove(wav.c_str());
}

TEST(RenderTool, BadInputExitsTwoWithTheReason) {
    const std::vector<uint8_t> full = buildImage(knownSong());
    // Keeps the first 150 bytes, so parsing starts on real data and then runs out. The full image
    // must be at least that long for the iterator range to be valid.
    const std::string truncated =
        writeImage(std::vector<uint8_t>(full.begin(), full.begin() + 150), "truncated.img");
    struct Case {
        std::string args;
        const char* message;
    };
    // Unusable files and wrong arguments share exit status 2, so the message is what tells the
    // cases apart. Only a fragment of it is compared, which leaves the rest of the wording free.
    const Case cases[] = {
        {quote(truncated), "invalid song image at offset"},
        {quote(tempPath("missing.img")), "cannot open"},
        {"--format s24", "unknown format"},
        {"--max-seconds x", "--max-seconds"},
        {"--bogus", "unknown option"},
        {"a.img b.img", "more than one"},
        {"-o", "-o needs a file name"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    std::remove(truncated.c_str());
}

TEST(RenderTool, UnwritableOutputExitsOneAndLeavesNothing) {
    const std::string image = writeImage(buildImage(knownSong()), "unwritable.img");
    const ToolRun r = run(quote(image) + " -o /nonexistent-dir/out.wav");
    // Status 1 is for an output that cannot be written, as opposed to 2 for bad input or
    // arguments. The message has to carry both the path and the system's reason.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent-dir/out.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    std::remove(image.c_str());
}

TEST(RenderTool, SoloAndMuteRenderStems) {
    SongImageWriter song = knownSong();
    // The sine patch gives the notes a sound, which the checks below need: a silent song would
    // make the solo, mute and full renders equal.
    song.patchBank = SongImageWriter::buildPatchBank({sinePatch()});
    const std::string image = writeImage(buildImage(song), "stems.img");
    const std::string solo = tempPath("solo.wav"), mute = tempPath("mute.wav"),
                      none = tempPath("none.wav"), all = tempPath("all.wav");
    ASSERT_EQ(run(quote(image) + " --solo 1 -o " + quote(solo)).status, 0);
    // Muting channels 2 to 16 leaves channel 1 alone, so this render must match --solo 1 byte for
    // byte.
    ASSERT_EQ(
        run(quote(image) + " --mute 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 -o " + quote(mute)).status,
        0);
    ASSERT_EQ(run(quote(image) + " --solo 3 -o " + quote(none)).status, 0);
    ASSERT_EQ(run(quote(image) + " -o " + quote(all)).status, 0);
    // Compared as booleans: the files are megabytes long.
    const std::string soloed = readFile(solo), everything = readFile(all), silent = readFile(none);
    EXPECT_TRUE(soloed == readFile(mute));
    EXPECT_EQ(silent.size(), everything.size());
    // The search starts at 44, just past the header, and npos means that no sample byte differs
    // from zero. The stem of an empty channel is therefore full length and digitally silent, not
    // shorter.
    EXPECT_EQ(silent.find_first_not_of('\0', 44), std::string::npos);  // channel 3 is empty
    EXPECT_NE(soloed.find_first_not_of('\0', 44), std::string::npos);
    // Channel 2 sounds in the full mix but not in the solo, so equal files would mean that --solo
    // had no effect.
    EXPECT_FALSE(soloed == everything);
    // --solo and --mute together are a usage error, and so is a channel outside 1 to 16.
    const ToolRun bad = run(quote(image) + " --solo 1 --mute 2");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(run("--solo 17").status, 2);
    for (const std::string& f : {solo, mute, none, all, image}) std::remove(f.c_str());
}

// ---------------------------------------------------------------------------------------------
// Files, devices and failures.

namespace {

namespace fs = std::filesystem;

// A song that asks for 30 hours of silence: one note and its release 216000 ticks (at 120
// quarter notes a minute) later. Rendering it to the end would take hours, so a test that
// finishes shows that nothing was rendered.
SongImageWriter thirtyHourSong() {
    SongImageWriter w = simpleSong(1, 0);
    w.note(0, 0, 60, 0);
    w.note(0, 216000, 60, 0);
    w.setEndToLastEvent();
    return w;
}
// A tick lasts half a second here, which is 22050 frames, so the song has 216000 * 22050 =
// 4762800000 frames. That is already more than 32 bits hold, hence the 64-bit arithmetic.
constexpr uint64_t kThirtyHourFrames = 216000ull * 22050;

// A fresh, empty folder for one case.
std::string freshFolder(const std::string& name) {
    // Removing the folder first clears what an earlier run left when a failed ASSERT returned
    // before its cleanup; a stray file would upset the exact listings.
    const std::string dir = tempPath(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Everything in a folder, for "nothing left behind".
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // The directory iterator gives no fixed order, so the names are sorted to compare with a
    // literal list. Subfolders appear by name only, without their contents.
    std::sort(names.begin(), names.end());
    return names;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads a little-endian number of up to 8 bytes by starting at its last byte: 34 12 gives 0x12,
// then 0x12 << 8 | 0x34 = 0x1234. The cast to uint8_t stops a byte of 0x80 or more from being
// sign-extended over the higher bits. The string must reach at least to at + bytes.
uint64_t le(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

}  // namespace

// Runs the renderer once for each kind of thing -o can name. A case prepares its own folder, the
// loop below runs the tool and compares status and message, and the case's check then looks at
// what is in the folder. Exact listings are what expose a leftover temporary file.
TEST(RenderToolFiles, OutputKinds) {
    const std::string image = writeImage(buildImage(knownSong()), "kinds.img");
    const std::string longImage = writeImage(buildImage(thirtyHourSong()), "kinds-long.img");
    const uint64_t wavSize = 44 + 4 * (2000ull * 441 * 451128 / (96 * 10000));
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        // Prepares the folder; returns the -o argument, or "" to skip the case with a reason.
        std::function<std::string(const std::string& dir, std::string& skip)> setUp;
        bool longSong;  // the 30-hour image: the case must fail before rendering
        int status;
        const char* message;  // expected on stderr, or nullptr
        std::function<void(const std::string& dir, const ToolRun& r)> check;
    };
    const Case cases[] = {
        {"a new file", [](const std::string& d, std::string&) { return d + "/out.wav"; }, false, 0,
         nullptr,
         [&](const std::string& d, const ToolRun&) {
             EXPECT_EQ(readFile(d + "/out.wav").size(), wavSize);
             EXPECT_EQ(listing(d), std::vector<std::string>{"out.wav"});
         }},
        {"an existing file keeps its permissions",
         [](const std::string& d, std::string&) {
             writeText(d + "/out.wav", "old");
             fs::permissions(d + "/out.wav", fs::perms(0640));
             return d + "/out.wav";
         },
         false, 0, nullptr,
         [&](const std::string& d, const ToolRun&) {
             EXPECT_EQ(readFile(d + "/out.wav").size(), wavSize);
             // The output is replaced rather than written into, so the mode 0640 survives only if
             // it is carried over to the new file.
             EXPECT_EQ(fs::status(d + "/out.wav").permissions(), fs::perms(0640));
             EXPECT_EQ(listing(d), std::vector<std::string>{"out.wav"});
         }},
        {"a symbolic link: its target is replaced, the link stays",
         [](const std::string& d, std::string&) {
             fs::create_directories(d + "/real");
             writeText(d + "/real/song.wav", "old");
             // A relative link target is resolved from the link's own folder, not from the working
             // directory of the tool.
             fs::create_symlink("real/song.wav", d + "/link.wav");
             fs::create_symlink("link.wav", d + "/link2.wav");  // a link to a link
             return d + "/link2.wav";
         },
         false, 0, nullptr,
         [&](const std::string& d, const ToolRun&) {
             EXPECT_TRUE(fs::is_symlink(d + "/link2.wav"));
             EXPECT_TRUE(fs::is_symlink(d + "/link.wav"));
             EXPECT_EQ(readFile(d + "/real/song.wav").size(), wavSize);
             // The target's folder is the one to inspect here: the finished file must be its only
             // entry, with no temporary file next to it.
             EXPECT_EQ(listing(d + "/real"), std::vector<std::string>{"song.wav"});
         }},
        {"a dangling symbolic link: its target is created",
         [](const std::string& d, std::string&) {
             fs::create_symlink("new.wav", d + "/link.wav");
             return d + "/link.wav";
         },
         false, 0, nullptr,
         [&](const std::string& d, const ToolRun&) {
             EXPECT_TRUE(fs::is_symlink(d + "/link.wav"));
             EXPECT_EQ(readFile(d + "/new.wav").size(), wavSize);
         }},
        {"a FIFO is written in place for its reader",
         [](const std::string& d, std::string&) {
             EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
             return d + "/fifo";
         },
         false, 0, nullptr,
         [&](const std::string& d, const ToolRun&) {
             EXPECT_TRUE(fs::is_fifo(d + "/fifo"));
             // The file "read" is the copy made by the reader thread in the loop below, not
             // something the tool wrote.
             EXPECT_EQ(listing(d), (std::vector<std::string>{"fifo", "read"}));
             EXPECT_EQ(readFile(d + "/read").size(), wavSize);
         }},
        {"a character device is written in place",
         [root](const std::string& d, std::string& skip) -> std::string {
             if (!root) {
                 skip = "making a device node needs root";
                 return "";
             }
             // Major 1, minor 3 is the null device on Linux. Even root may be refused this, in a
             // container for example, so a failure skips the case instead of failing it.
             if (mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 skip = std::string("mknod failed: ") + std::strerror(errno);
                 return "";
             }
             return d + "/null";
         },
         false, 0, nullptr,
         [&](const std::string& d, const ToolRun&) {
             // Replacing the path as for a regular file would turn the device node into an
             // ordinary wave file.
             EXPECT_TRUE(fs::is_character_file(d + "/null"));
             EXPECT_EQ(listing(d), std::vector<std::string>{"null"});
         }},
        {"- is standard output", [](const std::string&, std::string&) { return std::string("-"); },
         false, 0, nullptr,
         [&](const std::string&, const ToolRun& r) {
             ASSERT_EQ(r.out.size(), wavSize);
             EXPECT_EQ(r.out.substr(0, 4), "RIFF");
             // Bytes 40 to 43 of the 44-byte header hold the size of the sample data, which must
             // be right on standard output too.
             EXPECT_EQ(le(r.out, 40, 4), wavSize - 44);
         }},
        {"/dev/stdout is written in place, even when it stands for a file",
         [](const std::string&, std::string&) { return std::string("/dev/stdout"); }, false, 0,
         nullptr,
         [&](const std::string&, const ToolRun& r) {
             ASSERT_EQ(r.out.size(), wavSize);
             EXPECT_EQ(r.out.substr(0, 4), "RIFF");
         }},
        {"a folder fails before rendering", [](const std::string& d, std::string&) { return d; },
         true, 1, "Is a directory",
         [&](const std::string& d, const ToolRun&) { EXPECT_TRUE(listing(d).empty()); }},
        {"a folder named with a slash fails before rendering",
         [](const std::string& d, std::string&) {
             fs::create_directories(d + "/sub");
             return d + "/sub/";
         },
         true, 1, "Is a directory",
         [&](const std::string& d, const ToolRun&) { EXPECT_TRUE(listing(d + "/sub").empty()); }},
        {"a missing folder fails before rendering",
         [](const std::string& d, std::string&) { return d + "/missing/out.wav"; }, true, 1,
         "No such file or directory",
         [&](const std::string& d, const ToolRun&) { EXPECT_TRUE(listing(d).empty()); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = freshFolder("kind" + std::to_string(index++));
        std::string skip;
        const std::string output = c.setUp(dir, skip);
        // An empty path is the signal from setUp that this machine cannot run the case; the reason
        // is printed and the other cases go on.
        if (output.empty()) {
            std::printf("[ SKIPPED  ] case \"%s\": %s\n", c.what, skip.c_str());
            continue;
        }
        std::thread reader;
        // Opening a FIFO for writing blocks until someone opens it for reading, so the reader has
        // to be started before run(), which returns only when the tool has ended. The prefix test
        // limits this to paths inside the case's folder.
        if (output.rfind(dir, 0) == 0 && fs::is_fifo(output))
            reader = std::thread([&] {
                std::ifstream in(output, std::ios::binary);
                std::ofstream(dir + "/read", std::ios::binary) << in.rdbuf();
            });
        const ToolRun r =
            run(quote(c.longSong ? longImage : image) + " --quiet -o " + quote(output));
        // The copy is complete only once the reader has seen the end of the stream, so the join
        // must come before the check that measures it.
        if (reader.joinable()) reader.join();
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // The message must name the output exactly as it was given on the command line.
            EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
        }
        c.check(dir, r);
        fs::remove_all(dir);
    }
    std::remove(image.c_str());
    std::remove(longImage.c_str());
}

// Starts a render that cannot finish in time, waits until it is at work, sends one signal and
// checks two things: that the process died of that very signal, and that the folder is as it was
// before. This uses fork and exec instead of run() because the test needs the process id of the
// tool itself.
TEST(RenderToolFiles, InterruptedRendersLeaveNothingBehind) {
    const std::string image = writeImage(buildImage(thirtyHourSong()), "interrupt.img");
    struct Case {
        int signal;
        bool existing;
    };
    const Case cases[] = {{SIGINT, true},   {SIGTERM, true},  {SIGHUP, false},   {SIGTERM, false},
                          {SIGQUIT, false}, {SIGXCPU, false}, {SIGUSR1, true},   {SIGUSR2, false},
                          {SIGALRM, false}, {SIGPIPE, false}, {SIGVTALRM, true}, {SIGPROF, false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.existing ? ", over a file" : ""));
        const std::string dir = freshFolder("interrupt" + std::to_string(index++));
        const std::string output = dir + "/out.wav";
        if (c.existing) writeText(output, "old");
        const std::string exe = tool();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The signals as a terminal would deliver them, whatever the test runner set, and
            // no core file from the ones that would write one.
            for (const Case& d : cases) std::signal(d.signal, SIG_DFL);
            // A core file could land in the working directory, and SIGQUIT and SIGXCPU write one
            // by default.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execl(exe.c_str(), exe.c_str(), image.c_str(), "--quiet", "-o", output.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit ends the child at once, without running the test
            // program's exit handlers or flushing its copied buffers a second time.
            _exit(127);
        }
        // Wait for the temporary file: the rendering is under way.
        bool started = false;
        for (int i = 0; i < 1000 && !started; ++i) {
            // With an old output in place the temporary file is the second entry, otherwise it is
            // the first. The loop polls every 5 ms for up to 1000 rounds, so it gives up after
            // about 5 seconds.
            started = listing(dir).size() == (c.existing ? 2u : 1u);
            if (!started) usleep(5000);
        }
        // This is an EXPECT, not an ASSERT, so that the child is still killed and reaped when it
        // was slow to start.
        EXPECT_TRUE(started);
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Exiting with an error code after the cleanup would not do: a parent shell has to see
        // that the signal ended the tool, so it must remove its file and then die of the same
        // signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        if (c.existing) {
            EXPECT_EQ(listing(dir), std::vector<std::string>{"out.wav"});
            // The old contents show that the render never touched the existing file before it was
            // complete.
            EXPECT_EQ(readFile(output), "old");
        } else {
            EXPECT_TRUE(listing(dir).empty());
        }
        fs::remove_all(dir);
    }
    std::remove(image.c_str());
}

// Past the file size limit the write fails: the temporary file goes, exit status 1.
TEST(RenderToolFiles, AFileSizeLimitIsAFailure) {
    const std::string image = writeImage(buildImage(thirtyHourSong()), "limit.img");
    const std::string dir = freshFolder("limit");
    const std::string errors = tempPath("limit.err");
    // The outer shell takes the double-quoted part as one argument, in which the single quotes are
    // plain characters that the inner sh then interprets. The limit is set in the inner sh only,
    // and exec puts the tool in its place, so the status that comes back is the tool's. 2000
    // blocks are 2 MB at most, far below the 19 GB asked for.
    const int raw =
        std::system(("sh -c \"ulimit -f 2000; exec " + quote(tool()) + " " + quote(image) +
                     " --quiet -o " + quote(dir + "/out.wav") + "\" 2>" + quote(errors))
                        .c_str());
    const std::string err = readFile(errors);
    std::remove(errors.c_str());
    // Passing the limit raises SIGXFSZ, which kills a process by default. An ordinary exit with
    // status 1 shows that the tool outlives the signal and reports the failed write.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw << ": " << err;
    EXPECT_NE(err.find(dir + "/out.wav: cannot write: File too large"), std::string::npos) << err;
    EXPECT_TRUE(listing(dir).empty());
    fs::remove_all(dir);
    std::remove(image.c_str());
}

TEST(RenderToolFiles, LongRendersGetAnRf64Header) {
    // Thirty hours are 19 GB of samples: the header, written before the first frame, says so
    // in RF64. Only the header is read; the renderer then stops on the closed pipe.
    const std::string image = writeImage(buildImage(thirtyHourSong()), "rf64.img");
    const ToolRun info = run("--info " + quote(image));
    EXPECT_NE(info.out.find("length: " + std::to_string(kThirtyHourFrames) + " frames"),
              std::string::npos)
        << info.out;
    const std::string header = tempPath("rf64.header");
    // A pipeline's status is that of its last command, so the assertion below sees the result of
    // head and not that of the renderer, whose output is cut off after 80 bytes.
    const std::string command =
        tool() + " " + quote(image) + " --quiet -o - 2>/dev/null | head -c 80 >" + quote(header);
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string h = readFile(header);
    ASSERT_EQ(h.size(), 80u);
    // 4762800000 frames of 4 bytes are 19051200000 bytes, more than a 32-bit size field can state.
    // The two 32-bit sizes are therefore all ones and the real values sit in the ds64 chunk.
    const uint64_t data = kThirtyHourFrames * 4;
    EXPECT_EQ(h.substr(0, 4), "RF64");
    EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(h.substr(8, 8), "WAVEds64");
    EXPECT_EQ(le(h, 16, 4), 28u);
    // The 80 header bytes less the first 8, the tag and its size field, leave 72, to which the
    // sample data is added.
    EXPECT_EQ(le(h, 20, 8), data + 72);  // everything after the RIFF size field
    EXPECT_EQ(le(h, 28, 8), data);
    EXPECT_EQ(le(h, 36, 8), kThirtyHourFrames);
    EXPECT_EQ(h.substr(48, 4), "fmt ");
    EXPECT_EQ(le(h, 52, 4), 16u);
    // Reads two 16-bit fields at once, the format tag in the low half and the channel count in the
    // high half: 0x00020001.
    EXPECT_EQ(le(h, 56, 4), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(h.substr(72, 4), "data");
    EXPECT_EQ(le(h, 76, 4), 0xFFFFFFFFu);
    std::remove(header.c_str());
    std::remove(image.c_str());
}

TEST(RenderToolFiles, NonFiniteSamplesAreReported) {
    // A 24-note full-velocity chord into the channel distortion's ladder low-pass at full gain
    // and resonance overflows within milliseconds; every later sample is NaN.
    SongImageWriter w = simpleSong(96, 500000);
    PatchRecord hot = sinePatch();
    // One voice for each note of the chord, so that all 24 can sound together.
    hot.polyphony = 24;
    hot.channel[kChannelDistortion] = 10;  // ladder low-pass
    for (int k = 1; k <= 3; ++k) hot.channel[kChannelDistortion + k] = 127;
    w.patchBank = SongImageWriter::buildPatchBank({hot});
    for (int n = 0; n < 24; ++n) w.note(0, 0, uint8_t(36 + n), 127);
    for (int n = 0; n < 24; ++n) w.note(0, 192, uint8_t(36 + n), 0);
    w.setEndToLastEvent();
    const std::string image = writeImage(buildImage(w), "nan.img");
    const std::string wav = tempPath("nan.wav");
    const ToolRun r = run(quote(image) + " -o " + quote(wav));
    // Status 3 differs from the failures 1 and 2: the wave file has been written, but its samples
    // are not usable throughout. The help text has to document it, as checked below.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("samples are not finite from 0:00.0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("channel meters gone non-finite: 1\n"), std::string::npos) << r.err;
    EXPECT_NE(run("--help").out.find("3 written, but the samples turned"), std::string::npos);

    // The same through the player, as its Render Wave sees it.
    auto p = openPlayer(w);
    ASSERT_TRUE(p->renderToWave(wav.c_str(), nullptr));
    EXPECT_TRUE(p->lastNonFinite.found);
    // The chord is released at tick 192, which at 96 ticks and 500000 us per quarter is one second
    // or 44100 frames, so the overflow must come while the notes are still held.
    EXPECT_LT(p->lastNonFinite.firstFrame, 44100u);
    EXPECT_EQ(p->lastNonFinite.channels, 1u);
    // A clean song reports nothing.
    auto clean = openPlayer(knownSong());
    ASSERT_TRUE(clean->renderToWave(wav.c_str(), nullptr));
    EXPECT_FALSE(clean->lastNonFinite.found);
    std::remove(wav.c_str());
    std::remove(image.c_str());
}

// Feeds both tools input that is endless, extremely long or deeply nested, and expects an ordinary
// exit status and a clear message each time rather than a crash or a hang.
TEST(RenderToolFiles, CrashReproducersExitWithAMessage) {
    const std::string dir = freshFolder("crash");
    auto repeat = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    // 150001 key parts. Part n starts at column 2n - 1, so the 32nd is at column 63 and the dot
    // that would add a 33rd is at column 64, the position expected in the message below.
    writeText(dir + "/dotted.toml", "a" + repeat(".a", 150000) + " = 1\n");
    writeText(dir + "/header.toml", "[" + repeat("a.", 150000) + "a]\n");
    writeText(dir + "/brackets.toml", "x = " + std::string(150000, '[') + "\n");
    struct Case {
        const char* toolName;
        std::string args;
        int status;
        const char* message;
    };
    // /dev/zero never ends, so a reader must stop at a size limit instead of waiting for the end
    // of the file. The tools differ in status here: the renderer gives 2 for an input it cannot
    // load, the song compiler 1, keeping 2 for errors in the song's text.
    const Case cases[] = {
        {"vantorelle-render", quote(dir) + " --info", 2, "Is a directory"},
        {"vantorelle-render", "/dev/zero --info", 2, "larger than 64 MiB"},
        {"vantorelle-songc", "/dev/zero -o " + quote(dir + "/x.img"), 1, "larger than 64 MiB"},
        {"vantorelle-songc", quote(dir + "/dotted.toml") + " -o " + quote(dir + "/x.img"), 2,
         "dotted.toml:1:64: a key of more than 32 dotted parts"},
        {"vantorelle-songc", quote(dir + "/header.toml") + " -o " + quote(dir + "/x.img"), 2,
         "a key of more than 32 dotted parts"},
        {"vantorelle-songc", quote(dir + "/brackets.toml") + " -o " + quote(dir + "/x.img"), 2,
         "nested more than 32 deep"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.args, c.toolName);
        EXPECT_EQ(r.status, c.status) << c.toolName << " " << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir + "/x.img"));
    }
    fs::remove_all(dir);
}

TEST(RenderToolFiles, RepeatedSoloTakesTheUnion) {
    SongImageWriter song = knownSong();
    song.patchBank = SongImageWriter::buildPatchBank({sinePatch()});
    const std::string image = writeImage(buildImage(song), "union.img");
    const std::string twice = tempPath("twice.wav"), once = tempPath("once.wav");
    // If the last --solo replaced the earlier one, or each muted what the other kept, this file
    // would differ from the one made with 1,2 or be silent.
    ASSERT_EQ(run(quote(image) + " --solo 1 --solo 2 -o " + quote(twice)).status, 0);
    ASSERT_EQ(run(quote(image) + " --solo 1,2 -o " + quote(once)).status, 0);
    const std::string a = readFile(twice);
    EXPECT_TRUE(a == readFile(once));
    EXPECT_NE(a.find_first_not_of('\0', 44), std::string::npos);  // not everything muted
    for (const std::string& f : {twice, once, image}) std::remove(f.c_str());
}

TEST(RenderToolFiles, InfoEscapesControlBytes) {
    SongImageWriter song = knownSong();
    // Holds escape, bell, a quote, a backslash and the byte 0x9B, which some terminals take as the
    // start of a control sequence. Printed raw, such text could drive the terminal of whoever runs
    // --info.
    song.speechTexts = {"\x1b]0;owned\x07\x1b[2Jhe\"l\\low\x9b"};
    const std::string image = writeImage(buildImage(song), "escape.img");
    const ToolRun r = run("--info " + quote(image));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"\\x1b]0;owned\\x07\\x1b[2Jhe\\\"l\\\\low\\x9b\""), std::string::npos)
        << r.out;
    // Printable ASCII and newlines are all that may appear. Where char is signed, a byte of 0x80
    // or more is negative and fails the first comparison; where it is unsigned, it fails the
    // second.
    for (char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    std::remove(image.c_str());
}

TEST(SongCompilerFiles, DumpWritesBothFilesOrNeither) {
    const std::string dir = freshFolder("dump");
    writeText(dir + "/score.mid", "old score");
    // A folder under the song file's name makes that half of the dump fail, while the score alone
    // could have been written. The old score must survive, which shows that nothing is put in
    // place until both files can be.
    fs::create_directories(dir + "/song.toml");  // the song file cannot be replaced
    const ToolRun bad = run("--dump -o " + quote(dir), "vantorelle-songc");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("song.toml: cannot write: Is a directory"), std::string::npos)
        << bad.err;
    EXPECT_EQ(readFile(dir + "/score.mid"), "old score");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"score.mid", "song.toml"}));
    fs::remove(dir + "/song.toml");
    const ToolRun good = run("--dump -o " + quote(dir), "vantorelle-songc");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(readFile(dir + "/score.mid"), "old score");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"score.mid", "song.toml"}));
    // And the image on standard output compiles from the dump to the same bytes as a file.
    const ToolRun out = run(quote(dir + "/song.toml") + " -o -", "vantorelle-songc");
    EXPECT_EQ(out.status, 0) << out.err;
    const ToolRun file =
        run(quote(dir + "/song.toml") + " -o " + quote(dir + "/x.img"), "vantorelle-songc");
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(out.out == readFile(dir + "/x.img"));
    fs::remove_all(dir);
}

TEST(SongCompilerFiles, DiagnosticsAreCapped) {
    const std::string dir = freshFolder("cap");
    std::string text = "midi = \"none.mid\"\n";
    text += std::string(100000, 'k') + " = 1\n";
    for (int i = 0; i < 3000; ++i) text += "unknown" + std::to_string(i) + " = 1\n";
    writeText(dir + "/many.toml", text);
    const ToolRun r =
        run(quote(dir + "/many.toml") + " -o " + quote(dir + "/x.img"), "vantorelle-songc");
    EXPECT_EQ(r.status, 2);
    // 50 problems at one line each, plus the line that counts the rest.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 51);
    // 3001 problems or more (the keys, perhaps the long key twice): 50 shown, the rest counted.
    const size_t at = r.err.find("vantorelle-songc: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The tool's name with its colon and space is 18 characters, so the number starts right after
    // it; stoul stops at the first character that is not a digit. With 3000 unknown keys and the
    // long one, 3001 - 50 = 2951 is the smallest possible count.
    EXPECT_GE(std::stoul(r.err.substr(at + 18)), 2951u);
    EXPECT_NE(r.err.find(" more problems not shown\n", at), std::string::npos);
    size_t longest = 0, start = 0;
    // Measures each line that ends in a newline. The key of 100000 characters must be cut in the
    // message, or its line alone would go far past the limit.
    for (size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    EXPECT_LT(longest, 1100u);
    EXPECT_NE(r.err.find(" more bytes)\n"), std::string::npos);  // the long key, cut
    fs::remove_all(dir);
}

// An output that is one of the inputs (by name, through a link, or the MIDI file a song file
// names) is refused before any work, and every file stays as it was; an input that would wait
// (a FIFO) is refused instead of waited on.
TEST(ToolFiles, OutputsNeverOverwriteInputs) {
    const std::string dir = freshFolder("same");
    ASSERT_EQ(run("--dump -o " + quote(dir), "vantorelle-songc").status, 0);
    const std::string image = writeImage(buildImage(knownSong()), "same/song.img");
    fs::create_symlink(dir + "/score.mid", dir + "/link.mid");
    // Nothing ever writes to this FIFO, so a tool that simply opened it for reading would hang,
    // and the test with it.
    ASSERT_EQ(mkfifo((dir + "/fifo.mid").c_str(), 0600), 0);
    writeText(dir + "/fifo.toml", "midi = \"fifo.mid\"\n[[patch]]\nprogram = 0\n");
    writeText(dir + "/x.wav", "old wave");
    struct Case {
        const char* toolName;
        std::string args;
        int status;
        std::string message;
    };
    // Each refusal names the output as it was typed and then the input it collides with. The link
    // case shows that the two are compared as files and not as text, since link.mid and score.mid
    // are different names.
    const std::string score = dir + "/score.mid", song = dir + "/song.toml";
    const Case cases[] = {
        {"vantorelle-songc", "--init " + quote(score) + " -o " + quote(score), 2,
         score + ": is the input " + score + " as well; not written"},
        {"vantorelle-songc", "--init " + quote(score) + " -o " + quote(dir + "/link.mid"), 2,
         dir + "/link.mid: is the input " + score},
        {"vantorelle-songc", quote(song) + " -o " + quote(song), 2, song + ": is the input"},
        {"vantorelle-songc", quote(song) + " -o " + quote(score), 2,
         score + ": is the input " + score},
        {"vantorelle-songc", quote(song) + " --midi " + quote(score) + " -o " + quote(score), 2,
         score + ": is the input " + score},
        {"vantorelle-render", quote(image) + " -o " + quote(image), 2, image + ": is the input"},
        {"vantorelle-render",
         "--quiet -o " + quote(dir + "/x.wav") + " --spectrogram " + quote(dir + "/x.wav"), 2,
         dir + "/x.wav: is the input"},
        {"vantorelle-songc", quote(dir + "/fifo.toml") + " -o " + quote(dir + "/out.img"), 1,
         dir + "/fifo.mid: not a regular file but a FIFO"},
    };
    // Taken after the setup and before the first run, so that one snapshot serves all cases: any
    // new file, such as out.img or a temporary one, makes the listing differ. The contents are
    // compared separately, because a listing would not show an overwritten file.
    const std::vector<std::string> before = listing(dir);
    const std::string scoreBytes = readFile(score), songBytes = readFile(song),
                      imageBytes = readFile(image);
    for (const Case& c : cases) {
        const ToolRun r = run(c.args, c.toolName);
        EXPECT_EQ(r.status, c.status) << c.toolName << " " << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(listing(dir), before) << c.args;
        EXPECT_EQ(readFile(score), scoreBytes) << c.args;
        EXPECT_EQ(readFile(song), songBytes) << c.args;
        EXPECT_EQ(readFile(image), imageBytes) << c.args;
        EXPECT_EQ(readFile(dir + "/x.wav"), "old wave") << c.args;
    }
    fs::remove_all(dir);
}
