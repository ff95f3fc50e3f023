// The WAV file replaces an older one of the same name in one step on Windows too, and a failed
// rendering leaves the older file as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"

namespace vantorelle {
namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WaveReplace : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(player.open(kEmbeddedSong, kEmbeddedSongSize, 44100, nullptr));
        options.maxFrames = 4410;
        DeleteFileA(name.c_str());
        RemoveDirectoryA((name + ".part").c_str());
    }
    void TearDown() override {
        DeleteFileA(name.c_str());
        RemoveDirectoryA((name + ".part").c_str());
    }

    SongPlayer player{};
    WaveOptions options;
    const std::string name = "wave replace test.wav";
};

TEST_F(WaveReplace, ASecondRenderingReplacesTheFile) {
    ASSERT_TRUE(player.renderToWave(name.c_str(), nullptr, options));
    const std::string first = readFile(name);
    ASSERT_EQ(first.size(), 44u + 4u * 4410u);
    {
        std::ofstream older(name, std::ios::binary | std::ios::trunc);
        older << "an older file";
    }
    ASSERT_TRUE(player.renderToWave(name.c_str(), nullptr, options)) << player.lastIoError;
    EXPECT_EQ(readFile(name), first);
    EXPECT_EQ(GetFileAttributesA((name + ".part").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WaveReplace, AFailedRenderingLeavesTheOlderFile) {
    {
        std::ofstream older(name, std::ios::binary);
        older << "an older file";
    }
    // The older file is held open without sharing, so the finished rendering cannot replace
    // it; the temporary file it was written to goes away.
    const HANDLE held =
        CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(player.renderToWave(name.c_str(), nullptr, options));
    EXPECT_NE(player.lastIoError, 0);
    CloseHandle(held);
    EXPECT_EQ(readFile(name), "an older file");
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(("." + name + ".*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

}  // namespace
}  // namespace vantorelle
