#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/units/ApproxAtan.h"
#include "synth/units/Distortion.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

Distortion makeDistortion(float mode, float gain, float a, float b) {
    Distortion d;
    d.init();
    const float p[4] = {mode, gain, a, b};
    d.setup(p, rates);
    return d;
}

std::vector<float> noise(int count, uint32_t seed, float range = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-range, range);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

std::vector<float> renderMono(Distortion& d, std::vector<float> buf) {
    d.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
    return buf;
}

class DistortionTest : public ::testing::Test {
  protected:
    FpuGuard guard;
};

TEST_F(DistortionTest, ApproxAtanTracksTheArctangent) {
    float worst = 0.0f;
    float previous = -2.0f;
    for (int i = -40000; i <= 40000; ++i) {
        const float v = static_cast<float>(i) / 1000.0f;
        const float y = approxAtan(v);
        worst = std::max(worst, std::fabs(y - static_cast<float>(std::atan(v))));
        ASSERT_GE(y, previous) << v;  // monotonic, no fold-back at the branch switch
        previous = y;
        ASSERT_EQ(approxAtan(-v), -y);
    }
    EXPECT_LT(worst, 1e-4f);
    EXPECT_NEAR(approxAtan(std::nextafter(1.0f, 0.0f)), approxAtan(1.0f), 1e-5f);
    EXPECT_NEAR(approxAtan(1.0f), 0.78539f, 1e-5f);
    EXPECT_NEAR(approxAtan(1e9f), std::numbers::pi_v<float> / 2.0f, 1e-6f);
    EXPECT_TRUE(std::signbit(approxAtan(-0.0f)));
}

TEST_F(DistortionTest, SetupDriveCurve) {
    const struct {
        float gain, drive;
    } cases[] = {{0.0f, 0.25f}, {32.0f, 1.0f}, {64.0f, 4.0f}, {48.0f, 2.0f}};
    for (const auto& c : cases) EXPECT_EQ(makeDistortion(1, c.gain, 64, 64).drive, c.drive);
    EXPECT_NEAR(makeDistortion(1, 127, 64, 64).drive, 61.29f, 0.01f);  // 2^(95/16)
}

// Modes that pass the signal unchanged: off, mode 16 (low bits 0) and the undefined 12 .. 15.
TEST_F(DistortionTest, PassThroughModes) {
    const std::vector<float> in = noise(300, 1, 3.0f);
    for (float mode : {0.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 128.0f}) {
        Distortion d = makeDistortion(mode, 100, 90, 30);
        EXPECT_EQ(renderMono(d, in), in) << mode;
        std::vector<float> out(in.size(), 5.0f);
        d.render(in.data(), out.data(), static_cast<int>(in.size()));
        EXPECT_EQ(out, in) << mode;
        std::fill(out.begin(), out.end(), 5.0f);
        d.renderStereo(in.data(), out.data(), static_cast<int>(in.size() / 2));
        EXPECT_EQ(out, in) << mode;
    }
}

TEST_F(DistortionTest, HardClipTable) {
    struct Case {
        float gain, a, b;
        float input, expected;
    };
    const Case cases[] = {
        // Unit drive, no bias, full output: clips at exactly +-1.
        {32, 128, 64, 0.0f, 0.0f},
        {32, 128, 64, 0.25f, 0.25f},
        {32, 128, 64, -0.999f, -0.999f},
        {32, 128, 64, 1.0f, 1.0f},
        {32, 128, 64, 1.5f, 1.0f},
        {32, 128, 64, -40.0f, -1.0f},
        // Half output level.
        {32, 64, 64, 3.0f, 0.5f},
        {32, 64, 64, 0.5f, 0.25f},
        // Drive 4 before the clip.
        {64, 128, 64, 0.125f, 0.5f},
        {64, 128, 64, 0.3f, 1.0f},
        // Bias (B - 64) / 64 * drive: B = 96 adds 0.5 at drive 1, 2 at drive 4.
        {32, 128, 96, 0.25f, 0.75f},
        {32, 128, 96, -1.0f, -0.5f},
        {64, 128, 96, -0.25f, 1.0f},
        {32, 128, 0, 0.5f, -0.5f},
    };
    for (const Case& c : cases) {
        Distortion d = makeDistortion(2, c.gain, c.a, c.b);
        const std::vector<float> out = renderMono(d, {c.input});
        EXPECT_EQ(out[0], c.expected)
            << "gain " << c.gain << " A " << c.a << " B " << c.b << " input " << c.input;
    }
}

TEST_F(DistortionTest, SaturatorNormalisesAndNeverFoldsBack) {
    // An input of 1 without bias maps to about A/128 at any drive.
    for (float gain : {0.0f, 16.0f, 32.0f, 64.0f, 100.0f, 127.0f}) {
        for (float a : {32.0f, 128.0f}) {
            Distortion d = makeDistortion(1, gain, a, 64);
            EXPECT_NEAR(renderMono(d, {1.0f})[0], a / 128.0f, 1e-4f) << gain;
            EXPECT_NEAR(renderMono(d, {-1.0f})[0], -a / 128.0f, 1e-4f) << gain;
        }
    }
    // Large drive: monotonic and bounded by A/128 * (pi/2) / atan(drive).
    Distortion d = makeDistortion(1, 127, 100, 64);
    const float limit = 100.0f / 128.0f * (std::numbers::pi_v<float> / 2.0f) /
                        static_cast<float>(std::atan(static_cast<double>(d.drive)));
    std::vector<float> ramp(4001);
    for (int i = 0; i <= 4000; ++i) ramp[i] = static_cast<float>(i - 2000) / 20.0f;
    const std::vector<float> out = renderMono(d, ramp);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_GE(out[i], out[i - 1]) << ramp[i];
    EXPECT_NEAR(out.back(), limit, 1e-4f);
    EXPECT_NEAR(out.front(), -limit, 1e-4f);
    EXPECT_LE(out.back(), limit);
    // Bias shifts the curve: B = 96 at drive 1 gives approxAtan(0.5) / atan(1) for input 0.
    Distortion biased = makeDistortion(1, 32, 128, 96);
    EXPECT_NEAR(renderMono(biased, {0.0f})[0], std::atan(0.5) / std::atan(1.0), 1e-4);
}

TEST_F(DistortionTest, BitCrusherTable) {
    constexpr float kLsb = 1.0f / 32768.0f;
    struct Case {
        float gain, a, b;
        float input, expected;
    };
    const Case cases[] = {
        // A = 0, B = 0, drive 1: rounding to 1/32768, clipped to +-32767/32768.
        {32, 0, 0, 0.5f, 0.5f},
        {32, 0, 0, 0.25f * kLsb, 0.0f},
        {32, 0, 0, 0.5f * kLsb, 0.0f},         // tie rounds to even (0)
        {32, 0, 0, 1.5f * kLsb, 2.0f * kLsb},  // tie rounds to even (2)
        {32, 0, 0, 2.5f * kLsb, 2.0f * kLsb},
        {32, 0, 0, -2.6f * kLsb, -3.0f * kLsb},
        {32, 0, 0, 1.0f, 32767.0f * kLsb},
        {32, 0, 0, -1.0f, -32767.0f * kLsb},
        {32, 0, 0, -7.0f, -32767.0f * kLsb},
        // Drive 2 before the quantiser.
        {48, 0, 0, 0.25f, 0.5f},
        // A = 1: step 257, scale 32768/257; 0.5 -> round(63.75) = 64 steps = 16448.
        {32, 1, 0, 0.5f, 16448.0f * kLsb},
        {32, 1, 0, -0.5f, -16448.0f * kLsb},
        // A = 127: step 32513, a one-bit signal.
        {32, 127, 0, 0.3f, 0.0f},
        {32, 127, 0, 0.6f, 32513.0f * kLsb},
        {32, 127, 0, 1.6f, 32767.0f * kLsb},  // two steps clamp
        // B = 1: XOR 512 on the 16-bit pattern, after the clamp.
        {32, 0, 1, 0.0f, 512.0f * kLsb},
        {32, 0, 1, 512.0f * kLsb, 0.0f},
        {32, 0, 1, -512.0f * kLsb, -1024.0f * kLsb},
        {32, 0, 1, 1.0f, 32255.0f * kLsb},
        {32, 0, 3, -1.0f, -31231.0f * kLsb},  // -32767 ^ 1536
        // The step multiply wraps in 32 bits before the clamp: 70549 * 32513 > 2^31 wraps
        // negative and clamps to the bottom, not the top.
        {32, 127, 0, 70000.0f, -32767.0f * kLsb},
        // Out of the int32 range converts to 0x80000000; times an odd step it stays there.
        {32, 127, 0, 1e12f, -32767.0f * kLsb},
    };
    for (const Case& c : cases) {
        Distortion d = makeDistortion(3, c.gain, c.a, c.b);
        EXPECT_EQ(renderMono(d, {c.input})[0], c.expected)
            << "gain " << c.gain << " A " << c.a << " B " << c.b << " input " << c.input;
    }
    Distortion d = makeDistortion(3, 32, 127, 2);
    EXPECT_EQ(d.crushStep, 32513);
    EXPECT_EQ(d.crushMask, 1024);
}

TEST_F(DistortionTest, ReducerHoldsBetweenRefreshes) {
    // A = 64 advances the phase by 2^27: a refresh on every 32nd sample (index 31, 63, ...).
    Distortion d = makeDistortion(4, 32, 64, 64);
    ASSERT_EQ(d.holdIncrement, 1u << 27);
    std::vector<float> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[i] = static_cast<float>(i + 1);
    const std::vector<float> out = renderMono(d, ramp);
    for (int i = 0; i < 200; ++i) {
        const int refresh = (i + 1) / 32 * 32 - 1;  // last index <= i of the form 32k - 1
        const float expected = refresh < 0 ? 0.0f : ramp[refresh];
        ASSERT_EQ(out[i], expected) << i;
    }

    // A = 128 (modulation only) wraps the increment to 0: the held value never changes.
    const float never[4] = {4, 32, 128, 64};
    d.setup(never, rates);
    EXPECT_EQ(d.holdIncrement, 0u);
    const std::vector<float> frozen = renderMono(d, noise(500, 2));
    for (float y : frozen) ASSERT_EQ(y, out.back());

    // A = 127 refreshes on nearly every sample (about every 1.06).
    Distortion fast = makeDistortion(4, 32, 127, 64);
    const std::vector<float> in = noise(10000, 3);
    const std::vector<float> fastOut = renderMono(fast, in);
    int refreshes = 0;
    for (size_t i = 0; i < in.size(); ++i) refreshes += fastOut[i] == in[i];
    EXPECT_NEAR(refreshes / 10000.0, 1.0 / 1.0557, 0.01);
}

TEST_F(DistortionTest, ReducerStereoRefreshesBothSidesTogether) {
    Distortion d = makeDistortion(4, 32, 64, 64);
    std::vector<float> buf(2 * 100);
    for (int i = 0; i < 100; ++i) buf[2 * i] = static_cast<float>(i), buf[2 * i + 1] = -i - 0.5f;
    const std::vector<float> in = buf;
    d.renderStereo(buf.data(), buf.data(), 100);
    for (int i = 0; i < 100; ++i) {
        const int refresh = (i + 1) / 32 * 32 - 1;
        ASSERT_EQ(buf[2 * i], refresh < 0 ? 0.0f : in[2 * refresh]) << i;
        ASSERT_EQ(buf[2 * i + 1], refresh < 0 ? 0.0f : in[2 * refresh + 1]) << i;
    }
}

TEST_F(DistortionTest, ResetClearsHoldAndFilters) {
    Distortion d = makeDistortion(4, 32, 100, 64);
    renderMono(d, noise(100, 4));
    const float lowPass[4] = {5, 32, 80, 80};
    d.setup(lowPass, rates);
    renderMono(d, noise(100, 5));
    d.filterB.bandState = 1.0f;
    d.reset();
    EXPECT_EQ(d.holdPhase, 0u);
    EXPECT_EQ(d.heldLeft, 0.0f);
    EXPECT_EQ(d.heldRight, 0.0f);
    EXPECT_EQ(d.filterA.lowState, 0.0f);
    EXPECT_EQ(d.filterA.bandState, 0.0f);
    EXPECT_EQ(d.filterB.bandState, 0.0f);
    EXPECT_EQ(d.filterA.stride, 1);
}

// Modes 5 .. 11 are filter modes 1 .. 7 with cutoff A and resonance B.
TEST_F(DistortionTest, FilterModesMatchTheFilter) {
    const std::vector<float> in = noise(700, 6);
    for (int mode = 5; mode <= 11; ++mode) {
        Distortion d = makeDistortion(static_cast<float>(mode), 100, 85, 70);
        Filter f;
        f.init();
        const float p[3] = {static_cast<float>(mode - 4), 85, 70};
        f.setup(p, rates);
        std::vector<float> expected = in;
        f.render(expected.data(), expected.data(), static_cast<int>(in.size()));
        EXPECT_EQ(renderMono(d, in), expected) << mode;
        EXPECT_EQ(d.filterA.mode, mode - 4);
    }
}

TEST_F(DistortionTest, StereoFiltersNeverMixSides) {
    constexpr int kFrames = 600;
    const std::vector<float> left = noise(kFrames, 7);
    const std::vector<float> right = noise(kFrames, 8, 0.5f);
    for (const float res : {20.0f, 100.0f})
        for (int mode = 5; mode <= 11; ++mode) {
            // Each side alone through a mono unit is the reference.
            Distortion monoLeft = makeDistortion(static_cast<float>(mode), 32, 90, res);
            Distortion monoRight = makeDistortion(static_cast<float>(mode), 32, 90, res);
            const std::vector<float> expectLeft = renderMono(monoLeft, left);
            const std::vector<float> expectRight = renderMono(monoRight, right);
            Distortion monoSilence = makeDistortion(static_cast<float>(mode), 32, 90, res);
            const std::vector<float> silence = renderMono(monoSilence, std::vector<float>(kFrames));

            Distortion both = makeDistortion(static_cast<float>(mode), 32, 90, res);
            Distortion leftOnly = makeDistortion(static_cast<float>(mode), 32, 90, res);
            std::vector<float> a(2 * kFrames), b(2 * kFrames, 0.0f);
            for (int i = 0; i < kFrames; ++i) a[2 * i] = left[i], a[2 * i + 1] = right[i];
            for (int i = 0; i < kFrames; ++i) b[2 * i] = left[i];
            both.renderStereo(a.data(), a.data(), kFrames);
            leftOnly.renderStereo(b.data(), b.data(), kFrames);
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_EQ(a[2 * i], expectLeft[i]) << mode << " " << i;
                ASSERT_EQ(a[2 * i + 1], expectRight[i]) << mode << " " << i;
                ASSERT_EQ(b[2 * i], expectLeft[i]) << mode << " " << i;
                // A signal only on the left leaves the right as silence through the filter: the
                // denormal offsets alone (at low resonance; a strongly resonant ladder rings even
                // from them).
                ASSERT_EQ(b[2 * i + 1], silence[i]) << mode << " " << i;
                if (res < 30.0f) {
                    ASSERT_LT(std::fabs(b[2 * i + 1]), 1e-3f) << mode;
                }
            }
        }
}

TEST_F(DistortionTest, StereoStatelessModesTreatEveryValueAlike) {
    const std::vector<float> in = noise(512, 9, 2.0f);
    for (float mode : {1.0f, 2.0f, 3.0f}) {
        Distortion d = makeDistortion(mode, 70, 60, 20);
        const std::vector<float> mono = renderMono(d, in);
        std::vector<float> stereo(in.size());
        d.renderStereo(in.data(), stereo.data(), static_cast<int>(in.size() / 2));
        EXPECT_EQ(stereo, mono) << mode;
    }
}

// The saturator and the bit crusher run four values at a time (the saturator with both
// arctangent branches and a select); every value must equal the one-value formula, at every
// length (the tail included) and for values at and around the saturator's branch switch, zeros
// of both signs, tiny, huge (beyond the crusher's integer range), infinite and NaN inputs.
float saturateOne(const Distortion& d, float x) {
    return d.outGain * approxAtan(x * d.drive + d.bias);
}

float crushOne(const Distortion& d, float x) {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(toInt32(x * d.crushScale)) *
                                     static_cast<uint32_t>(d.crushStep));
    v = std::clamp(v, -32767, 32767);
    return static_cast<float>(v ^ d.crushMask) * (1.0f / 32768.0f);
}

// The clipper's comparisons as written, each keeping v where it is false (NaN, and -0 at -0).
float clipOne(const Distortion& d, float x) {
    float v = x * d.drive + d.bias;
    v = v < -1.0f ? -1.0f : v;
    v = v > 1.0f ? 1.0f : v;
    return d.outGain * v;
}

TEST_F(DistortionTest, LaneModesEqualTheOneValueFormulas) {
    std::vector<float> special = {0.0f,      -0.0f,   1.0f,  -1.0f,  std::nextafter(1.0f, 0.0f),
                                  1e-30f,    -1e-40f, 1e30f, -3e38f, INFINITY,
                                  -INFINITY, NAN,     -NAN,  0.5f,   2.0f,
                                  3e-5f,     -7e-4f};
    const std::vector<float> random = noise(280, 11, 3.0f);
    struct Case {
        float mode, gain, a, b;
        float (*one)(const Distortion&, float);
    };
    const Case cases[] = {{1, 32, 100, 40, saturateOne}, {1, 90, 100, 40, saturateOne},
                          {2, 32, 128, 64, clipOne},     {2, 80, 90, 20, clipOne},
                          {3, 32, 0, 0, crushOne},       {3, 70, 3, 5, crushOne},
                          {3, 127, 120, 127, crushOne}};
    for (const Case& c : cases) {
        const Distortion d = makeDistortion(c.mode, c.gain, c.a, c.b);
        for (int n = 1; n <= 280; ++n) {
            std::vector<float> in(random.begin(), random.begin() + n);
            for (int i = 0; i < n; i += 3) in[i] = special[(i / 3 + n) % special.size()];
            std::vector<float> out = in;
            Distortion copy = d;
            copy.render(out.data(), out.data(), n);
            for (int i = 0; i < n; ++i) {
                const float expected = c.one(d, in[i]);
                // Which NaN comes out depends on the compiler's operand order even in the scalar
                // code; any NaN stands for NaN.
                if (std::isnan(expected)) {
                    ASSERT_TRUE(std::isnan(out[i])) << "length " << n;
                    continue;
                }
                ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(float)), 0)
                    << "mode " << c.mode << ", length " << n << ", value " << in[i];
            }
        }
    }
}

TEST_F(DistortionTest, BlockSizeDoesNotChangeTheOutput) {
    const std::vector<float> in = noise(1200, 10, 1.5f);
    const int sizes[] = {1, 5, 128, 3, 0, 64, 17, 2};
    for (int mode = 0; mode <= 15; ++mode) {
        for (bool stereo : {false, true}) {
            Distortion whole = makeDistortion(static_cast<float>(mode), 60, 100, 90);
            Distortion pieces = makeDistortion(static_cast<float>(mode), 60, 100, 90);
            std::vector<float> expected = in, buf = in;
            const int perFrame = stereo ? 2 : 1;
            const int units = static_cast<int>(in.size()) / perFrame;
            if (stereo) {
                whole.renderStereo(expected.data(), expected.data(), units);
            } else {
                whole.render(expected.data(), expected.data(), units);
            }
            int pos = 0;
            for (int k = 0; pos < units; ++k) {
                const int n = std::min(sizes[k % 8], units - pos);
                float* p = buf.data() + pos * perFrame;
                if (stereo) {
                    pieces.renderStereo(p, p, n);
                } else {
                    pieces.render(p, p, n);
                }
                pos += n;
            }
            EXPECT_EQ(buf, expected) << "mode " << mode << " stereo " << stereo;
        }
    }
}

TEST_F(DistortionTest, SetupWritesOnlyTheChosenMode) {
    Distortion d = makeDistortion(3, 40, 10, 5);
    const int32_t step = d.crushStep, mask = d.crushMask;
    const float scale = d.crushScale;
    const float clip[4] = {2, 50, 64, 80};
    d.setup(clip, rates);
    EXPECT_EQ(d.crushStep, step);
    EXPECT_EQ(d.crushMask, mask);
    EXPECT_EQ(d.crushScale, scale);
    EXPECT_EQ(d.outGain, 0.5f);
    const float gain = d.outGain, bias = d.bias;
    const float reducer[4] = {4, 50, 64, 80};
    d.setup(reducer, rates);
    EXPECT_EQ(d.outGain, gain);
    EXPECT_EQ(d.bias, bias);
}

}  // namespace
}  // namespace vantorelle
