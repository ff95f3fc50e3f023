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
        // A folder of its own, so that every file in it is the test's.
        CreateDirectoryA(kFolder, nullptr);
        ASSERT_TRUE(SetCurrentDirectoryA(kFolder));
        DeleteFileA(name.c_str());
    }
    void TearDown() override {
        DeleteFileA(name.c_str());
        SetCurrentDirectoryA("..");
        RemoveDirectoryA(kFolder);
    }

    static constexpr const char* kFolder = "wave replace test";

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
    EXPECT_TRUE(readFile(name) == first);
}

TEST_F(WaveReplace, AFailedRenderingLeavesTheOlderFile) {
    {
        std::ofstream older(name, std::ios::binary);
        older << "an older file";
    }
    // Windows refuses to replace a file that is open without delete sharing.
    HANDLE held = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(player.renderToWave(name.c_str(), nullptr, options));
    EXPECT_NE(player.lastIoError, 0);
    CloseHandle(held);
    EXPECT_TRUE(readFile(name) == "an older file");
    // No temporary file is left beside it.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace vantorelle
