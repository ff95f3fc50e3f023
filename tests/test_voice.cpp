// Voice: set-up, retrigger modes, filter routing and balance, pan, gain ramp, DC blocker, and a
// note through the whole player.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "rigs/TestBuses.h"
#include "rigs/VoiceParamSets.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/voice/Voice.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

using Params = test::VoiceParamSet;

// One sine oscillator at full level over the plain voice (filters bypassed, distortion off,
// envelope 1 sustaining at full level from the first tick).
Params sinePatch() {
    Params p = test::plainVoiceParams();
    p[kParamOsc1 + kOscMode] = 3;
    p[kParamOsc1 + kOscGain] = 128;
    return p;
}

class VoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        buses = std::make_unique<test::TestBuses>();
        *buses = test::TestBuses{};
    }

    static Voice start(const Params& p, int note = 69) {
        Voice v;
        v.init(0);
        v.setup(p.data(), rates);
        v.noteOn(note, 100, rates);
        return v;
    }

    // One control tick: set-up, tick, then the block added into a cleared channel buffer.
    std::vector<float> tick(Voice& v, const Params& p) {
        v.setup(p.data(), rates);
        v.tick(rates);
        std::fill(std::begin(buses->channelBuffer), std::end(buses->channelBuffer), 0.0f);
        v.render(rates.tickLength, rates, buses->aux(), buses->channelBuffer, buses->scratch);
        return std::vector<float>(buses->channelBuffer,
                                  buses->channelBuffer + 2 * rates.tickLength);
    }

    std::vector<float> run(Voice& v, const Params& p, int tickCount) {
        std::vector<float> out;
        for (int t = 0; t < tickCount; ++t) {
            const std::vector<float> block = tick(v, p);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }

    static float peakOf(const std::vector<float>& frames, int side, size_t from = 0) {
        float peak = 0.0f;
        for (size_t i = 2 * from + side; i < frames.size(); i += 2)
            peak = std::max(peak, std::fabs(frames[i] - kDenormalOffset));
        return peak;
    }

    FpuGuard guard;
    std::unique_ptr<test::TestBuses> buses;
};

// Rising zero crossings per second, interpolated.
double frequencyOf(const std::vector<float>& frames, int side, int rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 2 + side; i < frames.size(); i += 2) {
        const float a = frames[i - 2], b = frames[i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = (i - 2) / 2 + a / static_cast<double>(a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

TEST_F(VoiceTest, PanIsEqualPowerAndHardPanSilencesTheOtherSide) {
    struct Case {
        float pan;
        float left, right;
    };
    const Case cases[] = {
        {0, 1.0f, 0.0f}, {64, 0.70710677f, 0.70710677f}, {128, 0.0f, 1.0f}, {32, 0.8660254f, 0.5f}};
    for (const Case& c : cases) {
        Params p = sinePatch();
        p[kParamPan] = c.pan;
        Voice v = start(p);
        const std::vector<float> out = run(v, p, 200);
        EXPECT_FLOAT_EQ(v.panLeft, c.left);
        EXPECT_FLOAT_EQ(v.panRight, c.right);
        // Once the DC blocker's start-up has passed; it keeps 0.9975 of a 220 Hz tone.
        constexpr float kBlockerGain = 0.9975f;
        EXPECT_NEAR(peakOf(out, 0, 128 * 100), c.left * kBlockerGain, 2e-3) << "pan " << c.pan;
        EXPECT_NEAR(peakOf(out, 1, 128 * 100), c.right * kBlockerGain, 2e-3) << "pan " << c.pan;
        // A side with gain 0 carries only the constant 2^-18 every voice adds.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0 ? c.left : c.right) != 0.0f) continue;
            for (size_t i = side; i < out.size(); i += 2) ASSERT_EQ(out[i], kDenormalOffset);
        }
    }
}

TEST_F(VoiceTest, BalanceWeightsOfParallelRouting) {
    struct Case {
        float balance, weight1, weight2;
    };
    const Case cases[] = {{0, 1, 0}, {32, 1, 0.5f}, {64, 1, 1}, {96, 0.5f, 1}, {128, 0, 1}};
    for (const Case& c : cases) {
        Params p = sinePatch();
        p[kParamFilterBalance] = c.balance;
        Voice v = start(p);
        EXPECT_EQ(v.weight1, c.weight1) << "balance " << c.balance;
        EXPECT_EQ(v.weight2, c.weight2) << "balance " << c.balance;
    }
    // Near the centre the side is chosen by the rounded offset: -0.6 rounds to -1 and weighs
    // filter 2 down; -0.4 rounds to 0 and weighs filter 1 by 1 - b, slightly above 1.
    Params p = sinePatch();
    p[kParamFilterBalance] = 63.4f;
    Voice below = start(p);
    EXPECT_EQ(below.weight1, 1.0f);
    EXPECT_FLOAT_EQ(below.weight2, 1.0f + (63.4f - 64.0f) / 64.0f);
    p[kParamFilterBalance] = 63.6f;
    Voice v = start(p);
    EXPECT_FLOAT_EQ(v.weight1, 1.0f - (63.6f - 64.0f) / 64.0f);
    EXPECT_EQ(v.weight2, 1.0f);
}

TEST_F(VoiceTest, ParallelRoutingMixesTheTwoFilterPaths) {
    // Filter 1 passes the tone, filter 2 is a low-pass far below it.
    Params base = sinePatch();
    base[kParamFilter1] = 0;  // bypass
    base[kParamFilter2] = 1;  // state-variable low-pass
    base[kParamFilter2 + kFilterCutoff] = 0;
    base[kParamOsc1 + kOscCoarse] = 88;  // two octaves up: 880 Hz for note 69
    Voice single = start(base);
    const float reference = peakOf(run(single, base, 40), 0, 128 * 10);
    ASSERT_NEAR(reference, 0.70710677f, 2e-3);

    struct Case {
        float balance;
        float lowFraction, highFraction;  // expected peak relative to filter 1 alone
    };
    const Case cases[] = {
        {0, 1.0f, 1.0f}, {64, 0.95f, 1.05f}, {128, 0.0f, 0.05f}, {96, 0.45f, 0.55f}};
    for (const Case& c : cases) {
        Params p = base;
        p[kParamFilterRouting] = 2;
        p[kParamFilterBalance] = c.balance;
        Voice v = start(p);
        const float peak = peakOf(run(v, p, 40), 0, 128 * 10);
        EXPECT_GE(peak, reference * c.lowFraction - 1e-4f) << "balance " << c.balance;
        EXPECT_LE(peak, reference * c.highFraction + 1e-4f) << "balance " << c.balance;
    }
    // Balance 0 mutes filter 2's path completely: the same samples as filter 1 alone.
    Params p = base;
    p[kParamFilterRouting] = 2;
    p[kParamFilterBalance] = 0;
    Voice parallel = start(p);
    Voice alone = start(base);
    EXPECT_EQ(run(parallel, p, 10), run(alone, base, 10));

    // Two bypassed filters at full weight: twice the signal.
    p[kParamFilter2] = 0;
    p[kParamFilterBalance] = 64;
    Voice twice = start(p);
    EXPECT_NEAR(peakOf(run(twice, p, 40), 0, 128 * 10), 2.0f * reference, 4e-3f);
}

TEST_F(VoiceTest, RoutingAboveTwoIsSerial) {
    Params p = sinePatch();
    p[kParamOsc1 + kOscCoarse] = 88;
    p[kParamFilter1] = 1;
    p[kParamFilter1 + kFilterCutoff] = 90;
    p[kParamFilter2] = 3;
    p[kParamFilter2 + kFilterCutoff] = 50;
    p[kParamFilterRouting] = 1;
    Voice serial = start(p);
    const std::vector<float> reference = run(serial, p, 10);
    for (float routing : {3.0f, 7.0f, 128.0f}) {
        p[kParamFilterRouting] = routing;
        Voice v = start(p);
        EXPECT_EQ(run(v, p, 10), reference) << "routing " << routing;
    }
}

TEST_F(VoiceTest, RetriggerModes) {
    struct Case {
        float retrigger;
        bool phaseRestarts, levelRestarts;
    };
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    for (const Case& c : cases) {
        Params p = sinePatch();
        p[kParamRetrigger] = c.retrigger;
        p[kParamEnv1] = 64;  // 64 ticks of attack
        p[kParamEnv2] = 64;
        p[kParamOsc2] = 4;  // noise, to see its generator restart
        p[kParamOsc2 + kOscGain] = 10;
        p[kParamFilter1] = 1;  // a filter with state
        p[kParamFilter1 + kFilterCutoff] = 60;
        p[kParamDistortion] = 4;  // the sample-rate reducer, which holds a sample
        p[kParamDistortion + kDistParamA] = 64;
        Voice v = start(p);
        run(v, p, 10);
        const uint32_t phase = v.osc1.phase;
        const uint32_t seed = v.osc2.seed;
        const float held = v.distortion.heldLeft;
        const uint32_t holdPhase = v.distortion.holdPhase;
        ASSERT_NE(held, 0.0f);
        const float level = v.env1.level;
        const float amp = v.amp;
        ASSERT_EQ(level, 20.0f);
        ASSERT_GT(amp, 0.1f);
        v.setup(p.data(), rates);
        v.noteOn(72, 90, rates);
        EXPECT_EQ(v.gate, 1);
        EXPECT_EQ(v.note, 72);
        EXPECT_EQ(v.velocity, 90.0f);
        EXPECT_EQ(v.env1.state, Envelope::kAttack);
        EXPECT_EQ(v.env2.state, Envelope::kAttack);
        EXPECT_EQ(v.osc1.phase, c.phaseRestarts ? 0u : phase) << "retrigger " << c.retrigger;
        EXPECT_EQ(v.env1.level, c.levelRestarts ? 0.0f : level) << "retrigger " << c.retrigger;
        EXPECT_EQ(v.env2.level, c.levelRestarts ? 0.0f : level) << "retrigger " << c.retrigger;
        EXPECT_EQ(v.amp, c.levelRestarts ? 0.0f : amp) << "retrigger " << c.retrigger;
        EXPECT_EQ(v.osc2.seed, c.levelRestarts ? 0xBAADF00Du : seed);
        if (c.levelRestarts) {
            EXPECT_EQ(v.filter1.lowState, 0.0f);
            EXPECT_EQ(v.filter1.bandState, 0.0f);
        }
        EXPECT_EQ(v.distortion.heldLeft, c.levelRestarts ? 0.0f : held);
        EXPECT_EQ(v.distortion.holdPhase, c.levelRestarts ? 0u : holdPhase);
        // The new pitch is in place at once: note 72 is three semitones above 69.
        EXPECT_NEAR(v.osc1.increment / 4294967296.0 * 44100.0, 220.0 * std::pow(2.0, 0.25), 1e-3);
        // Legato continues from the level reached; a full restart climbs from silence.
        v.setup(p.data(), rates);
        v.tick(rates);
        EXPECT_EQ(v.env1.level, c.levelRestarts ? 2.0f : 22.0f);
    }
}

TEST_F(VoiceTest, GainRampReachesTheEnvelopeAtTheEndOfEachBlock) {
    Params p = sinePatch();
    p[kParamEnv1] = 64;  // level 2, 4, 6, ... per tick
    Voice v = start(p);
    EXPECT_EQ(v.amp, 0.0f);
    for (int t = 1; t <= 10; ++t) {
        tick(v, p);
        // the first block already carries one attack step
        EXPECT_NEAR(v.amp, 2.0f * t / 128.0f, 1e-6f) << "tick " << t;
    }
    // The ramp is linear inside the block: no step at the block edges.
    const std::vector<float> out = run(v, p, 4);
    for (size_t i = 2; i < out.size(); i += 2) {
        ASSERT_LT(std::fabs(out[i] - out[i - 2]), 0.05f);
    }
}

TEST_F(VoiceTest, SilentEnvelopeHoldsTheSlotUntilItsLevelEnds) {
    Params p = sinePatch();
    p[kParamEnv1 + kEnvGain] = 0;      // gain 0
    p[kParamEnv1 + kEnvRelease] = 40;  // some release
    Voice v = start(p);
    const std::vector<float> out = run(v, p, 20);
    for (float x : out) ASSERT_EQ(x, kDenormalOffset);
    EXPECT_FALSE(v.finished());
    v.noteOff();
    int ticks = 0;
    while (!v.finished() && ticks < 10000) {
        tick(v, p);
        ++ticks;
    }
    EXPECT_GT(ticks, 50);
    EXPECT_LT(ticks, 10000);
}

TEST_F(VoiceTest, DcBlockerRemovesAConstantSignal) {
    Params p = sinePatch();
    p[kParamOsc1] = 2;  // pulse with colour 0: constant -g
    p[kParamOsc1 + kOscColour] = 0;
    p[kParamPan] = 0;
    Voice v = start(p);
    const std::vector<float> out = run(v, p, 345);  // one second
    EXPECT_LT(out[2 * 100], -0.5f);                 // the offset passes at first
    // Down to the rounding of the full-scale input it cancels (a few 1e-6).
    for (size_t i = out.size() - 2 * 1000; i < out.size(); i += 2) {
        ASSERT_NEAR(out[i], kDenormalOffset, 3e-5f);
    }
}

TEST_F(VoiceTest, NoteAndTranspositionSetThePitch) {
    struct Case {
        float transpose;
        int note;
        double hz;
    };
    const Case cases[] = {{64, 69, 220.0}, {76, 69, 440.0}, {88, 57, 440.0}, {52, 81, 220.0}};
    for (const Case& c : cases) {
        Params p = sinePatch();
        p[kParamTranspose] = c.transpose;
        Voice v = start(p, c.note);
        const std::vector<float> out = run(v, p, 345);
        EXPECT_NEAR(frequencyOf(out, 0, 44100), c.hz, 0.02) << "transpose " << c.transpose;
        EXPECT_EQ(v.osc1.note, c.note + (c.transpose - 64.0f));
    }
}

TEST_F(VoiceTest, ResetKeepsNoteAndLevelButResetsTheUnits) {
    Params p = sinePatch();
    p[kParamEnv1] = 64;
    Voice v = start(p);
    run(v, p, 5);
    v.reset(0);
    EXPECT_EQ(v.note, 69);
    EXPECT_EQ(v.env1.state, Envelope::kOff);
    EXPECT_EQ(v.env1.level, 10.0f);
    EXPECT_EQ(v.osc1.phase, 0u);
    EXPECT_EQ(v.dcLastIn, 0.0f);
    EXPECT_EQ(v.dcLastOut, 0.0f);
    EXPECT_TRUE(v.finished());
}

// Through the player: one sine oscillator on channel 1, note 69 with transpose 64.
TEST(VoiceInPlayer, NoteSixtyNineSoundsAtTwoHundredTwentyHertz) {
    SongImageWriter writer = test::simpleSong(96, 500000);  // 192 ticks per second
    PatchRecord patch = test::neutralPatch();
    patch.voice[kParamOsc1] = 3;
    patch.voice[kParamOsc1 + kOscGain] = 100;
    writer.patchBank = SongImageWriter::buildPatchBank({patch});
    writer.note(0, 0, 69, 100);
    writer.note(0, 2 * 192, 69, 0);
    writer.setEndToLastEvent();
    test::OpenedPlayer player = test::openPlayer(writer);
    player->play(0);
    std::vector<float> out(2 * 44100 * 3 / 2);
    player->render(out.data(), 44100 * 3 / 2, 0);
    const std::vector<float> second(out.begin() + 2 * 11025, out.begin() + 2 * (11025 + 44100));
    EXPECT_NEAR(frequencyOf(second, 0, 44100), 220.0, 0.05);
    EXPECT_NEAR(frequencyOf(second, 1, 44100), 220.0, 0.05);
    float peak = 0.0f;
    for (float x : second) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f);
}

}  // namespace
}  // namespace vantorelle
