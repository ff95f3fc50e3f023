// The master reverb, alone and inside the engine's master section (underflow rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#if !defined(__wasm__)
#include <xmmintrin.h>
#endif

#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/core/Underflow.h"
#include "synth/effects/Reverb.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

// Comb and allpass gains at time 63 and 44100 Hz. Other times and rates raise them to a power, so
// the tests below derive their expected gains from these values.
constexpr double kCombBases[4] = {0.9663845896720886, 0.9581863880157471, 0.9537839293479919,
                                  0.9509331583976746};
constexpr double kAllpassBases[2] = {0.9942600727081299, 0.9980447292327881};

std::unique_ptr<Reverb> makeReverb(float time, float damping, float lowCut, float gain,
                                   const RateConstants& at = rates) {
    // The record's memory starts out uninitialised, so init() has to run before setup() and before
    // anything reads the state.
    auto r = std::make_unique_for_overwrite<Reverb>();
    r->init();
    const float p[4] = {time, damping, lowCut, gain};
    r->setup(p, at);
    return r;
}

// A fixed seed gives the same samples on each call, so renders made from separate calls can be
// compared.
std::vector<float> noise(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Takes mono input and returns interleaved left/right frames. Reverb::render adds to its output,
// so the buffer has to start at zero for the result to be the reverb alone.
std::vector<float> renderReverb(Reverb& r, const std::vector<float>& in, int block = 128) {
    const int frames = static_cast<int>(in.size());
    std::vector<float> out(2 * frames, 0.0f);
    // The last block may be shorter: 3000 frames in blocks of 128 give 23 full blocks and one of
    // 56.
    for (int s = 0; s < frames; s += block)
        r.render(std::min(block, frames - s), in.data() + s, out.data() + 2 * s);
    return out;
}

class ReverbTest : public ::testing::Test {
  protected:
    // As a fixture member it is constructed before each test body and destroyed after it, so the
    // renders in these tests run within its lifetime.
    FpuGuard guard;
};

// With damping 0 a comb state moves by zero times its error, so it keeps its initial 0 and writes
// only zeros into its line, whatever the time setting.
TEST_F(ReverbTest, DampingZeroIsSilent) {
    for (float time : {0.0f, 63.0f, 127.0f}) {
        auto r = makeReverb(time, 0, 36, 127);
        const std::vector<float> in = noise(3000, 1);
        // A non-zero fill tells adding nothing apart from overwriting with silence.
        std::vector<float> out(2 * 3000, 0.5f);
        for (int s = 0; s < 3000; s += 128)
            r->render(std::min(128, 3000 - s), in.data() + s, out.data() + 2 * s);
        for (float v : out) ASSERT_EQ(v, 0.5f) << time;  // nothing added
        for (float s : r->combState) ASSERT_EQ(s, 0.0f);
    }
}

TEST_F(ReverbTest, SetupGains) {
    // Time 63 at 44100 Hz: exponent 1, every gain equals its base.
    auto r = makeReverb(63, 64, 0, 64);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r->combGain[k], static_cast<float>(kCombBases[k]));
    for (int k = 0; k < 2; ++k) EXPECT_EQ(r->allpassGain[k], static_cast<float>(kAllpassBases[k]));

    // The embedded song: 67, 118, 36, 96.
    auto e = makeReverb(67, 118, 36, 96);
    // The exponent is (64 / (time + 1)) squared: 1 at time 63, about 0.886 at time 67. An exponent
    // below 1 moves a gain towards 1 and lengthens the tail, here from 0.9664 to about 0.9702 for
    // the first comb.
    const double t = std::pow(64.0 / 68.0, 2.0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(e->combGain[k], std::pow(kCombBases[k], t), 1e-6);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(e->allpassGain[k], std::pow(kAllpassBases[k], t), 1e-6);
    // 118 / 128 and 96 / 128 are exact in a float, so these two are compared for equality; the low
    // cut, (36 / 128)^4 or about 0.00626, gets a tolerance.
    EXPECT_EQ(e->damping, 118.0f / 128.0f);
    EXPECT_NEAR(e->lowCut, std::pow(36.0 / 128.0, 4.0), 1e-9);
    EXPECT_EQ(e->inputGain, 0.75f);

    // At twice the rate the exponent halves, so the tail lasts as long in seconds.
    auto h = makeReverb(63, 64, 64, 64, RateConstants::forRate(88200));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(h->combGain[k], std::sqrt(kCombBases[k]), 1e-6);
    // Damping follows the rate as well: 64 / 128 = 0.5 at 44100 Hz becomes 0.25 here.
    EXPECT_EQ(h->damping, 0.25f);
}

// A low cut of 0 makes the filter step zero, so its state never leaves 0 and the network's output
// passes unfiltered. The next test relies on this for its plain render.
TEST_F(ReverbTest, LowCutZeroLeavesItsStateAtZero) {
    auto r = makeReverb(80, 100, 0, 100);
    renderReverb(*r, noise(2000, 2));
    EXPECT_EQ(r->lowCutState[0], 0.0f);
    EXPECT_EQ(r->lowCutState[1], 0.0f);
}

// With input gain 0 only the constant 2^-18 enters; the combs settle to small constant values,
// which the output low cut removes.
TEST_F(ReverbTest, GainZeroSettlesToAConstantThatTheLowCutRemoves) {
    const std::vector<float> in(44100 * 4, 1.0f);
    auto plain = makeReverb(40, 100, 0, 0);
    const std::vector<float> a = renderReverb(*plain, in);
    // The last left sample; frames are interleaved, so index size - 2 is left and size - 1 is
    // right.
    const float last = a[a.size() - 2];
    EXPECT_NE(last, 0.0f);
    EXPECT_LT(std::fabs(last), 1e-3f);
    EXPECT_NEAR(a[a.size() - 2 - 2 * 1000], last, std::fabs(last) * 1e-3f);  // constant

    // Low cut 64 gives a coefficient of (64 / 128)^4 = 0.0625. The filter state closes in on the
    // constant and the output, signal minus state, goes to zero.
    auto cut = makeReverb(40, 100, 64, 0);
    const std::vector<float> b = renderReverb(*cut, in);
    EXPECT_LT(std::fabs(b[b.size() - 2]), std::fabs(last) * 1e-4f);
}

TEST_F(ReverbTest, LongerTimeGivesALongerDecorrelatedTail) {
    const int frames = 44100 * 2;
    std::vector<float> in(frames, 0.0f);
    in[0] = 1.0f;
    // Sums the squares of one side over the half-open span from..to, in seconds. The span must end
    // within the two seconds rendered.
    auto energy = [&](const std::vector<float>& out, int side, double from, double to) {
        double e = 0.0;
        for (int i = static_cast<int>(from * 44100); i < static_cast<int>(to * 44100); ++i)
            e += static_cast<double>(out[2 * i + side]) * out[2 * i + side];
        return e;
    };
    // Starting at zero makes the first pass require some late energy; later passes must exceed the
    // shorter time before them.
    double previousLate = 0.0;
    for (float time : {30.0f, 63.0f, 100.0f}) {
        auto r = makeReverb(time, 118, 36, 128);
        const std::vector<float> out = renderReverb(*r, in);
        const double early = energy(out, 0, 0.0, 0.3), late = energy(out, 0, 0.8, 1.1);
        EXPECT_GT(early, late) << time;  // it decays
        EXPECT_GT(late, previousLate) << time;
        previousLate = late;
        // The sides use different line lengths: they are far from identical.
        double cross = 0.0;
        for (int i = 0; i < frames; ++i) cross += static_cast<double>(out[2 * i]) * out[2 * i + 1];
        // Dividing by the root of both energies makes the figure independent of level: identical
        // sides would give 1.
        const double el = energy(out, 0, 0.0, 2.0), er = energy(out, 1, 0.0, 2.0);
        EXPECT_LT(std::fabs(cross) / std::sqrt(el * er), 0.5) << time;
    }
}

TEST_F(ReverbTest, BlockSizeDoesNotChangeTheOutput) {
    const std::vector<float> in = noise(6000, 4);
    std::vector<float> reference;
    // The first size sets the reference. A block of 280 is longer than the shortest allpass lines,
    // so a 74-frame line wraps at least three times inside it.
    for (int block : {128, 1, 31, 280}) {
        auto r = makeReverb(67, 118, 36, 96);
        const std::vector<float> out = renderReverb(*r, in, block);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << block;
    }
}

// The network frame by frame as the record lays it out (twelve positions wrapping one at a
// time), against the block render that cuts the block where lines wrap: the same bits over
// block sizes 1 to 280, the record included.
void referenceFrame(Reverb& r, float input, float* out) {
    // Line lengths in frames, left side then right: four combs followed by two allpasses. The
    // lines lie end to end in r.lines in this order, so changing a length shifts all lines after
    // it.
    static constexpr int32_t kLength[2][kReverbStages] = {{1309, 1635, 1811, 1926, 220, 74},
                                                          {1327, 1631, 1833, 1901, 205, 77}};
    // The offset is added after the gain, so the lines are fed even when the input or the gain is
    // zero.
    const float x = input * r.inputGain + kDenormalOffset;
    float* line = r.lines;
    for (int side = 0; side < 2; ++side) {
        float* lines[kReverbStages];
        for (int k = 0; k < kReverbStages; ++k) {
            lines[k] = line;
            line += kLength[side][k];
        }
        int32_t* pos = r.position + side * kReverbStages;
        float* s = r.combState + side * kReverbCombs;
        for (int k = 0; k < kReverbCombs; ++k) {
            // Odd combs take the input inverted.
            const float v = lines[k][pos[k]] * r.combGain[k] + (k % 2 ? -x : x);
            // The comb's feedback passes through a one-pole smoother, and the smoothed value is
            // what goes back into the line.
            s[k] = (v - s[k]) * r.damping + s[k];
            lines[k][pos[k]] = s[k];
            if (++pos[k] == kLength[side][k]) pos[k] = 0;
        }
        // The grouping matters: float addition is not associative, and the comparison below is bit
        // for bit.
        float y = ((s[0] + s[1]) + s[2]) + s[3];
        for (int k = kReverbCombs; k < kReverbStages; ++k) {
            const float b = lines[k][pos[k]];
            // Allpass step: the line stores input plus scaled delayed value, and the output is the
            // delayed value minus the scaled stored one.
            const float w = y + b * r.allpassGain[k - kReverbCombs];
            lines[k][pos[k]] = w;
            y = b - w * r.allpassGain[k - kReverbCombs];
            if (++pos[k] == kLength[side][k]) pos[k] = 0;
        }
        float& o = r.lowCutState[side];
        // The state follows the low frequencies; subtracting it from the signal removes them.
        o = o + (y - o) * r.lowCut;
        out[side] += y - o;
    }
}

TEST_F(ReverbTest, BlockRenderEqualsTheFrameByFrameNetwork) {
    auto fast = makeReverb(67, 118, 36, 96);
    auto slow = makeReverb(67, 118, 36, 96);
    const std::vector<float> in = noise(2 * 281 * 140, 9);
    std::vector<float> a(2 * 280), b(2 * 280);
    int at = 0;
    for (int round = 0; round < 2; ++round) {
        // The first round strides through the sizes by 7, the second takes each one. State carries
        // over between blocks, so wraps fall at many different offsets.
        for (int n = 1; n <= 280; n += round ? 1 : 7) {
            // Both buffers start with the same non-zero pattern, so adding to the output is
            // checked too.
            for (int i = 0; i < 2 * n; ++i) a[i] = b[i] = 0.01f * static_cast<float>(i % 5);
            fast->render(n, in.data() + at, a.data());
            for (int i = 0; i < n; ++i) referenceFrame(*slow, in[at + i], b.data() + 2 * i);
            // Keeping the offset below size - 281 leaves room for the largest block of 280.
            at = (at + n) % (static_cast<int>(in.size()) - 281);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * 2 * n)) << "block " << n;
            ASSERT_EQ(0, std::memcmp(fast.get(), slow.get(), sizeof(Reverb))) << "block " << n;
        }
    }
}

// The coefficients scale with 44100 / rate: at any rate and the extreme settings the tail stays
// finite and bounded (below 44100 Hz the damping and low cut stop at 1 instead of leaving the
// filters' stable range), and at 44100 Hz and above they keep their scaled values.
TEST_F(ReverbTest, StableAtEveryRate) {
    struct Case {
        float time, damping, lowCut;
    };
    const Case cases[] = {{127, 127, 0}, {127, 127, 127}, {0, 127, 127}, {127, 64, 64}};
    for (int32_t rate : {1, 100, 8000, 11025, 16000, 22050, 24000, 32000, 44100, 96000}) {
        const RateConstants at = RateConstants::forRate(rate);
        for (const Case& c : cases) {
            auto r = makeReverb(c.time, c.damping, c.lowCut, 127, at);
            const std::vector<float> out = renderReverb(*r, noise(20000, 9));
            float peak = 0.0f;
            for (float v : out) peak = std::max(peak, std::fabs(v));
            EXPECT_LT(peak, 1000.0f) << rate << " Hz, time " << c.time << ", damping "
                                     << c.damping << ", low cut " << c.lowCut;
            EXPECT_LE(r->damping, 1.0f);
            EXPECT_LE(r->lowCut, 1.0f);
            if (rate >= 44100) {
                EXPECT_EQ(r->damping, c.damping * (1.0f / 128.0f) * at.rateScale);
                const float q = c.lowCut * (1.0f / 128.0f);
                EXPECT_EQ(r->lowCut, q * q * (q * q) * at.rateScale);
            }
        }
    }
}

TEST_F(ReverbTest, ClearStateKeepsTheParameters) {
    auto r = makeReverb(67, 118, 36, 96);
    // Leaves non-zero state behind, so the zero checks below have something to prove.
    renderReverb(*r, noise(1000, 5));
    const float g0 = r->combGain[0], damping = r->damping, cut = r->lowCut, gain = r->inputGain;
    r->clearState();
    EXPECT_EQ(r->combGain[0], g0);
    EXPECT_EQ(r->damping, damping);
    EXPECT_EQ(r->lowCut, cut);
    EXPECT_EQ(r->inputGain, gain);
    for (int32_t p : r->position) ASSERT_EQ(p, 0);
    for (float v : r->lines) ASSERT_EQ(v, 0.0f);
    for (float v : r->combState) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(r->lowCutState[0], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The underflow rule, as the engine's master section applies it.

std::vector<uint8_t> reverbGlobals() {
    std::vector<uint8_t> g = test::neutralGlobals();
    g[kGlobalReverb + kReverbTime] = 127;
    g[kGlobalReverb + kReverbDamping] = 118;
    g[kGlobalReverb + kReverbLowCut] = 36;
    g[kGlobalReverb + kReverbGain] = 96;
    return g;
}

class ReverbInEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The engine lives inside the player that opened owns, so the pointer is valid only while
        // opened keeps that player.
        opened = test::openPlayer(test::simpleSong());
        engine = &opened.player->engine;
        engine->init(opened.player->engine.patchBank.base, 44100);
    }
    void renderBlocks(int blocks) {
        std::vector<float> out(2 * 128 * blocks);
        engine->render(out.data(), 128 * blocks, nullptr, 0);
    }
    test::OpenedPlayer opened;
    SynthEngine* engine = nullptr;
};

TEST_F(ReverbInEngine, ATailThatUnderflowsIsCutToSilence) {
    const std::vector<uint8_t> g = reverbGlobals();
    engine->setGlobals(g.data());
    renderBlocks(1);
    ASSERT_EQ(engine->reverb.position[0], 128);
    // A tail that has reached the bottom of the normal range: scaling it by a comb gain gives
    // a denormal result.
    for (float& v : engine->reverb.lines) v = 1.0e-38f;
    // Read before the cut to show that the parameters survive it.
    const float gain = engine->reverb.combGain[0];
    renderBlocks(1);
    // Without the cut the first position would stand at 256 after two blocks.
    for (int32_t p : engine->reverb.position) ASSERT_EQ(p, 0);
    for (float v : engine->reverb.lines) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(engine->reverb.combGain[0], gain);
    // The next block starts from empty lines and runs normally.
    renderBlocks(1);
    EXPECT_EQ(engine->reverb.position[0], 128);
}

TEST_F(ReverbInEngine, UnderflowElsewhereDoesNotCutTheTail) {
    std::vector<uint8_t> g = reverbGlobals();
    g[kGlobalDelay + kModDelayMix] = 115;  // stereo delay on
    g[kGlobalDelay + kModDelayTimeL] = 1;
    g[kGlobalDelay + kModDelayTimeR] = 1;
    engine->setGlobals(g.data());
    // The stereo delay, which runs after the reverb, underflows in every block.
    for (float& v : engine->globalDelayLines[0]) v = 1.0e-38f;
    for (float& v : engine->globalDelayLines[1]) v = 1.0e-38f;
    renderBlocks(3);
    EXPECT_EQ(engine->reverb.position[0], 3 * 128);
    bool anyNonZero = false;
    for (float v : engine->reverb.lines) anyNonZero |= v != 0.0f;
    EXPECT_TRUE(anyNonZero);
}

#if !defined(__wasm__)
// The counted underflow of the editions without status flags says what the processor's flag
// says, for products around the smallest normal float, exact and inexact, rounding up to it
// or not, flushed to zero, and for zeros and normal results.
TEST(ReverbUnderflow, TheCountedRuleIsTheProcessorsFlag) {
    FpuGuard guard;
    auto flag = [](float a, float b) {
        _mm_setcsr(_mm_getcsr() & ~_MM_EXCEPT_MASK);
        volatile float va = a, vb = b;
        const float p = va * vb;
        const bool raised = (_mm_getcsr() & _MM_EXCEPT_UNDERFLOW) != 0;
        return std::pair<float, bool>(p, raised);
    };
    struct Case {
        float a, b;
    };
    const Case cases[] = {
        {1.0e-38f, 0.9663846f},                          // tiny and inexact
        {0x1p-126f, 0.5f},                               // exact subnormal: no flag
        {0x1p-126f, 1.0f},                               // the smallest normal itself
        {std::nextafter(0x1p-126f, 1.0f), 0.99999994f},  // rounds up to 2^-126
        {0x1p-100f, 0x1p-40f},                           // flushed to zero
        {0.0f, 0.5f},
        {1.0e-20f, 1.0e-18f},
        {0.25f, 0.75f},
        {-1.0e-38f, 0.9f},
        {0x1.fffffep-1f, 0x1p-126f},
    };
    int raised = 0;
    for (const Case& c : cases) {
        const auto [p, hardware] = flag(c.a, c.b);
        EXPECT_EQ(productUnderflows(c.a, c.b, p), hardware) << c.a << " * " << c.b;
        raised += hardware;
    }
    EXPECT_GE(raised, 4);
    // Products spread over the bottom of the normal range and the subnormals.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> exponent(-140.0f, -110.0f), mantissa(1.0f, 2.0f);
    std::uniform_real_distribution<float> gain(0.0f, 1.0f);
    int flagged = 0;
    for (int i = 0; i < 200000; ++i) {
        const float a = std::ldexp(mantissa(random), int(exponent(random)));
        // Coefficients with few significant bits too, as parameter / 128 gives.
        const float b = i % 2 ? gain(random) : float(int(gain(random) * 128.0f)) / 128.0f;
        const auto [p, hardware] = flag(a, b);
        ASSERT_EQ(productUnderflows(a, b, p), hardware) << a << " * " << b;
        flagged += hardware;
    }
    EXPECT_GT(flagged, 1000);
}
#endif

}  // namespace
}  // namespace vantorelle
