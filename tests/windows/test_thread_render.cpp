// Threads made by CreateThread start with the x87 unit at 53-bit precision, the main thread of a
// mingw program at 64-bit: the engine renders the same bits on both (the sound stream's worker
// is such a thread).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"

namespace vantorelle {
namespace {

uint16_t x87ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

struct Job {
    const char* file;
    uint16_t controlWord;  // as the thread found it
    bool ok;
};

void renderSeconds(Job& job) {
    job.controlWord = x87ControlWord();
    static SongPlayer player;  // one at a time: the threads run one after the other
    WaveOptions options;
    options.format = SampleFormat::Float32;
    options.maxFrames = 3 * 44100;
    job.ok = player.open(kEmbeddedSong, kEmbeddedSongSize, 44100, nullptr) &&
             player.renderToWave(job.file, nullptr, options);
}

std::string readFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ThreadRender, ACreateThreadThreadRendersTheMainThreadsBits) {
    Job main{"thread render main.wav", 0, false};
    renderSeconds(main);
    Job worker{"thread render worker.wav", 0, false};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID job) -> DWORD {
            renderSeconds(*static_cast<Job*>(job));
            return 0;
        },
        &worker, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_TRUE(main.ok);
    ASSERT_TRUE(worker.ok);
    std::printf("x87 control word: main thread %#x, CreateThread thread %#x\n", main.controlWord,
                worker.controlWord);
    const std::string a = readFile(main.file);
    EXPECT_EQ(a.size(), 44u + 8u * 3u * 44100u);
    EXPECT_TRUE(a == readFile(worker.file));
    DeleteFileA(main.file);
    DeleteFileA(worker.file);
}

}  // namespace
}  // namespace vantorelle
