// The master section: DC blocker, low and high cut, and the whole chain as the engine runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rigs/MasterChain.h"
#include "synth/SynthEngine.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/units/DcBlocker.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

class MasterTest : public ::testing::Test {
  protected:
    FpuGuard guard;
};

// The tail of the master section in one pass (DC blocker, cuts, compressor) against the three
// units one after the other: every compressor detector and off, the high cut bypassed and
// filtering, look-ahead 0 and 2 ms, over block sizes 1 to 280; the same bits in the bus and
// in the records.
TEST_F(MasterTest, TailInOnePassEqualsTheUnitsInTurn) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.5f, 1.5f);
    for (float mode : {0.0f, 1.0f, 2.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            for (float highCut : {127.0f, 94.0f}) {
                const float lookahead = stereo * 2.0f;
                const float cp[kCompressorParamCount] = {mode, stereo, 0,  lookahead, 80,
                                                         126,  0,      72, 70};
                auto compA = std::make_unique_for_overwrite<Compressor>();
                auto compB = std::make_unique_for_overwrite<Compressor>();
                DcBlocker dcA, dcB;
                MasterCut cutA, cutB;
                compA->init();
                compB->init();
                compA->setup(cp);
                compB->setup(cp);
                dcA.init();
                dcB.init();
                cutA.init();
                cutB.init();
                cutA.setup(7, highCut);
                cutB.setup(7, highCut);
                std::vector<float> a(2 * 280), b(2 * 280), scratch(2 * 280);
                float meterA[2] = {0.25f, 0.5f}, meterB[2] = {0.25f, 0.5f};
                for (int n = 1; n <= 280; n += n < 16 ? 1 : 11) {
                    // The meter in both modes (peak, mean square), its peaks carried on.
                    const int32_t meterMode = n % 3 == 0 ? 1 : 0;
                    if (meterMode == 1) meterA[0] = meterA[1] = meterB[0] = meterB[1] = 0.0f;
                    for (int i = 0; i < 2 * n; ++i) a[i] = b[i] = dist(rng) + 0.1f;
                    compA->renderAfter(dcA, cutA, rates, a.data(), n, scratch.data(), meterMode,
                                       meterA);
                    dcB.process(b.data(), b.data(), n, rates);
                    cutB.process(b.data(), n);
                    compB->render(b.data(), n, scratch.data());
                    SynthEngine::meterBlock(meterMode, meterB, b.data(), n);
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * 2 * n))
                        << "mode " << mode << " stereo " << stereo << " high cut " << highCut
                        << " block " << n;
                    ASSERT_EQ(0, std::memcmp(meterA, meterB, sizeof meterA)) << "block " << n;
                    ASSERT_EQ(0, std::memcmp(compA.get(), compB.get(), sizeof(Compressor)));
                    ASSERT_EQ(0, std::memcmp(&dcA, &dcB, sizeof dcA));
                    ASSERT_EQ(0, std::memcmp(&cutA, &cutB, sizeof cutA));
                }
            }
        }
    }
}

TEST_F(MasterTest, CutCoefficients) {
    struct Case {
        float value;
        float coeff;
    };
    const Case cases[] = {{0, 1.0f / 16384},
                          {15, 1.0f / 64},
                          {63, 0.25f},
                          {126, (127.0f / 128) * (127.0f / 128)},
                          {127, 1.0f}};
    for (const Case& c : cases) {
        MasterCut cut;
        cut.init();
        cut.setup(c.value, c.value);
        EXPECT_EQ(cut.lowCoeff, c.coeff) << c.value;
        EXPECT_EQ(cut.highCoeff, c.coeff) << c.value;
    }
}

// Low cut 127 (coefficient 1) outputs x[n] - x[n-1]; high cut 127 is bypassed exactly and its
// states are never touched. Multiples of 2^-10 keep every step exact.
TEST_F(MasterTest, LowCutOneIsTheFirstDifferenceAndHighCutOneIsBypassed) {
    MasterCut cut;
    cut.init();
    cut.setup(127, 127);
    cut.highLeft = 0.123f;
    cut.highRight = -7.0f;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> dist(-1024, 1024);
    const int frames = 1000;
    std::vector<float> in(2 * frames);
    for (float& v : in) v = static_cast<float>(dist(rng)) / 1024.0f;
    std::vector<float> buf = in;
    for (int s = 0; s < frames; s += 100) cut.process(buf.data() + 2 * s, 100);
    for (int i = 0; i < 2 * frames; ++i) {
        const float previous = i < 2 ? 0.0f : in[i - 2];
        ASSERT_EQ(buf[i], in[i] - previous) << i;
    }
    EXPECT_EQ(cut.highLeft, 0.123f);
    EXPECT_EQ(cut.highRight, -7.0f);
}

// A one-pole low-pass y += (x - y) c passes an alternating +-1 signal at c / (2 - c).
TEST_F(MasterTest, HighCutBelowOneFilters) {
    for (float value : {126.0f, 64.0f, 30.0f}) {
        MasterCut cut;
        cut.init();
        cut.setup(127, value);  // the low cut passes the difference, a Nyquist signal doubled
        const double c = std::pow((value + 1.0) / 128.0, 2.0);
        std::vector<float> buf(2 * 2000);
        for (int i = 0; i < 2000; ++i) buf[2 * i] = buf[2 * i + 1] = (i & 1) ? 0.5f : -0.5f;
        cut.process(buf.data(), 2000);
        EXPECT_NEAR(std::fabs(buf[2 * 1999]), c / (2.0 - c), 1e-4) << value;
        EXPECT_EQ(buf[2 * 1999], buf[2 * 1999 + 1]);
    }
}

TEST_F(MasterTest, LowCutRemovesDc) {
    MasterCut cut;
    cut.init();
    cut.setup(15, 127);  // coefficient 1/64
    std::vector<float> buf(2 * 3000, 1.0f);
    cut.process(buf.data(), 3000);
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_NEAR(buf[2 * 64], std::pow(63.0 / 64.0, 64.0), 1e-5);
    // The state stalls once each step is below half a unit of its last place: a residue of
    // about 2^-19 stays.
    EXPECT_LT(std::fabs(buf[2 * 2999]), 1e-5f);
}

// Adding and removing 2^-18 flushes outputs below about 2^-42 to exactly zero, so a decaying
// tail settles at a negligible value and never enters the denormal range.
TEST_F(MasterTest, DcBlockerTailNeverReachesDenormals) {
    for (float tiny : {1.0e-13f, -1.0e-13f}) {
        DcBlocker dc;
        dc.init();
        dc.lastOutLeft = dc.lastOutRight = tiny;
        float zeros[2 * 4] = {};
        dc.process(zeros, zeros, 4, rates);
        for (float v : zeros) ASSERT_EQ(v, 0.0f) << tiny;
    }
    DcBlocker dc;
    dc.init();
    const int frames = 20000;
    std::vector<float> buf(2 * frames, 0.0f);
    buf[0] = 1.0f;
    buf[1] = -0.5f;
    dc.process(buf.data(), buf.data(), frames, rates);
    for (int i = 0; i < 2 * frames; ++i)
        ASSERT_FALSE(buf[i] != 0.0f && std::fabs(buf[i]) < 1e-30f) << i;
    EXPECT_LT(std::fabs(buf[2 * (frames - 1)]), 1e-10f);
    EXPECT_LT(std::fabs(buf[2 * (frames - 1) + 1]), 1e-10f);

    // The voices' constant 2^-18 offset leaves no more than a negligible residue.
    DcBlocker offset;
    offset.init();
    std::vector<float> dc2(2 * frames, kDenormalOffset);
    offset.process(dc2.data(), dc2.data(), frames, rates);
    EXPECT_EQ(dc2[0], kDenormalOffset);
    EXPECT_LT(std::fabs(dc2[2 * (frames - 1)]), 1e-9f);
}

// y = (R y1 - x1) + x: an impulse gives 1, then R - 1, then each value R times the last, with
// R = 1 - 126 / rate at every rate; the two sides are independent.
TEST_F(MasterTest, DcBlockerImpulseResponseFollowsThePole) {
    for (int32_t rate : {44100, 22050, 96000}) {
        const RateConstants at = RateConstants::forRate(rate);
        const double r = at.dcCoeff;
        EXPECT_NEAR(r, 1.0 - 126.0 / rate, 1e-7) << rate;
        DcBlocker dc;
        dc.init();
        const int frames = 384;
        std::vector<float> buf(2 * frames, 0.0f);
        buf[0] = 1.0f;
        buf[2 * 10 + 1] = -0.5f;  // the right side's impulse comes later
        for (int s = 0; s < frames; s += 64)
            dc.process(buf.data() + 2 * s, buf.data() + 2 * s, 64, at);
        for (int i = 0; i < frames; ++i) {
            const double left = i == 0 ? 1.0 : (r - 1.0) * std::pow(r, i - 1);
            const int j = i - 10;
            const double right =
                j < 0 ? 0.0 : -0.5 * (j == 0 ? 1.0 : (r - 1.0) * std::pow(r, j - 1));
            ASSERT_NEAR(buf[2 * i], left, 1e-6) << rate << " frame " << i;
            ASSERT_NEAR(buf[2 * i + 1], right, 1e-6) << rate << " frame " << i;
        }
    }
}

// The blocker against its step y = (R y1 - x1) + x, then (y + 2^-18) - 2^-18, frame by frame:
// bit for bit through audio, a signal that dies away within a block into the range the flush
// rounds (on either side alone), zeros of both signs, NaN and infinity, in place and into
// another buffer, over block sizes 1 to 280.
TEST_F(MasterTest, DcBlockerIsItsStepFrameByFrame) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int frames = 6000;
    std::vector<float> in(2 * frames);
    for (int i = 0; i < frames; ++i) {
        // Loud, then fading fast to nothing on the left first, back to loud, and so on.
        const float fade = std::exp2(-static_cast<float>(i % 1500) * 0.1f);
        in[2 * i] = dist(rng) * fade;
        in[2 * i + 1] = dist(rng) * (i % 3000 < 1500 ? 1.0f : fade);
    }
    in[2 * 700] = -0.0f;
    in[2 * 4100 + 1] = NAN;
    in[2 * 5200] = INFINITY;
    const float r = rates.dcCoeff, d = kDenormalOffset;
    for (bool inPlace : {false, true}) {
        DcBlocker dc;
        dc.init();
        float x1[2] = {}, y1[2] = {};
        std::vector<float> out(in), want(2 * frames);
        for (int i = 0; i < frames; ++i) {
            for (int side = 0; side < 2; ++side) {
                const float x = in[2 * i + side];
                const float y = (r * y1[side] - x1[side]) + x;
                want[2 * i + side] = y1[side] = (y + d) - d;
                x1[side] = x;
            }
        }
        for (int at = 0, n = 1; at < frames; at += n, n = n % 280 + 37) {
            n = std::min(n, frames - at);
            const float* from = (inPlace ? out.data() : in.data()) + 2 * at;
            dc.process(from, out.data() + 2 * at, n, rates);
        }
        ASSERT_EQ(0, std::memcmp(out.data(), want.data(), sizeof(float) * 2 * frames)) << inPlace;
    }
}

TEST_F(MasterTest, DcBlockerPassesAudio) {
    DcBlocker dc;
    dc.init();
    const int frames = 44100;
    std::vector<float> in(2 * frames), out(2 * frames);
    for (int i = 0; i < frames; ++i) {
        const float s = std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 44100);
        in[2 * i] = s + 0.5f;  // with DC
        in[2 * i + 1] = -s;
    }
    for (int s = 0; s < frames; s += 128)
        dc.process(in.data() + 2 * s, out.data() + 2 * s, std::min(128, frames - s), rates);
    double mean = 0.0, peak = 0.0;
    for (int i = frames / 2; i < frames; ++i) {
        mean += out[2 * i];
        peak = std::max(peak, static_cast<double>(std::fabs(out[2 * i + 1])));
    }
    EXPECT_NEAR(mean / (frames / 2), 0.0, 1e-4);
    EXPECT_NEAR(peak, 1.0, 2e-3);
}

// The engine's master section equals the units chained in order: reverb, stereo delay, DC
// blocker, cuts, compressor. With no voices the only input is the 2^-18 offset that the
// reverb and the delay add themselves, so the run is long enough for the delay's first echo.
TEST_F(MasterTest, EngineRunsTheMasterUnitsInOrder) {
    const uint8_t globals[kGlobalParamCount] = {67, 118, 36, 96, 115, 106, 84,  100, 44, 10, 58,
                                                15, 126, 1,  1,  1,   0,   109, 12,  0,  64, 32};
    auto opened = test::openPlayer(test::simpleSong());
    SynthEngine& engine = opened.player->engine;
    engine.init(engine.patchBank.base, 44100);
    engine.setGlobals(globals);

    float values[kGlobalParamCount];
    for (int i = 0; i < kGlobalParamCount; ++i) values[i] = globals[i];
    test::MasterChain master(values, rates);

    const int n = 128, blocks = 200;
    std::vector<float> engineOut(2 * n * blocks);
    engine.render(engineOut.data(), n * blocks, nullptr, 0);

    std::vector<float> bus(2 * n), sends(n, 0.0f), scratch(2 * n), chained;
    for (int b = 0; b < blocks; ++b) {
        std::fill(bus.begin(), bus.end(), 0.0f);
        master.render(n, sends.data(), bus.data(), scratch.data(), rates);
        chained.insert(chained.end(), bus.begin(), bus.end());
    }
    ASSERT_EQ(chained, engineOut);
    double energy = 0.0;
    for (float v : engineOut) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 0.0);
}

// Delay mix 64 switches the stereo delay off: its lines and LFO stop, whatever it is sent,
// while the reverb and the rest of the chain run on.
TEST_F(MasterTest, DelayMixSixtyFourStopsOnlyTheStereoDelay) {
    PatchRecord patch = test::sinePatch();
    patch.channel[kChannelReverbSend] = 127;
    patch.channel[kChannelDelaySend] = 127;
    auto song = test::simpleSong();
    song.patchBank = SongImageWriter::buildPatchBank({patch});
    auto opened = test::openPlayer(song);
    SynthEngine& engine = opened.player->engine;
    engine.init(engine.patchBank.base, 44100);
    std::vector<uint8_t> g = test::neutralGlobals();
    g[kGlobalReverb + kReverbTime] = 67;
    g[kGlobalReverb + kReverbDamping] = 118;
    g[kGlobalReverb + kReverbGain] = 96;
    g[kGlobalDelay + kModDelayMix] = 64;
    g[kGlobalDelay + kModDelayTimeL] = 1;
    g[kGlobalDelay + kModDelayTimeR] = 1;
    engine.setGlobals(g.data());
    const uint8_t noteOn[] = {0x90, 69, 127, kEventBufferEnd};
    engine.processEvents(noteOn);
    std::vector<float> out(2 * 128 * 20);
    engine.render(out.data(), 128 * 20, nullptr, 0);
    EXPECT_EQ(engine.globalDelay.writePos, 0u);
    EXPECT_EQ(engine.globalDelay.phase, 0u);
    for (float v : engine.globalDelayLines[0]) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(engine.reverb.position[0], (128 * 20) % 1309);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}

// Without a following setGlobals the master compressor's input gain is 0: silence.
TEST_F(MasterTest, EngineWithoutGlobalsIsSilent) {
    auto opened = test::openPlayer(test::simpleSong());
    SynthEngine& engine = opened.player->engine;
    engine.init(engine.patchBank.base, 44100);
    std::vector<float> out(2 * 1000, 1.0f);
    engine.render(out.data(), 1000, nullptr, 0);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace vantorelle
