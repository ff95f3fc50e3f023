// A whole song image through the player: one note sent to the reverb and the stereo delay.
// The delay's echoes must fall at its base delays, 84 x 248 and 100 x 248 frames after the note.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

std::vector<float> renderSong(uint8_t delayMix) {
    SongImageWriter w = simpleSong();
    PatchRecord click = sinePatch();
    click.voice[kParamEnv1 + kEnvRelease] = 0;  // env1 release 0: the note stops at once
    click.channel[kChannelReverbSend] = 100;
    click.channel[kChannelDelaySend] = 127;
    w.patchBank = SongImageWriter::buildPatchBank({click});
    w.globals = neutralGlobals();
    w.globals[kGlobalReverb + kReverbTime] = 67;
    w.globals[kGlobalReverb + kReverbDamping] = 118;
    w.globals[kGlobalReverb + kReverbLowCut] = 36;
    w.globals[kGlobalReverb + kReverbGain] = 96;
    w.globals[kGlobalDelay + kModDelayMix] = delayMix;
    w.globals[kGlobalDelay + kModDelayFeedback] = 64;  // no feedback: one echo per side
    w.globals[kGlobalDelay + kModDelayTimeL] = 84;
    w.globals[kGlobalDelay + kModDelayTimeR] = 100;
    w.globals[kGlobalDelay + kModDelayDepth] = 0;  // no modulation: exact base delays
    w.note(0, 0, 69, 127);
    w.note(0, 4, 69, 0);
    w.controller(0, 1, 96 * 3, 0);  // keeps the song running past both echoes
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    p->play(0);
    std::vector<float> out(2 * 30000);
    p->render(out.data(), 30000, 0);
    return out;
}

// First frame at which the side differs between the two renders by more than a trace.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b, int side) {
    for (size_t i = 0; i < a.size() / 2; ++i)
        if (std::fabs(a[2 * i + side] - b[2 * i + side]) > 1e-6f) return int(i);
    return -1;
}

}  // namespace

TEST(SongEchoes, StereoDelayEchoesFallAtTheBaseDelays) {
    const std::vector<float> wet = renderSong(127), dry = renderSong(64);
    // The note starts at frame 0 (its block is the first); the delay adds nothing before its
    // echo, and the reverb is the same in both renders.
    EXPECT_GT(std::fabs(dry[2 * 64]), 0.01f);
    // The right tap reads exactly 100 x 248 frames back; the left tap one frame nearer.
    EXPECT_EQ(firstDifference(wet, dry, 1), 100 * 248);
    EXPECT_EQ(firstDifference(wet, dry, 0), 84 * 248 - 1);
}
