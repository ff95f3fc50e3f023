// The modulated delay in both forms: the channel chorus/flanger on 2048-sample lines and the
// master stereo delay on 32768-sample lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/ModulatedDelay.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

constexpr uint32_t kChannelMask = 2047;
constexpr uint32_t kGlobalMask = 32767;

// Parameter group: mix, feedback, left, right, rate, depth, phase.
struct DelayParams {
    float p[kModDelayParamCount] = {64, 64, 0, 0, 0, 0, 64};
};

// The embedded song's master delay settings with a modulation depth of its own.
DelayParams embeddedSongDelay(float depth) {
    DelayParams p;
    p.p[kModDelayMix] = 115;       // wet 51/64
    p.p[kModDelayFeedback] = 106;  // feedback 42/64
    p.p[kModDelayTimeL] = 84;
    p.p[kModDelayTimeR] = 100;
    p.p[kModDelayRate] = 44;
    p.p[kModDelayDepth] = depth;
    p.p[kModDelayPhase] = 58;
    return p;
}

struct TestDelay {
    std::vector<float> left, right;
    ModulatedDelay unit;

    explicit TestDelay(uint32_t mask) : left(mask + 1), right(mask + 1) {
        unit.init(left.data(), right.data(), mask);
    }
};

class DelayTest : public ::testing::Test {
  protected:
    FpuGuard guard;
};

// The documented per-frame core, one frame at a time (xl, xr in; outL, outR out).
void referenceFrame(ModulatedDelay& d, float dry, float xl, float xr, float& outL, float& outR) {
    auto tap = [&](const float* line, uint32_t u, uint32_t base, uint32_t extra) {
        uint32_t tri = u << 1;
        if (u & 0x80000000u) tri = ~tri;
        const uint64_t product = static_cast<uint64_t>(tri) * d.depth;
        const uint32_t whole = static_cast<uint32_t>(product >> 32);
        const float f =
            static_cast<float>(static_cast<uint32_t>(product) >> 9) * (1.0f / 8388608.0f);
        const uint32_t i = (d.writePos - (whole + base) - extra) & d.mask;
        const float b0 = line[i], b1 = line[(i + 1) & d.mask];
        return b0 + (1.0f - f) * (b1 - b0);
    };
    const float tapR = tap(d.lineRight, d.phase + d.phaseOffset, d.baseRight, 1);
    outR = dry * xr + d.wet * tapR;
    d.lineRight[d.writePos] = xr + d.feedback * tapR;
    const float tapL = tap(d.lineLeft, d.phase, d.baseLeft, 0);
    outL = dry * xl + d.wet * tapL;
    d.lineLeft[d.writePos] = xl + d.feedback * tapL;
    d.phase += d.phaseStep;
    d.writePos = (d.writePos + 1) & d.mask;
}

// Both forms against the core frame by frame, over block sizes 1 to 280, with a fast deep
// modulation, short delays (taps reading slots the same block wrote) and the master's long
// lines: the same bits in the output, the lines and the record.
TEST_F(DelayTest, BlockRenderEqualsTheFrameByFrameCore) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    struct Case {
        uint32_t mask;
        float timeL, timeR, rate, depth, phase;
    };
    const Case cases[] = {{kChannelMask, 0, 0, 0, 0, 64},  // the right tap one frame back
                          {kChannelMask, 0, 0, 127, 127, 0},
                          {kChannelMask, 3, 1, 90, 40, 100},
                          // the longest delay and depth: the taps sweep to the line's far end
                          {kChannelMask, 127, 126, 127, 127, 30},
                          {kGlobalMask, 84, 100, 44, 10, 58}};
    for (const Case& c : cases) {
        TestDelay fast(c.mask), slow(c.mask);
        DelayParams p;
        p.p[kModDelayMix] = 90;
        p.p[kModDelayFeedback] = 100;
        p.p[kModDelayTimeL] = c.timeL;
        p.p[kModDelayTimeR] = c.timeR;
        p.p[kModDelayRate] = c.rate;
        p.p[kModDelayDepth] = c.depth;
        p.p[kModDelayPhase] = c.phase;
        fast.unit.setup(p.p, rates);
        slow.unit.setup(p.p, rates);
        for (int n = 1; n <= 280; n += n < 20 ? 1 : 9) {
            for (bool send : {false, true}) {
                std::vector<float> in(2 * n), a(2 * n), b(2 * n);
                for (float& x : in) x = dist(rng);
                for (int i = 0; i < 2 * n; ++i) a[i] = b[i] = send ? 0.25f : in[i];
                if (send) {
                    fast.unit.renderSend(n, in.data(), a.data());
                } else {
                    fast.unit.renderChannel(a.data(), n);
                }
                for (int i = 0; i < n; ++i) {
                    float outL, outR;
                    if (send) {
                        const float x = in[i] + kDenormalOffset;
                        referenceFrame(slow.unit, 0.0f, x, x, outL, outR);
                        b[2 * i] += outL;
                        b[2 * i + 1] += outR;
                    } else {
                        referenceFrame(slow.unit, slow.unit.dry, b[2 * i] + kDenormalOffset,
                                       b[2 * i + 1] + kDenormalOffset, outL, outR);
                        b[2 * i] = outL;
                        b[2 * i + 1] = outR;
                    }
                }
                ASSERT_EQ(a, b) << "mask " << c.mask << " block " << n << " send " << send;
                ASSERT_EQ(fast.unit.writePos, slow.unit.writePos);
                ASSERT_EQ(fast.unit.phase, slow.unit.phase);
                ASSERT_TRUE(fast.left == slow.left && fast.right == slow.right);
            }
        }
    }
}

TEST_F(DelayTest, SetupConvertsMixFeedbackAndTimes) {
    struct Case {
        float mix, wet, dry;
    };
    const Case cases[] = {{0, -1.0f, 0.0f},  {64, 0.0f, 1.0f}, {127, 63.0f / 64, 1.0f / 64},
                          {32, -0.5f, 0.5f}, {96, 0.5f, 0.5f}, {128, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        TestDelay d(kChannelMask);
        DelayParams p;
        p.p[kModDelayMix] = c.mix;
        p.p[kModDelayFeedback] = c.mix;
        d.unit.setup(p.p, rates);
        EXPECT_EQ(d.unit.wet, c.wet) << "mix " << c.mix;
        EXPECT_EQ(d.unit.dry, c.dry) << "mix " << c.mix;
        EXPECT_EQ(d.unit.feedback, c.wet) << "feedback " << c.mix;
    }
    struct TimeCase {
        uint32_t mask;
        float value;
        uint32_t samples;
    };
    const TimeCase times[] = {{kChannelMask, 1, 8},         {kChannelMask, 127, 1016},
                              {kChannelMask, 0.5f, 4},      {kChannelMask, 0.0625f, 0},
                              {kGlobalMask, 84, 84 * 248},  {kGlobalMask, 100, 100 * 248},
                              {kGlobalMask, 128, 128 * 248}};
    for (const TimeCase& c : times) {
        TestDelay d(c.mask);
        DelayParams p;
        p.p[kModDelayTimeL] = c.value;
        p.p[kModDelayTimeR] = c.value;
        d.unit.setup(p.p, rates);
        EXPECT_EQ(d.unit.baseLeft, c.samples) << c.value;
        EXPECT_EQ(d.unit.baseRight, c.samples) << c.value;
    }
    // Depth, rate and phase.
    TestDelay d(kChannelMask);
    DelayParams p;
    p.p[kModDelayRate] = 64;
    p.p[kModDelayDepth] = 128;
    p.p[kModDelayPhase] = 0;
    d.unit.setup(p.p, rates);
    EXPECT_EQ(d.unit.depth, 1023u);
    EXPECT_EQ(d.unit.phaseStep, static_cast<uint32_t>(toInt32(1973915.5f / 32.0f)));
    EXPECT_EQ(d.unit.phaseOffset, 0x80000000u);  // half a cycle back
    p.p[kModDelayPhase] = 32;
    d.unit.setup(p.p, rates);
    EXPECT_EQ(d.unit.phaseOffset, 0xC0000000u);  // a quarter back
    p.p[kModDelayPhase] = 64;
    d.unit.setup(p.p, rates);
    EXPECT_EQ(d.unit.phaseOffset, 0u);
}

TEST_F(DelayTest, MixSixtyFourSkipsTheUnit) {
    TestDelay d(kChannelMask);
    DelayParams p;
    p.p[kModDelayTimeL] = p.p[kModDelayTimeR] = 10;
    p.p[kModDelayDepth] = 40;
    p.p[kModDelayRate] = 100;
    d.unit.setup(p.p, rates);
    std::vector<float> block(2 * 128), copy;
    for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(0.1f * static_cast<float>(i));
    copy = block;
    d.unit.renderChannel(block.data(), 128);
    EXPECT_EQ(block, copy);  // not even the 2^-18 offset
    EXPECT_EQ(d.unit.writePos, 0u);
    EXPECT_EQ(d.unit.phase, 0u);
    std::vector<float> out(2 * 128, 0.25f);
    d.unit.renderSend(128, block.data(), out.data());
    for (float v : out) ASSERT_EQ(v, 0.25f);
    EXPECT_EQ(d.unit.writePos, 0u);
}

// Depth 0, feedback 0 (fb = 0), mix 0 (wet -1, dry 0): the output is the inverted line content,
// the right tap exactly DR frames back and the left tap DL - 1 frames back.
TEST_F(DelayTest, DepthZeroGivesExactBaseDelaysWithOneSampleTapOffset) {
    struct Case {
        float left, right;
        int block;
    };
    const Case cases[] = {{10, 10, 128}, {1, 3, 7}, {127, 50, 1}, {64, 2, 280}, {0.5f, 0.5f, 33}};
    for (const Case& c : cases) {
        TestDelay d(kChannelMask);
        DelayParams p;
        p.p[kModDelayMix] = 0;
        p.p[kModDelayTimeL] = c.left;
        p.p[kModDelayTimeR] = c.right;
        p.p[kModDelayRate] = 90;  // the LFO runs, but depth 0 keeps the taps still
        d.unit.setup(p.p, rates);
        const int dl = static_cast<int>(d.unit.baseLeft), dr = static_cast<int>(d.unit.baseRight);
        const int frames = 1200;
        std::vector<float> buf(2 * frames, 0.0f);
        buf[0] = 1.0f;   // impulse left
        buf[1] = -2.0f;  // impulse right
        for (int start = 0; start < frames; start += c.block) {
            const int n = std::min(c.block, frames - start);
            d.unit.renderChannel(buf.data() + 2 * start, n);
        }
        const float e = kDenormalOffset;
        for (int i = 0; i < frames; ++i) {
            const float wantL = i < dl - 1 ? 0.0f : (i == dl - 1 ? -(1.0f + e) : -e);
            const float wantR = i < dr ? 0.0f : (i == dr ? -(-2.0f + e) : -e);
            ASSERT_EQ(buf[2 * i], wantL) << "left " << c.left << " frame " << i;
            ASSERT_EQ(buf[2 * i + 1], wantR) << "right " << c.right << " frame " << i;
        }
    }
}

TEST_F(DelayTest, BaseDelayZeroReadsTheOldestSample) {
    TestDelay d(kChannelMask);
    DelayParams p;
    p.p[kModDelayMix] = 0;
    d.unit.setup(p.p, rates);
    const int frames = 2 * 2048 + 10;
    std::vector<float> buf(2 * frames, 0.0f);
    buf[1] = 1.0f;
    d.unit.renderChannel(buf.data(), frames);
    const float e = kDenormalOffset;
    EXPECT_EQ(buf[1], 0.0f);  // the slot under the write position is not yet written
    EXPECT_EQ(buf[2 * 2047 + 1], 0.0f);
    EXPECT_EQ(buf[2 * 2048 + 1], -(1.0f + e));  // one full line length back
    EXPECT_EQ(buf[2 * 2049 + 1], -e);
}

// Feedback parameter 0 gives fb = -1: the line stores x - tap.
TEST_F(DelayTest, FeedbackZeroStoresInputMinusTap) {
    TestDelay d(kChannelMask);
    DelayParams p;
    p.p[kModDelayMix] = 0;  // output = -tap
    p.p[kModDelayFeedback] = 0;
    p.p[kModDelayTimeL] = p.p[kModDelayTimeR] = 3;  // 24 samples
    d.unit.setup(p.p, rates);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 400; ++i) {
        float frame[2] = {dist(rng), dist(rng)};
        const float xl = frame[0] + kDenormalOffset, xr = frame[1] + kDenormalOffset;
        const uint32_t w = d.unit.writePos;
        d.unit.renderChannel(frame, 1);
        ASSERT_EQ(d.left[w], xl - (-frame[0])) << i;  // tap = -output
        ASSERT_EQ(d.right[w], xr - (-frame[1])) << i;
    }
    EXPECT_EQ(d.unit.writePos, 400u);
}

TEST_F(DelayTest, EqualTimesLeftLeadsRightByOneSample) {
    // With phase 64 both taps follow the same LFO, so a left base delay one longer than the
    // right gives identical outputs even while the depth sweeps the taps.
    TestDelay d(kChannelMask);
    DelayParams p;
    p.p[kModDelayMix] = 100;
    p.p[kModDelayFeedback] = 90;
    p.p[kModDelayTimeL] = 4.125f;  // 33 samples
    p.p[kModDelayTimeR] = 4.0f;    // 32 samples
    p.p[kModDelayRate] = 110;
    p.p[kModDelayDepth] = 30;
    p.p[kModDelayPhase] = 64;
    d.unit.setup(p.p, rates);
    ASSERT_EQ(d.unit.baseLeft, d.unit.baseRight + 1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> buf(2 * 3000);
    for (int i = 0; i < 3000; ++i) buf[2 * i] = buf[2 * i + 1] = dist(rng);
    d.unit.renderChannel(buf.data(), 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(buf[2 * i], buf[2 * i + 1]) << i;

    // Phase 0: the right tap runs half a cycle apart, so the outputs differ.
    TestDelay e(kChannelMask);
    p.p[kModDelayPhase] = 0;
    e.unit.setup(p.p, rates);
    for (int i = 0; i < 3000; ++i) buf[2 * i] = buf[2 * i + 1] = dist(rng);
    e.unit.renderChannel(buf.data(), 3000);
    int differing = 0;
    for (int i = 0; i < 3000; ++i) differing += buf[2 * i] != buf[2 * i + 1];
    EXPECT_GT(differing, 2000);
}

// A slow ramp through the line reads back as ramp(n - delay), so the tap's delay, fraction
// included, can be measured sample by sample.
TEST_F(DelayTest, LfoSweepsTheDelayOverTheDepthAtTheRate) {
    TestDelay d(kChannelMask);
    DelayParams p;
    p.p[kModDelayMix] = 0;
    p.p[kModDelayTimeR] = 16;  // DR = 128
    p.p[kModDelayRate] = 128;  // 20.27 Hz: 2^32 / 1973916 = 2175.9 frames per cycle
    p.p[kModDelayDepth] = 64;  // depth 512 (rounded 511.5)
    d.unit.setup(p.p, rates);
    ASSERT_EQ(d.unit.depth, 512u);
    const float slope = 1.0f / 8192.0f;
    const int frames = 2 * 2176 + 200;
    std::vector<float> buf(2 * frames);
    for (int i = 0; i < frames; ++i) buf[2 * i + 1] = static_cast<float>(i) * slope;
    d.unit.renderChannel(buf.data(), frames);
    double minDelay = 1e9, maxDelay = -1e9;
    int argMax = 0;
    const uint32_t step = d.unit.phaseStep;
    for (int i = 1400; i < frames; ++i) {
        // Output is -(ramp(i - delay) + 2^-18).
        const double tap = -static_cast<double>(buf[2 * i + 1]) - kDenormalOffset;
        const double delay = static_cast<double>(i) - tap / slope;
        // Frame i reads at phase i * step: the delay is DR plus the triangle times the depth,
        // the fraction taking the tap further back, never nearer.
        const uint32_t u = static_cast<uint32_t>(i) * step;
        const uint32_t tri = (u & 0x80000000u) ? ~(u << 1) : u << 1;
        const double expected = 128.0 + static_cast<double>(tri) * 512.0 / 4294967296.0;
        ASSERT_NEAR(delay, expected, 0.01) << i;
        if (delay < minDelay) minDelay = delay;
        if (delay > maxDelay) {
            maxDelay = delay;
            argMax = i;
        }
    }
    EXPECT_NEAR(minDelay, 128.0, 0.1);
    EXPECT_NEAR(maxDelay, 128.0 + 512.0, 0.1);
    // The triangle peaks half a cycle in, then once per cycle.
    const double period = 4294967296.0 / 1973916.0;
    const double peak = std::fmod(static_cast<double>(argMax), period);
    EXPECT_NEAR(peak, period / 2, 2.0);
}

TEST_F(DelayTest, BlockSizeDoesNotChangeTheOutput) {
    DelayParams p;
    p.p[kModDelayMix] = 110;
    p.p[kModDelayFeedback] = 100;
    p.p[kModDelayTimeL] = 60;
    p.p[kModDelayTimeR] = 70;
    p.p[kModDelayRate] = 80;
    p.p[kModDelayDepth] = 20;
    p.p[kModDelayPhase] = 30;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int frames = 5000;
    std::vector<float> input(2 * frames);
    for (float& v : input) v = dist(rng);
    std::vector<float> reference;
    for (int block : {280, 1, 13, 128}) {
        TestDelay d(kChannelMask);
        d.unit.setup(p.p, rates);
        std::vector<float> buf = input;
        for (int s = 0; s < frames; s += block)
            d.unit.renderChannel(buf.data() + 2 * s, std::min(block, frames - s));
        if (reference.empty())
            reference = buf;
        else
            EXPECT_EQ(buf, reference) << "block " << block;
    }
}

// One impulse into the master delay with delayTimeL 84 and delayTimeR 100.
TEST_F(DelayTest, SendImpulseEchoesAtTheBaseDelays) {
    TestDelay d(kGlobalMask);
    const DelayParams p = embeddedSongDelay(0);
    d.unit.setup(p.p, rates);
    const int dl = 84 * 248, dr = 100 * 248;
    const int frames = 2 * dr + 10;
    std::vector<float> in(frames, 0.0f), out(2 * frames, 0.0f);
    in[0] = 1.0f;
    for (int s = 0; s < frames; s += 128)
        d.unit.renderSend(std::min(128, frames - s), in.data() + s, out.data() + 2 * s);

    // Everything but the echoes is the 2^-18 offset running through the delay.
    auto echoesOf = [&](int side) {
        std::vector<int> at;
        for (int i = 0; i < frames; ++i)
            if (std::fabs(out[2 * i + side]) > 0.01f) at.push_back(i);
        return at;
    };
    const float wet = 51.0f / 64, fb = 42.0f / 64;
    const std::vector<int> left = echoesOf(0), right = echoesOf(1);
    // The left tap's delay is one sample shorter than its base delay.
    ASSERT_EQ(left, (std::vector<int>{dl - 1, 2 * (dl - 1)}));
    ASSERT_EQ(right, (std::vector<int>{dr, 2 * dr}));
    EXPECT_NEAR(out[2 * (dl - 1)], wet, 1e-5);
    EXPECT_NEAR(out[2 * 2 * (dl - 1)], wet * fb, 1e-5);
    EXPECT_NEAR(out[2 * dr + 1], wet, 1e-5);
    EXPECT_NEAR(out[2 * 2 * dr + 1], wet * fb, 1e-5);
    EXPECT_EQ(out[2 * 5], 0.0f);  // before anything reached a tap: the lines are empty
}

TEST_F(DelayTest, SendWithModulationSpreadsTheEchoOverTheDepth) {
    // The embedded song's settings: depth 10 (80 samples), phase 58.
    TestDelay d(kGlobalMask);
    const DelayParams p = embeddedSongDelay(10);
    d.unit.setup(p.p, rates);
    ASSERT_EQ(d.unit.depth, 80u);
    const int dl = 84 * 248, dr = 100 * 248;
    const int frames = dr + 200;
    std::vector<float> in(frames, 0.0f), out(2 * frames, 0.0f);
    in[0] = 1.0f;
    d.unit.renderSend(frames, in.data(), out.data());
    for (int side = 0; side < 2; ++side) {
        const int base = side == 0 ? dl - 1 : dr;
        double energy = 0.0, inside = 0.0;
        for (int i = 100; i < frames; ++i) {
            const double v = out[2 * i + side];
            energy += v * v;
            if (i >= base && i <= base + 81) inside += v * v;
        }
        EXPECT_GT(energy, 0.1) << side;
        EXPECT_NEAR(inside / energy, 1.0, 1e-6) << side;
    }
}

}  // namespace
}  // namespace vantorelle
