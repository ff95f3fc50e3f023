// vantorelle-render as a user runs it: arguments, --info, output files and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

std::string tool() {
    return buildDir() + "/vantorelle-render";
}

ToolRun run(const std::string& args) {
    const std::string out = tempPath("tool.out"), err = tempPath("tool.err");
    const std::string command = tool() + " " + args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

std::string writeImage(const std::vector<uint8_t>& image, const std::string& name) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

SongImageWriter knownSong() {
    // Tempo 451128 us per quarter, 96 ticks per quarter, events from tick 0 to 2000.
    SongImageWriter w = simpleSong(96, 451128);
    w.note(0, 0, 60, 100);
    w.note(0, 1000, 60, 0);
    w.note(1, 500, 64, 100);
    w.note(1, 2000, 64, 0);
    w.speechTexts = {"hehlow wurld"};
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
    const uint64_t frames = 2000ull * 441 * 451128 / (96 * 10000);
    EXPECT_EQ(readFile(wav).size(), 44 + 4 * frames);
    std::remove(wav.c_str());
    std::remove(image.c_str());
}

TEST(RenderTool, InfoPrintsTheSongsFacts) {
    const std::string image = writeImage(buildImage(knownSong()), "info.img");
    const ToolRun r = run("--info " + quote(image));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* fact : {"ticks per quarter: 96", "end time: 2000 ticks", "tempo events: 1",
                             "451128 us per quarter", " 1: notes 2", " 2: notes 2", " 3: empty",
                             "patches: 1", "polyphony 16, routes 0", "reverbTime",
                             "\"hehlow wurld\"", "length: 414473 frames, 9398 ms"})
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
    std::remove(image.c_str());
}

TEST(RenderTool, EmbeddedSongInfoAndShortRender) {
    const ToolRun info = run("--info");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("patches:"), std::string::npos);
    const std::string wav = tempPath("embedded.wav");
    const ToolRun r = run("--max-seconds 2 --format f32 -o " + quote(wav));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(wav).size(), 44u + 8u * 88200u);
    std::remove(wav.c_str());
}

TEST(RenderTool, BadInputExitsTwoWithTheReason) {
    const std::vector<uint8_t> full = buildImage(knownSong());
    const std::string truncated =
        writeImage(std::vector<uint8_t>(full.begin(), full.begin() + 150), "truncated.img");
    struct Case {
        std::string args;
        const char* message;
    };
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
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent-dir/out.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    std::remove(image.c_str());
}

TEST(RenderTool, SoloAndMuteRenderStems) {
    SongImageWriter song = knownSong();
    song.patchBank = SongImageWriter::buildPatchBank({sinePatch()});
    const std::string image = writeImage(buildImage(song), "stems.img");
    const std::string solo = tempPath("solo.wav"), mute = tempPath("mute.wav"),
                      none = tempPath("none.wav"), all = tempPath("all.wav");
    ASSERT_EQ(run(quote(image) + " --solo 1 -o " + quote(solo)).status, 0);
    ASSERT_EQ(
        run(quote(image) + " --mute 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 -o " + quote(mute)).status,
        0);
    ASSERT_EQ(run(quote(image) + " --solo 3 -o " + quote(none)).status, 0);
    ASSERT_EQ(run(quote(image) + " -o " + quote(all)).status, 0);
    // Compared as booleans: the files are megabytes long.
    const std::string soloed = readFile(solo), everything = readFile(all), silent = readFile(none);
    EXPECT_TRUE(soloed == readFile(mute));
    EXPECT_EQ(silent.size(), everything.size());
    EXPECT_EQ(silent.find_first_not_of('\0', 44), std::string::npos);  // channel 3 is empty
    EXPECT_NE(soloed.find_first_not_of('\0', 44), std::string::npos);
    EXPECT_FALSE(soloed == everything);
    const ToolRun bad = run(quote(image) + " --solo 1 --mute 2");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(run("--solo 17").status, 2);
    for (const std::string& f : {solo, mute, none, all, image}) std::remove(f.c_str());
}
