// The compressor/limiter of the channel strips and the master section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/effects/Compressor.h"

namespace vantorelle {
namespace {

// mode, stereo, auto gain, look-ahead, threshold, ratio, attack, release, output gain.
struct CompParams {
    // The defaults are peak detection in stereo, no auto gain or look-ahead, a threshold of 0.25,
    // ratio 0, instant attack and release, and unity output gain.
    float p[kCompressorParamCount] = {1, 1, 0, 0, 64, 0, 0, 0, 64};
};

// The allocation leaves the memory unset, so init has to run before anything reads the record.
// After it both gains and the remembered mode value are 0, which
// FirstPeakLinkedSetupKeepsZeroGains relies on.
std::unique_ptr<Compressor> makeCompressor() {
    auto c = std::make_unique_for_overwrite<Compressor>();
    c->init();
    return c;
}

// Interleaved stereo: returns 2 * frames floats, uniform within plus or minus amplitude and
// repeatable for a given seed.
std::vector<float> noise(int frames, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(2 * frames);
    for (float& x : v) x = dist(rng);
    return v;
}

// Renders in engine-sized blocks with a scratch area of its own.
void renderAll(Compressor& c, std::vector<float>& buf, int block = 128) {
    const int frames = static_cast<int>(buf.size() / 2);
    // Room for two levels per frame of a 280-frame block; callers must not ask for a larger block.
    std::vector<float> scratch(2 * 280);
    for (int s = 0; s < frames; s += block)
        c.render(buf.data() + 2 * s, std::min(block, frames - s), scratch.data());
}

float threshold(float p) {
    // Maps 0 .. 128 to 1/128 .. 8 in equal ratios: p = 0 gives 8 * 2^-10 = 1/128, p = 64 gives 8 *
    // 2^-5 = 0.25 and p = 128 gives 8.
    return 8.0f * exp2Exact(10.0f * (p * (1.0f / 128.0f) - 1.0f));
}

TEST(Compressor, ModeValueFollowsTheFormula) {
    FpuGuard guard;
    struct Case {
        float mode, stereo;
        int32_t value;
        bool off;
    };
    const Case cases[] = {
        {0, 0, 5, true},        {0, 1, 7, true},  {0, 2, 9, false}, {1, 0, 0, false},
        {1, 1, 2, false},       {2, 0, 1, false}, {2, 1, 3, false}, {3, 0, 0, false},
        {4, 0, 1, false},       {5, 0, 4, true},  {6, 0, 5, true},  {7, 0, 4, true},
        {8, 0, 5, true},        {9, 0, 0, false}, {1, 2, 4, true},  {1.4f, 0.5f, 0, false},
        {1.5f, 0.6f, 3, false},
    };
    for (const Case& c : cases) {
        auto comp = makeCompressor();
        CompParams p;
        p.p[kCompMode] = c.mode;
        p.p[kCompStereo] = c.stereo;
        comp->setup(p.p);
        EXPECT_EQ(comp->modeValue, c.value) << c.mode << "," << c.stereo;
        EXPECT_EQ(comp->off(), c.off) << c.mode << "," << c.stereo;
    }
}

TEST(Compressor, OffModesPassTheBlockUnchanged) {
    FpuGuard guard;
    for (float mode : {0.0f, 5.0f, 8.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            auto comp = makeCompressor();
            CompParams p;
            p.p[kCompMode] = mode;
            p.p[kCompStereo] = stereo;
            // From here on the settings would change the sound audibly if the unit ran, so equal
            // buffers show that it was skipped.
            p.p[kCompLookahead] = 50;
            p.p[kCompThreshold] = 0;
            p.p[kCompRatio] = 128;
            p.p[kCompOutGain] = 127;
            comp->setup(p.p);
            std::vector<float> buf = noise(1000, 4.0f, 1), copy = buf;
            renderAll(*comp, buf);
            EXPECT_EQ(buf, copy) << mode << "," << stereo;
            // An off unit leaves the look-ahead line and the RMS ring alone, so both positions
            // stay where init put them.
            EXPECT_EQ(comp->lookaheadPos, 0);
            EXPECT_EQ(comp->rmsPos, 0);
        }
    }
}

// Ratio 0: the target is always 1, so the unit is a delay of L + 1 frames with the gain
// 2^((p8 - 64)/16), times 1/T with auto gain on.
TEST(Compressor, RatioZeroIsAPureDelay) {
    FpuGuard guard;
    struct Case {
        float mode, lookahead, thresholdParam, autoGain, outGain;
    };
    const Case cases[] = {{1, 0, 64, 0, 64},
                          {2, 1, 100, 0, 80},
                          {1, 10, 30, 1, 64},
                          {2, 127, 128, 1, 0},
                          {1, 128, 0, 0, 127}};
    for (const Case& c : cases) {
        auto comp = makeCompressor();
        CompParams p;
        p.p[kCompMode] = c.mode;
        p.p[kCompStereo] = 1;  // stereo: a change from the initial mode, so both gains start at 1
        p.p[kCompAutoGain] = c.autoGain;
        p.p[kCompLookahead] = c.lookahead;
        p.p[kCompThreshold] = c.thresholdParam;
        p.p[kCompRatio] = 0;
        p.p[kCompAttack] = 40;
        p.p[kCompRelease] = 90;
        p.p[kCompOutGain] = c.outGain;
        comp->setup(p.p);
        // A slot is read before it is written and the position runs from 0 to the look-ahead
        // inclusive, which makes the delay one frame longer than the look-ahead. Look-ahead 10 is
        // 441 frames and delays by 442; look-ahead 0 still delays by one.
        const int delay = toInt32(c.lookahead * 44.1f) + 1;
        // Output gain 80 gives 2^(16/16) = 2 and 0 gives 2^-4 = 1/16. Without auto gain the
        // division by T at the input is undone at the output; with it the factor 1/T remains.
        const float gain = exp2Exact((c.outGain - 64.0f) / 16.0f) *
                           (c.autoGain != 0 ? 1.0f / threshold(c.thresholdParam) : 1.0f);
        const int frames = delay + 700;
        const std::vector<float> input = noise(frames, 3.0f, 5);
        std::vector<float> buf = input;
        // A block length of 97 puts block edges at varying places relative to the wrap of the
        // look-ahead line.
        renderAll(*comp, buf, 97);
        for (int i = 0; i < frames; ++i) {
            for (int s = 0; s < 2; ++s) {
                const float want = i < delay ? 0.0f : input[2 * (i - delay) + s] * gain;
                ASSERT_NEAR(buf[2 * i + s], want, 2e-6f * std::fabs(gain) * 3.0f)
                    << "lookahead " << c.lookahead << " frame " << i;
            }
        }
        // The gain starts at 1 and its target is 1, so the smoothing adds exactly 0 whatever the
        // attack and release are.
        EXPECT_EQ(comp->gainLeft, 1.0f);
        EXPECT_EQ(comp->gainRight, 1.0f);
    }
}

// k = 1 with instant attack brings any level above the threshold exactly to it; with a
// look-ahead the gain is already down when the loud part leaves the line, so nothing
// overshoots.
TEST(Compressor, RatioOneLimitsToTheThreshold) {
    FpuGuard guard;
    struct Case {
        float mode, thresholdParam, lookahead, amplitude;
    };
    const Case cases[] = {
        {1, 109, 0, 5.0f}, {1, 64, 5, 1.0f}, {2, 100, 3, 3.0f}, {1, 120, 20, 7.5f}};
    for (const Case& c : cases) {
        auto comp = makeCompressor();
        CompParams p;
        p.p[kCompMode] = c.mode;
        p.p[kCompStereo] = 1;
        p.p[kCompLookahead] = c.lookahead;
        p.p[kCompThreshold] = c.thresholdParam;
        // With k = 1 the target gain is 1 / level. For threshold 109, T is about 2.86; an input of
        // 5 has level 5 / 2.86 = 1.75 and gain 0.57, which brings it back to 2.86.
        p.p[kCompRatio] = 128;
        p.p[kCompAttack] = 0;
        p.p[kCompRelease] = 0;
        comp->setup(p.p);
        const float t = threshold(c.thresholdParam);
        ASSERT_GT(c.amplitude, t);
        // Quiet DC, then loud DC on the left and a quiet constant on the right.
        const int quiet = toInt32(c.lookahead * 44.1f) + 200;
        // The RMS window is 8192 frames, so mode 2 gets 9000 loud frames to fill it; the peak
        // detector reacts at once and needs far fewer.
        const int frames = c.mode == 2 ? 9000 + quiet : 2000 + quiet;
        std::vector<float> buf(2 * frames);
        for (int i = 0; i < frames; ++i) {
            buf[2 * i] = i < quiet ? 0.25f * t : c.amplitude;
            // In stereo mode the right side has its own gain, so it must stay at unity while the
            // left is being limited.
            buf[2 * i + 1] = 0.5f * t;
        }
        renderAll(*comp, buf);
        const int delay = toInt32(c.lookahead * 44.1f) + 1;
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(buf[2 * i]));
        const float settled = buf[2 * (frames - 1)];
        // Only the peak detector is held to no overshoot. The RMS level climbs while its window
        // fills, so the first loud frames leave above the threshold.
        if (c.mode == 1) {
            EXPECT_LE(peak, t * 1.00001f) << c.thresholdParam;
            // The loud part enters at frame quiet and leaves the line delay frames later; the gain
            // is already down for its very first frame.
            EXPECT_NEAR(buf[2 * (quiet + delay)], t, t * 1e-5f);
        }
        // RMS settles once the window holds only the loud part.
        EXPECT_NEAR(settled, t, t * 2e-4f) << c.thresholdParam;
        // Below the threshold the signal passes at unity (auto gain off: gain T / T).
        EXPECT_NEAR(buf[2 * (quiet - 1)], 0.25f * t, t * 1e-6f);
        EXPECT_NEAR(buf[2 * (frames - 1) + 1], 0.5f * t, t * 1e-6f);
    }
}

TEST(Compressor, AutoGainAtThresholdZeroLeavesAtTheOutputGain) {
    FpuGuard guard;
    for (float outGain : {64.0f, 80.0f, 32.0f, 0.0f}) {
        auto comp = makeCompressor();
        CompParams p;
        p.p[kCompAutoGain] = 1;
        p.p[kCompThreshold] = 0;  // T = 1/128
        p.p[kCompRatio] = 0;
        p.p[kCompOutGain] = outGain;
        comp->setup(p.p);
        // At level exactly T the scaled input is 1. The factors here are powers of two, so the
        // results can be compared exactly: output gain 80 gives 2, 32 gives 1/4 and 0 gives 1/16.
        std::vector<float> buf(2 * 300, 1.0f / 128.0f);
        renderAll(*comp, buf);
        // Frame 0 is skipped because it comes from the empty look-ahead line and is 0.
        for (int i = 1; i < 300; ++i) {
            ASSERT_EQ(buf[2 * i], exp2Exact((outGain - 64.0f) / 16.0f)) << outGain;
            ASSERT_EQ(buf[2 * i + 1], exp2Exact((outGain - 64.0f) / 16.0f)) << outGain;
        }
    }
}

// The gain state approaches its target geometrically: g_n - t = (g_0 - t)(1 - c)^n.
TEST(Compressor, AttackAndReleaseSmoothTheGain) {
    FpuGuard guard;
    struct Case {
        float attack, release;
    };
    for (const Case c : {Case{64, 0}, Case{20, 100}, Case{100, 48}}) {
        auto comp = makeCompressor();
        CompParams p;
        p.p[kCompThreshold] = 64;  // T = 0.25
        p.p[kCompRatio] = 128;
        p.p[kCompAttack] = c.attack;
        p.p[kCompRelease] = c.release;
        comp->setup(p.p);
        // A parameter of 0 gives coefficient 1, a jump straight to the target. Attack 64 gives
        // 2^-6, so 1/64 of the remaining distance is covered per frame; release 48 gives 2^-6 as
        // well.
        const float att = exp2Exact(-12.0f * c.attack / 128.0f);
        const float rel = exp2Exact(-16.0f * c.release / 128.0f);
        const int frames = 400;
        std::vector<float> buf(2 * frames);
        // Level 4 (target 1/4 at k = 1) throughout; after 200 frames the ratio drops to 0, so
        // the target becomes 1 without a mode change.
        for (float& v : buf) v = 1.0f;
        std::vector<float> scratch(560);
        // The first setup changes the mode value from 0 to 2, which sets both gains to 1.
        double g = 1.0;
        for (int i = 0; i < frames; ++i) {
            if (i == 200) {
                p.p[kCompRatio] = 0;
                comp->setup(p.p);
            }
            // One frame at a time, so that the gain can be read after each step; render itself
            // leaves only the gain at the end of a block.
            comp->render(buf.data() + 2 * i, 1, scratch.data());
            const double target = i < 200 ? 0.25 : 1.0;
            // Attack applies while the gain has to fall, release otherwise.
            const double coeff = target < g ? att : rel;
            g += (target - g) * coeff;
            ASSERT_NEAR(comp->gainLeft, g, 1e-5) << i;
            ASSERT_EQ(comp->gainLeft, comp->gainRight);
        }
    }
}

TEST(Compressor, FirstPeakLinkedSetupKeepsZeroGains) {
    FpuGuard guard;
    // Mode value 0 equals the initial previous mode value: no reset, gains rise from 0.
    auto comp = makeCompressor();
    CompParams p;
    p.p[kCompMode] = 1;
    p.p[kCompStereo] = 0;
    p.p[kCompRelease] = 64;  // release 2^-8
    comp->setup(p.p);
    EXPECT_EQ(comp->gainLeft, 0.0f);
    std::vector<float> buf(2, 0.1f), scratch(2);
    comp->render(buf.data(), 1, scratch.data());
    // 0.1 lies below T = 0.25, so the target is 1. One release step from 0 covers 2^(-16 * 64 /
    // 128) = 2^-8 of the way.
    EXPECT_EQ(comp->gainLeft, 1.0f / 256.0f);
    // Any other first mode resets both gains to 1.
    auto other = makeCompressor();
    p.p[kCompMode] = 2;
    other->setup(p.p);
    EXPECT_EQ(other->gainLeft, 1.0f);
    EXPECT_EQ(other->gainRight, 1.0f);
}

TEST(Compressor, ModeChangeResetsTheDetectors) {
    FpuGuard guard;
    auto comp = makeCompressor();
    CompParams p;
    p.p[kCompMode] = 2;  // RMS, stereo
    p.p[kCompLookahead] = 10;
    p.p[kCompThreshold] = 20;
    p.p[kCompRatio] = 100;
    p.p[kCompRelease] = 80;
    comp->setup(p.p);
    std::vector<float> buf = noise(3000, 2.0f, 9);
    renderAll(*comp, buf);
    // Makes sure that there is state to lose: without a filled sum and a lowered gain the reset
    // checks below would pass for nothing.
    ASSERT_GT(comp->sumLeft, 1.0f);
    ASSERT_LT(comp->gainLeft, 0.5f);
    const int32_t lookaheadPos = comp->lookaheadPos, rmsPos = comp->rmsPos;
    std::vector<float> line(comp->lookaheadLine, comp->lookaheadLine + 2 * kLookaheadFrames);

    comp->setup(p.p);  // same mode: nothing resets
    EXPECT_GT(comp->sumLeft, 1.0f);

    p.p[kCompStereo] = 0;  // RMS, linked
    comp->setup(p.p);
    EXPECT_EQ(comp->gainLeft, 1.0f);
    EXPECT_EQ(comp->gainRight, 1.0f);
    EXPECT_EQ(comp->sumLeft, 0.0f);
    EXPECT_EQ(comp->sumRight, 0.0f);
    EXPECT_EQ(comp->peakLeft, 0.0f);
    // The ring has to be cleared together with the sums. Old squares left in it would later be
    // subtracted from a sum that no longer contains them and drive it below zero.
    for (float q : comp->rmsRing) ASSERT_EQ(q, 0.0f);
    // The look-ahead line and both positions run on.
    EXPECT_EQ(comp->lookaheadPos, lookaheadPos);
    EXPECT_EQ(comp->rmsPos, rmsPos);
    EXPECT_EQ(0, std::memcmp(line.data(), comp->lookaheadLine, sizeof(comp->lookaheadLine)));

    // A change between two off values resets too.
    comp->peakLeft = 3.0f;
    comp->gainLeft = 0.1f;
    p.p[kCompMode] = 0;
    // Going from value 1 to 5 is a mode change too and resets the record, so the marker values are
    // planted again before the step from 5 to 7.
    comp->setup(p.p);  // 5
    p.p[kCompStereo] = 1;
    comp->peakLeft = 3.0f;
    comp->gainLeft = 0.1f;
    comp->setup(p.p);  // 7
    EXPECT_EQ(comp->peakLeft, 0.0f);
    EXPECT_EQ(comp->gainLeft, 1.0f);
}

TEST(Compressor, NegativeRunningSumNeverReachesTheGains) {
    FpuGuard guard;
    for (float stereo : {0.0f, 1.0f}) {
        auto comp = makeCompressor();
        CompParams p;
        p.p[kCompMode] = 2;
        p.p[kCompStereo] = stereo;
        p.p[kCompRatio] = 128;
        p.p[kCompRelease] = 30;
        comp->setup(p.p);
        // Set after setup, whose mode change would put the gains back to 1.
        comp->gainLeft = comp->gainRight = 0.5f;
        // A sum that rounding left below zero: the square root is not a number.
        comp->sumLeft = -1.0f;
        std::vector<float> buf(2 * 128, 0.0f), scratch(256);
        comp->render(buf.data(), 128, scratch.data());
        // A NaN in the gain would stay there, because each new gain is computed from the one
        // before.
        EXPECT_FALSE(std::isnan(comp->gainLeft));
        EXPECT_FALSE(std::isnan(comp->gainRight));
        // All levels of the block were zeroed, so both gains released towards 1.
        EXPECT_GT(comp->gainLeft, 0.5f);
        EXPECT_EQ(comp->gainLeft, comp->gainRight);
        for (float v : buf) ASSERT_FALSE(std::isnan(v));
    }
}

TEST(Compressor, LookaheadWrapsWhenShortened) {
    FpuGuard guard;
    auto comp = makeCompressor();
    CompParams p;
    p.p[kCompLookahead] = 127;
    comp->setup(p.p);
    // 127 * 44.1 is about 5600.7. The 3000 frames rendered below therefore do not reach the end of
    // the line, and the position stands at 3000.
    EXPECT_EQ(comp->lookahead, toInt32(127 * 44.1f));
    std::vector<float> buf(2 * 3000, 0.1f);
    renderAll(*comp, buf);
    EXPECT_EQ(comp->lookaheadPos, 3000);
    p.p[kCompLookahead] = 10;
    comp->setup(p.p);
    std::vector<float> one(2, 0.1f), scratch(2);
    comp->render(one.data(), 1, scratch.data());
    // The new look-ahead is 441. The next frame still uses slot 3000; the position then becomes
    // 3001, which is past 441 and wraps to 0. A test for equality instead of greater would run on
    // past the line.
    EXPECT_EQ(comp->lookaheadPos, 0);
    p.p[kCompLookahead] = 128;
    comp->setup(p.p);
    EXPECT_EQ(comp->lookahead, 5645);
    // The look-ahead itself is a valid slot index, so it must be strictly less than the number of
    // frames in the line.
    EXPECT_LT(comp->lookahead, kLookaheadFrames);
}

TEST(Compressor, BlockSizeDoesNotChangeTheOutput) {
    FpuGuard guard;
    for (float mode : {1.0f, 2.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            CompParams p;
            p.p[kCompMode] = mode;
            p.p[kCompStereo] = stereo;
            p.p[kCompLookahead] = 3;
            p.p[kCompThreshold] = 90;
            p.p[kCompRatio] = 70;
            p.p[kCompAttack] = 30;
            p.p[kCompRelease] = 60;
            p.p[kCompOutGain] = 70;
            const std::vector<float> input = noise(4000, 2.0f, 13);
            std::vector<float> reference;
            // The first length, 128, supplies the reference; 1, 17 and 280 must then give the same
            // bits, since detectors, gains and positions all carry over between calls.
            for (int block : {128, 1, 17, 280}) {
                auto comp = makeCompressor();
                comp->setup(p.p);
                std::vector<float> buf = input;
                renderAll(*comp, buf, block);
                if (reference.empty())
                    reference = buf;
                else
                    EXPECT_EQ(buf, reference) << mode << "," << stereo << " block " << block;
            }
        }
    }
}

// The compressor as documented, one step after the other: detection of the whole block into
// the levels, the NaN guard, then the gain stage of the left side over the block and then of
// the right side.
void referenceRender(Compressor& c, float* block, int frames) {
    if (c.off()) return;
    constexpr float d = 0.9998f, offset = 1.0f / 262144.0f, r = 0.011048543266952038f;
    std::vector<float> level(2 * frames);
    for (int i = 0; i < frames; ++i) {
        const float l = block[2 * i], rr = block[2 * i + 1];
        switch (c.modeValue & 3) {
            case 0: {
                const float m = (l + rr) * 0.5f, h = c.peakLeft * d + offset;
                c.peakLeft = std::fabs(m) > h ? std::fabs(m) : h;
                level[2 * i] = level[2 * i + 1] = c.peakLeft * c.inputGain;
                break;
            }
            case 1: {
                c.sumLeft = c.sumLeft - c.rmsRing[c.rmsPos];
                const float m = (l + rr) * 0.5f + offset, q = m * m;
                c.sumLeft = c.sumLeft + q;
                c.rmsRing[c.rmsPos] = q;
                level[2 * i] = level[2 * i + 1] = sqrtf(c.sumLeft) * r * c.inputGain;
                c.rmsPos = (c.rmsPos + 1) & 8191;
                break;
            }
            case 2: {
                float* peak[2] = {&c.peakLeft, &c.peakRight};
                for (int side = 0; side < 2; ++side) {
                    const float x = std::fabs(block[2 * i + side]), h = *peak[side] * d + offset;
                    *peak[side] = x > h ? x : h;
                    level[2 * i + side] = *peak[side] * c.inputGain;
                }
                break;
            }
            default: {
                float* sum[2] = {&c.sumLeft, &c.sumRight};
                for (int side = 0; side < 2; ++side) {
                    const float x = block[2 * i + side];
                    *sum[side] = (*sum[side] - c.rmsRing[2 * c.rmsPos + side]) + offset;
                    const float q = x * x;
                    *sum[side] = *sum[side] + q;
                    c.rmsRing[2 * c.rmsPos + side] = q;
                    level[2 * i + side] = sqrtf(*sum[side]) * r * c.inputGain;
                }
                c.rmsPos = (c.rmsPos + 1) & 8191;
            }
        }
    }
    bool nan = false;
    for (float v : level) nan |= std::isnan(v);
    if (nan) level.assign(level.size(), 0.0f);
    int32_t end = c.lookaheadPos;
    for (int side = 0; side < 2; ++side) {
        float& g = side ? c.gainRight : c.gainLeft;
        int32_t pos = c.lookaheadPos;
        for (int i = 0; i < frames; ++i) {
            float& x = block[2 * i + side];
            const float delayed = c.lookaheadLine[2 * pos + side];
            c.lookaheadLine[2 * pos + side] = x * c.inputGain;
            const float o = delayed * c.outputGain;
            if (++pos > c.lookahead) pos = 0;
            const float lvl = level[2 * i + side];
            const float t = lvl < 1.0f ? 1.0f : 1.0f / (1.0f + (lvl - 1.0f) * c.ratio);
            g = g + (t - g) * (t < g ? c.attack : c.release);
            x = o * g;
        }
        end = pos;
    }
    c.lookaheadPos = end;
}

// Every detector, with and without look-ahead, linked and stereo, against the documented
// steps over block sizes 1 to 280: the same bits in the block and in the record. The input
// swings over the threshold so that both the attack and the release act, and the RMS sums dip
// below zero now and then (a loud burst followed by silence).
TEST(Compressor, RenderEqualsTheDocumentedSteps) {
    FpuGuard guard;
    // Blocks of 1 to 280 frames add up to 39340, but the read position wraps at 30000, so the
    // furthest frame read is below 30280, well inside this input.
    const std::vector<float> input = noise(2 * 281 * 140, 3.0f, 21);
    for (float mode : {1.0f, 2.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            for (float lookahead : {0.0f, 2.0f}) {
                CompParams p;
                p.p[kCompMode] = mode;
                p.p[kCompStereo] = stereo;
                p.p[kCompLookahead] = lookahead;
                p.p[kCompThreshold] = 100;
                p.p[kCompRatio] = 90;
                p.p[kCompAttack] = 20;
                p.p[kCompRelease] = 50;
                auto fast = makeCompressor(), slow = makeCompressor();
                fast->setup(p.p);
                slow->setup(p.p);
                std::vector<float> scratch(2 * 280);
                int at = 0;
                for (int n = 1; n <= 280; ++n) {
                    std::vector<float> a(input.begin() + 2 * at, input.begin() + 2 * (at + n));
                    // Each ninth block is scaled far below the threshold, so the gain gets to
                    // release between loud stretches.
                    if (n % 9 == 0)
                        for (float& x : a) x *= 1e-3f;
                    std::vector<float> b = a;
                    fast->render(a.data(), n, scratch.data());
                    referenceRender(*slow, b.data(), n);
                    at = (at + n) % 30000;
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * 2 * n))
                        << "mode " << mode << " stereo " << stereo << " block " << n;
                    // Compares the complete record, including line, ring, sums and positions, so a
                    // difference in state shows up even before it can be heard in a block.
                    ASSERT_EQ(0, std::memcmp(fast.get(), slow.get(), sizeof(Compressor)));
                }
            }
        }
    }
}

// A running sum below zero in the middle of the music, with and without look-ahead: every level
// of that block is 0, and the block and the record are still the documented steps' (the
// look-ahead line included), over block sizes around the engine's.
TEST(Compressor, NegativeSumInAnyBlockFollowsTheDocumentedSteps) {
    FpuGuard guard;
    const std::vector<float> input = noise(2 * 300 * 40, 2.0f, 22);
    for (float stereo : {0.0f, 1.0f}) {
        for (float lookahead : {0.0f, 2.0f}) {
            CompParams p;
            p.p[kCompMode] = 2;
            p.p[kCompStereo] = stereo;
            p.p[kCompLookahead] = lookahead;
            p.p[kCompThreshold] = 90;
            p.p[kCompRatio] = 100;
            p.p[kCompAttack] = 10;
            p.p[kCompRelease] = 40;
            auto fast = makeCompressor(), slow = makeCompressor();
            fast->setup(p.p);
            slow->setup(p.p);
            std::vector<float> scratch(2 * 280);
            int at = 0;
            for (int round = 0; round < 40; ++round) {
                const int n = round % 3 == 0 ? 280 : 1 + (round * 53) % 200;
                if (round % 4 == 3) {
                    fast->sumLeft = slow->sumLeft = -1.0f;
                    fast->sumRight = slow->sumRight = -0.5f;
                }
                std::vector<float> a(input.begin() + 2 * at, input.begin() + 2 * (at + n));
                std::vector<float> b = a;
                fast->render(a.data(), n, scratch.data());
                referenceRender(*slow, b.data(), n);
                at += n;
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * 2 * n))
                    << "stereo " << stereo << " look-ahead " << lookahead << " round " << round;
                ASSERT_EQ(0, std::memcmp(fast.get(), slow.get(), sizeof(Compressor)));
            }
        }
    }
}

TEST(Compressor, EmbeddedMasterSettings) {
    FpuGuard guard;
    auto comp = makeCompressor();
    const float p[kCompressorParamCount] = {1, 1, 1, 0, 109, 12, 0, 64, 32};
    comp->setup(p);
    EXPECT_EQ(comp->modeValue, 2);  // peak, stereo
    EXPECT_EQ(comp->lookahead, 0);
    const double t = 8.0 * std::exp2(10.0 * (109.0 / 128.0 - 1.0));
    EXPECT_NEAR(t, 2.86, 0.01);
    EXPECT_NEAR(comp->inputGain, 1.0 / t, 1e-6);
    EXPECT_EQ(comp->ratio, 12.0f / 128.0f);
    // Attack 0 gives coefficient 2^0 = 1, and release 64 gives 2^-8.
    EXPECT_EQ(comp->attack, 1.0f);
    EXPECT_EQ(comp->release, 1.0f / 256.0f);
    // 2^((32 - 64) / 16) = 2^-2. Auto gain is on, so the threshold is not multiplied back in.
    EXPECT_EQ(comp->outputGain, 0.25f);
}

}  // namespace
}  // namespace vantorelle
