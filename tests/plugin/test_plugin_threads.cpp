// save() may run on another thread while run() changes parameters (the LV2 State rule): every
// saved state is a whole song, and after the last change the saved state holds it.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/state/state.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin/PluginParams.h"
#include "plugin/PluginSong.h"
#include "tests/plugin/PluginHost.h"

namespace vantorelle::test {
namespace {

struct Captured {
    std::vector<uint8_t> image;
};

LV2_State_Status captureSong(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                             uint32_t, uint32_t) {
    auto* captured = static_cast<Captured*>(handle);
    if (key == PluginHost::get().map(std::string(plugin::kPluginUri) + "#song")) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        captured->image.assign(bytes, bytes + size);
    }
    return LV2_STATE_SUCCESS;
}

Captured saveNow(HostedPlugin& plugin) {
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(plugin.instance(), LV2_STATE__interface));
    Captured captured;
    if (state)
        state->save(lilv_instance_get_handle(plugin.instance()), captureSong, &captured, 0,
                    PluginHost::get().features());
    return captured;
}

TEST(PluginThreads, SaveWhileRunningGivesWholeSongs) {
    HostedPlugin plugin(44100);
    ASSERT_TRUE(plugin.instance());
    std::atomic<bool> done{false};
    std::thread saver([&] {
        int saves = 0;
        while (!done || saves < 10) {
            const Captured c = saveNow(plugin);
            plugin::PluginSong song;
            std::string error;
            EXPECT_TRUE(song.loadImage(c.image.data(), c.image.size(), error)) << error;
            ++saves;
        }
    });
    std::vector<float> out;
    for (int i = 0; i < 300; ++i) {
        plugin.setParam(0, "program0.filter1.cutoff", i % 128);
        plugin.setParam(0, "globals.delayMix", 127 - i % 128);
        plugin.midi(1, {0x90, uint8_t(40 + i % 40), 100});
        plugin.run(64, out);
        out.clear();
    }
    done = true;
    saver.join();

    // The last values, as the plugin answers for them and as a save holds them.
    const Captured last = saveNow(plugin);
    plugin::PluginSong song;
    std::string error;
    ASSERT_TRUE(song.loadImage(last.image.data(), last.image.size(), error)) << error;
    EXPECT_EQ(song.record(0)[songc::findPatchParam("filter1.cutoff")], 299 % 128);
    EXPECT_EQ(song.globals[songc::findGlobalParam("delayMix")], 127 - 299 % 128);
}

}  // namespace
}  // namespace vantorelle::test
