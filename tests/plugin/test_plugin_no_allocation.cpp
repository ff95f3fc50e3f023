// Nothing the plugin does on the audio thread allocates: playing, parameter changes and their
// answers, System Reset, saving on the side and taking a song file the worker loaded. This
// binary counts every operator new made between the host's audio-thread hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "data/EmbeddedSong.h"
#include "plugin/PluginParams.h"
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Schedule.h"
#include "tests/support/TestSongs.h"

// The replacements pair new with malloc and delete with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vantorelle::test {
namespace {

TEST(PluginNoAllocation, TheAudioThreadAllocatesNothing) {
    const Schedule schedule = songSchedule(kEmbeddedSong, kEmbeddedSongSize, 44100);
    const std::string imagePath = tempPath("reload.img");
    {
        std::FILE* f = std::fopen(imagePath.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(kEmbeddedSong, 1, kEmbeddedSongSize, f);
        std::fclose(f);
    }
    HostedPlugin plugin(44100);
    ASSERT_TRUE(plugin.instance());
    // The plugin's own operator new is the one counted: a second instance (every URI already
    // mapped, lilv itself allocating with malloc) allocates its engine and song.
    counting = true;
    LilvInstance* second =
        lilv_plugin_instantiate(PluginHost::get().plugin(), 44100, PluginHost::get().features());
    counting = false;
    ASSERT_TRUE(second);
    lilv_instance_free(second);
    ASSERT_GT(allocations.exchange(0), 0);
    std::vector<float> out;
    out.reserve(2 * 50 * 44100);
    HostedPlugin::audioBegin = [] { counting = true; };
    HostedPlugin::audioEnd = [] { counting = false; };
    counting = true;
    ::operator delete(::operator new(16));  // the counter is live
    counting = false;
    ASSERT_EQ(allocations.exchange(0), 1);

    // Forty seconds in changing block sizes, with parameters set and read on the way.
    size_t next = 0;
    uint32_t n = 37;
    for (int block = 0; plugin.framesPlayed() < 40u * 44100u; ++block) {
        if (block % 50 == 0) {
            plugin.setParam(2, "program" + std::to_string(block / 50 % 4) + ".filter1.cutoff",
                            block % 128);
            plugin.setParam(3, "globals.reverbGain", block % 100);
            plugin.getParam(4, "");
        }
        if (block == 900) plugin.midi(0, {0xFF});  // System Reset
        if (block == 1000) plugin.setSongFile(0, imagePath);
        next = plugin.play(schedule.messages, next, plugin.framesPlayed() + n, n, out);
        n = n % 1500 + 61;
    }
    HostedPlugin::audioBegin = nullptr;
    HostedPlugin::audioEnd = nullptr;
    EXPECT_EQ(allocations.load(), 0);
    std::remove(imagePath.c_str());
}

}  // namespace
}  // namespace vantorelle::test
