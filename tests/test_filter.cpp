#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/units/Filter.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

constexpr double kSampleRate = 44100.0;

Filter makeFilter(float mode, float cutoff, float resonance, const RateConstants& at = rates) {
    Filter f;
    f.init();
    const float p[3] = {mode, cutoff, resonance};
    f.setup(p, at);
    return f;
}

std::vector<float> sine(int count, double hz, double amplitude) {
    std::vector<float> v(count);
    const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
    for (int i = 0; i < count; ++i) v[i] = static_cast<float>(amplitude * std::cos(w * i));
    return v;
}

std::vector<float> noise(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = d(rng);
    return v;
}

// Half the peak-to-peak swing of the last `tail` samples (ignores a DC offset).
float tailSwing(const std::vector<float>& v, int tail) {
    float lo = v[v.size() - tail], hi = lo;
    for (size_t i = v.size() - tail; i < v.size(); ++i)
        lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
    return 0.5f * (hi - lo);
}

// Peak magnitude of the last `tail` samples.
float tailPeak(const std::vector<float>& v, int tail) {
    float peak = 0.0f;
    for (size_t i = v.size() - tail; i < v.size(); ++i) peak = std::max(peak, std::fabs(v[i]));
    return peak;
}

class FilterTest : public ::testing::Test {
  protected:
    FpuGuard guard;
};

TEST_F(FilterTest, SetupMapsCutoffAndResonance) {
    struct Case {
        float cutoff, resonance, freq, damp;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f / 1024.0f, 1.0f},
        {64.0f, 64.0f, 1.0f / 32.0f, 0.5f},
        {128.0f, 128.0f, 1.0f, 0.0f},
        {96.0f, 32.0f, 0.17677669f, 0.75f},  // 2^-2.5
    };
    for (const Case& c : cases) {
        const Filter f = makeFilter(1.0f, c.cutoff, c.resonance);
        EXPECT_EQ(f.freq, c.freq) << c.cutoff;
        EXPECT_EQ(f.damp, c.damp) << c.resonance;
    }
}

TEST_F(FilterTest, SetupFollowsTheSampleRate) {
    const Filter f = makeFilter(1.0f, 64.0f, 0.0f, RateConstants::forRate(22050));
    EXPECT_EQ(f.freq, 1.0f / 16.0f);
}

TEST_F(FilterTest, SetupWritesOnlyTheChosenKind) {
    Filter f = makeFilter(1.0f, 64.0f, 64.0f);
    const float freq = f.freq, damp = f.damp;
    const float ladder[3] = {6.0f, 100.0f, 100.0f};
    f.setup(ladder, rates);
    EXPECT_EQ(f.freq, freq);
    EXPECT_EQ(f.damp, damp);
    EXPECT_EQ(f.mode, 6);
    // fq = 1/128 at cutoff 64; resonance 0 removes the feedback entirely.
    const float ladderNoResonance[3] = {7.0f, 64.0f, 0.0f};
    f.setup(ladderNoResonance, rates);
    EXPECT_EQ(f.ladderFeedback, 0.0f);
    EXPECT_NEAR(f.ladderP, 1.0f / 128.0f * (1.0f + 0.8f * 127.0f / 128.0f), 1e-8f);
    EXPECT_EQ(f.ladderK, 1.0f - 2.0f * f.ladderP);
    const float svf[3] = {3.0f, 0.0f, 0.0f};
    const float p = f.ladderP;
    f.setup(svf, rates);
    EXPECT_EQ(f.ladderP, p);
    EXPECT_EQ(f.freq, 1.0f / 1024.0f);
}

TEST_F(FilterTest, ModeRoundsToNearestEven) {
    const struct {
        float param;
        int32_t mode;
    } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.49f, 2}, {6.5f, 6}, {127.6f, 128}};
    for (const auto& c : cases) EXPECT_EQ(makeFilter(c.param, 64.0f, 0.0f).mode, c.mode);
}

TEST_F(FilterTest, BypassCopiesAndLeavesStatesAlone) {
    // Mode 0 and mode 128 (low bits 0) both bypass.
    for (float mode : {0.0f, 8.0f, 128.0f}) {
        Filter f = makeFilter(mode, 64.0f, 0.0f);
        f.lowState = 0.25f;
        f.bandState = -0.5f;
        f.stage4 = 0.125f;
        const std::vector<float> in = noise(100, 1);
        std::vector<float> out(100, 9.0f);
        f.render(in.data(), out.data(), 100);
        EXPECT_EQ(out, in);
        std::vector<float> inPlace = in;
        f.render(inPlace.data(), inPlace.data(), 100);
        EXPECT_EQ(inPlace, in);
        EXPECT_EQ(f.lowState, 0.25f);
        EXPECT_EQ(f.bandState, -0.5f);
        EXPECT_EQ(f.stage4, 0.125f);
    }
}

TEST_F(FilterTest, ResetClearsStatesAndKeepsSettings) {
    Filter f = makeFilter(6.0f, 80.0f, 90.0f);
    std::vector<float> buf = noise(64, 2);
    f.render(buf.data(), buf.data(), 64);
    f.stride = 2;
    f.lowState = f.bandState = 1.0f;
    const float p = f.ladderP, k = f.ladderK, fb = f.ladderFeedback;
    f.reset();
    EXPECT_EQ(f.stride, 1);
    EXPECT_EQ(f.mode, 6);
    EXPECT_EQ(f.ladderP, p);
    EXPECT_EQ(f.ladderK, k);
    EXPECT_EQ(f.ladderFeedback, fb);
    for (float s : {f.lowState, f.bandState, f.stage0, f.stage1, f.stage2, f.stage3, f.stage4})
        EXPECT_EQ(s, 0.0f);
}

// A constant input, long enough for every mode to settle: where each output ends up.
TEST_F(FilterTest, ConstantInputSettlesInStateVariableModes) {
    struct Case {
        float mode, cutoff, resonance;
        float input, expected;
    };
    const Case cases[] = {
        {1, 64, 0, 0.5f, 0.5f},                                // low-pass passes DC
        {1, 100, 120, 0.5f, 0.5f},                             // even with high resonance
        {2, 64, 64, 0.5f, 0.0f},                               // band-pass blocks DC
        {3, 64, 0, 0.5f, 0.0f},                                // high-pass settles to 0
        {3, 110, 100, -0.75f, 0.0f}, {4, 64, 32, 0.5f, 0.5f},  // notch passes DC
        {5, 64, 0, 0.5f, 0.5f},                                // peak passes DC
    };
    for (const Case& c : cases) {
        Filter f = makeFilter(c.mode, c.cutoff, c.resonance);
        std::vector<float> buf(20000, c.input);
        f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
        for (size_t i = buf.size() - 100; i < buf.size(); ++i) {
            EXPECT_NEAR(buf[i], c.expected, 1e-4f)
                << "mode " << c.mode << " cutoff " << c.cutoff << " resonance " << c.resonance;
        }
    }
}

// Settled ladder output for a constant input x, in double precision. At rest every stage
// repeats, so y1 = y2 = y3 = (t + x) / 2 with t = x + D - feedback * y, the last stage's raw
// value is r = 2p * y3 + (1 - 2p) * y, and the clipped output is y = r - r^3/6 - D. The clip
// sits inside the last stage's recursion, so the DC gain falls with level and with cutoff.
double ladderSettled(double p, double feedback, double x) {
    const double d = 1.0 / 262144.0;
    auto residual = [&](double y) {
        const double y3 = (x + d - feedback * y + x) / 2.0;
        const double r = 2.0 * p * y3 + (1.0 - 2.0 * p) * y;
        return r - r * r * r / 6.0 - d - y;
    };
    double lo = -1.5, hi = 1.5;  // residual falls through one root in between
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (residual(mid) > 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST_F(FilterTest, ConstantInputSettlesInLadderModes) {
    struct Case {
        float cutoff, resonance, input;
    };
    const Case cases[] = {{64, 0, 0.01f},  {64, 0, 0.5f},   {90, 64, 0.01f},
                          {90, 64, -0.3f}, {120, 40, 0.2f}, {128, 0, 0.9f}};
    for (const Case& c : cases) {
        for (float mode : {6.0f, 7.0f}) {
            Filter f = makeFilter(mode, c.cutoff, c.resonance);
            const double y = ladderSettled(f.ladderP, f.ladderFeedback, c.input);
            const double expected = mode == 6.0f ? y : c.input - y;
            std::vector<float> buf(30000, c.input);
            f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
            EXPECT_NEAR(buf.back(), expected, 2e-5)
                << "mode " << mode << " cutoff " << c.cutoff << " input " << c.input;
        }
    }
    // Small levels: low-pass passes DC and high-pass settles to 0, apart from the offset's
    // D / 2p (about 1.4e-4 at cutoff 64).
    Filter f = makeFilter(7.0f, 64.0f, 0.0f);
    std::vector<float> buf(30000, 0.01f);
    f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
    EXPECT_NEAR(buf.back(), 0.0f, 2e-4f);
}

// Linear reference of the oversampled state-variable filter (double precision, no offsets):
// one pass maps state (low, band) and input x to P * state + B * x; a sample is two passes on
// the held input. For x[n] = X e^{jwn} the steady state is S = (I - A e^{-jw})^-1 B2 X.
std::complex<double> stateVariableResponse(int mode, double f, double q, double w) {
    using C = std::complex<double>;
    const double p00 = 1.0, p01 = f, p10 = -f, p11 = 1.0 - f * q - f * f;
    const double b0 = 0.0, b1 = f;
    // A = P^2, B2 = P * B + B.
    const double a00 = p00 * p00 + p01 * p10, a01 = p00 * p01 + p01 * p11;
    const double a10 = p10 * p00 + p11 * p10, a11 = p10 * p01 + p11 * p11;
    const double c0 = p00 * b0 + p01 * b1 + b0, c1 = p10 * b0 + p11 * b1 + b1;
    const C z1 = std::exp(C(0.0, -w));
    const C m00 = 1.0 - a00 * z1, m01 = -a01 * z1, m10 = -a10 * z1, m11 = 1.0 - a11 * z1;
    const C det = m00 * m11 - m01 * m10;
    const C low = (m11 * c0 - m01 * c1) / det;
    const C band = (-m10 * c0 + m00 * c1) / det;
    const C band1 = p10 * low * z1 + p11 * band * z1 + b1;  // band after pass 1
    const C high = 1.0 - q * band1 - low;
    switch (mode) {
        case 1:
            return low;
        case 2:
            return band;
        case 3:
            return high;
        case 4:
            return high + low;
        default:
            return high + band + low;
    }
}

TEST_F(FilterTest, SteadyStateSineMatchesReference) {
    struct Case {
        int mode;
        float cutoff, resonance;
        double hz;
    };
    const Case cases[] = {
        {1, 64, 0, 200.0},    {1, 64, 0, 2000.0},    {1, 90, 100, 1500.0}, {1, 110, 64, 8000.0},
        {2, 80, 64, 600.0},   {2, 80, 120, 900.0},   {3, 64, 0, 100.0},    {3, 100, 32, 5000.0},
        {4, 72, 16, 440.0},   {4, 96, 0, 3000.0},    {5, 64, 96, 300.0},   {5, 120, 0, 12000.0},
        {1, 128, 0, 10000.0}, {3, 128, 64, 15000.0},
    };
    constexpr int kSettle = 16384;
    constexpr int kMeasure = 2048;
    constexpr double kAmplitude = 0.5;
    for (const Case& c : cases) {
        Filter f = makeFilter(static_cast<float>(c.mode), c.cutoff, c.resonance);
        const double w = 2.0 * std::numbers::pi * c.hz / kSampleRate;
        const std::complex<double> h = stateVariableResponse(c.mode, f.freq, f.damp, w);
        std::vector<float> buf = sine(kSettle + kMeasure, c.hz, kAmplitude);
        f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
        // Magnitudes here range from a few thousandths to about 4; allow 1e-3 of the full
        // expected swing plus the offsets' small DC.
        const double tolerance = 1e-3 * std::max(1.0, kAmplitude * std::abs(h)) + 1e-4;
        double worst = 0.0;
        for (int n = kSettle; n < kSettle + kMeasure; ++n) {
            const double expected = kAmplitude * std::real(h * std::exp(std::complex(0.0, w * n)));
            worst = std::max(worst, std::fabs(buf[n] - expected));
        }
        EXPECT_LT(worst, tolerance) << "mode " << c.mode << " cutoff " << c.cutoff << " res "
                                    << c.resonance << " hz " << c.hz << " |H| " << std::abs(h);
    }
}

TEST_F(FilterTest, NotchRemovesItsCentreFrequency) {
    // Find the centre on the reference, then check the rendered sine there is gone while one an
    // octave away passes at well over half level.
    Filter probe = makeFilter(4.0f, 64.0f, 64.0f);
    double centre = 0.0, least = 1e9;
    for (double hz = 50.0; hz < 2000.0; hz += 0.5) {
        const double m = std::abs(stateVariableResponse(4, probe.freq, probe.damp,
                                                        2.0 * std::numbers::pi * hz / kSampleRate));
        if (m < least) least = m, centre = hz;
    }
    ASSERT_LT(least, 1e-2);
    for (const auto& [hz, lo, hi] :
         {std::tuple{centre, 0.0f, 0.01f}, std::tuple{centre * 2.0, 0.5f, 1.0f},
          std::tuple{centre / 2.0, 0.5f, 1.0f}}) {
        Filter f = makeFilter(4.0f, 64.0f, 64.0f);
        std::vector<float> buf = sine(16384, hz, 1.0);
        f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
        const float peak = tailPeak(buf, 4096);
        EXPECT_GE(peak, lo) << hz;
        EXPECT_LE(peak, hi) << hz;
    }
}

TEST_F(FilterTest, UndampedStateVariableStaysBoundedInOneBlock) {
    // Resonance 128 (reachable through modulation) makes damping 0: the filter rings
    // indefinitely but one block of full-scale noise must not run away.
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        for (float cutoff : {0.0f, 64.0f, 100.0f, 128.0f}) {
            Filter f = makeFilter(mode, cutoff, 128.0f);
            ASSERT_EQ(f.damp, 0.0f);
            std::vector<float> buf = noise(128, 3);
            f.render(buf.data(), buf.data(), 128);
            for (float y : buf) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 1e3f) << cutoff;
        }
    }
    // And an impulse keeps ringing instead of decaying.
    Filter f = makeFilter(2.0f, 64.0f, 128.0f);
    std::vector<float> buf(8192, 0.0f);
    buf[0] = 1.0f;
    f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
    EXPECT_GT(tailPeak(buf, 1024), 0.5f * tailPeak(buf, 8000));
}

TEST_F(FilterTest, ResonantLadderStaysBoundedAndPeaksAtCutoff) {
    // Sine gain near the cutoff with and without resonance.
    auto gainAt = [](float resonance, double hz) {
        Filter f = makeFilter(6.0f, 64.0f, resonance);
        std::vector<float> buf = sine(16384, hz, 0.05);
        f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
        return tailPeak(buf, 4096) / 0.05f;
    };
    float best0 = 0.0f, best100 = 0.0f;
    for (double hz = 200.0; hz < 800.0; hz += 25.0) {
        best0 = std::max(best0, gainAt(0.0f, hz));
        best100 = std::max(best100, gainAt(100.0f, hz));
    }
    EXPECT_LE(best0, 1.01f);
    EXPECT_GT(best100, 2.0f * best0);
    // Full resonance with full-scale noise: the cubic clip keeps it finite.
    for (float cutoff : {0.0f, 64.0f, 128.0f}) {
        Filter f = makeFilter(6.0f, cutoff, 128.0f);
        std::vector<float> buf = noise(4096, 4);
        f.render(buf.data(), buf.data(), 4096);
        for (float y : buf) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 10.0f) << cutoff;
    }
}

TEST_F(FilterTest, LadderRollsOffAtFourPoles) {
    // Levels small enough that the soft clip does not matter; the swing ignores the offsets' DC.
    auto gainAt = [](double hz, double amplitude) {
        Filter f = makeFilter(6.0f, 64.0f, 0.0f);
        std::vector<float> buf = sine(16384, hz, amplitude);
        f.render(buf.data(), buf.data(), static_cast<int>(buf.size()));
        return tailSwing(buf, 4096) / static_cast<float>(amplitude);
    };
    EXPECT_NEAR(gainAt(25.0, 0.01), 1.0f, 0.01f);
    // 24 dB per octave well above the corner (about 400 Hz at cutoff 64).
    const float ratio = gainAt(3200.0, 0.5) / gainAt(1600.0, 0.5);
    EXPECT_GT(ratio, 1.0f / 24.0f);
    EXPECT_LT(ratio, 1.0f / 12.0f);
}

TEST_F(FilterTest, LadderHighPassComplementsLowPass) {
    for (float resonance : {0.0f, 64.0f, 127.0f}) {
        Filter low = makeFilter(6.0f, 80.0f, resonance);
        Filter high = makeFilter(7.0f, 80.0f, resonance);
        const std::vector<float> in = noise(1000, 5);
        std::vector<float> a(1000), b(1000);
        low.render(in.data(), a.data(), 1000);
        high.render(in.data(), b.data(), 1000);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(b[i], in[i] - a[i]) << i;
    }
}

TEST_F(FilterTest, PeakWithoutResonanceReturnsNearlyTheInput) {
    Filter f = makeFilter(5.0f, 64.0f, 0.0f);
    const std::vector<float> in = noise(2000, 6);
    std::vector<float> out(2000);
    f.render(in.data(), out.data(), 2000);
    for (int i = 0; i < 2000; ++i) ASSERT_NEAR(out[i], in[i], 0.05f) << i;
}

TEST_F(FilterTest, BlockSizeDoesNotChangeTheOutput) {
    const std::vector<float> in = noise(1000, 7);
    for (float mode = 0.0f; mode < 8.0f; mode += 1.0f) {
        Filter whole = makeFilter(mode, 90.0f, 100.0f);
        std::vector<float> expected(in.size());
        whole.render(in.data(), expected.data(), static_cast<int>(in.size()));

        Filter pieces = makeFilter(mode, 90.0f, 100.0f);
        std::vector<float> buf = in;
        const int sizes[] = {1, 2, 3, 7, 128, 13, 280, 64, 0, 5};
        size_t pos = 0;
        for (int k = 0; pos < buf.size(); ++k) {
            const int n = std::min<int>(sizes[k % 10], static_cast<int>(buf.size() - pos));
            pieces.render(buf.data() + pos, buf.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(buf, expected) << "mode " << mode;
    }
}

TEST_F(FilterTest, StrideTwoTouchesOnlyItsSide) {
    const std::vector<float> mono = noise(256, 8);
    for (float mode = 0.0f; mode < 8.0f; mode += 1.0f) {
        Filter ref = makeFilter(mode, 70.0f, 80.0f);
        std::vector<float> expected(mono.size());
        ref.render(mono.data(), expected.data(), static_cast<int>(mono.size()));

        Filter f = makeFilter(mode, 70.0f, 80.0f);
        f.stride = 2;
        std::vector<float> in(2 * mono.size()), out(2 * mono.size(), 42.0f);
        for (size_t i = 0; i < mono.size(); ++i) in[2 * i] = mono[i], in[2 * i + 1] = 7.0f;
        f.render(in.data(), out.data(), static_cast<int>(mono.size()));
        for (size_t i = 0; i < mono.size(); ++i) {
            ASSERT_EQ(out[2 * i], expected[i]) << "mode " << mode << " i " << i;
            ASSERT_EQ(out[2 * i + 1], 42.0f);
        }
    }
}

// The fused pair loops give exactly what the two single renders give, for every mode pair.
TEST_F(FilterTest, FusedPairsMatchTwoRenders) {
    const std::vector<float> in = noise(300, 11);
    for (int a = 0; a < 8; ++a) {
        for (int b = 0; b < 8; ++b) {
            auto make = [&](int mode, float cutoff) {
                return makeFilter(static_cast<float>(mode), cutoff, 90.0f);
            };
            Filter a1 = make(a, 100), b1 = make(b, 70), a2 = make(a, 100), b2 = make(b, 70);
            std::vector<float> expected = in;
            a1.render(expected.data(), expected.data(), 300);
            b1.render(expected.data(), expected.data(), 300);
            std::vector<float> fused = in;
            Filter::renderSeries(a2, b2, fused.data(), fused.data(), 150);
            Filter::renderSeries(a2, b2, fused.data() + 150, fused.data() + 150, 150);
            ASSERT_EQ(fused, expected) << a << " then " << b;
            ASSERT_EQ(std::memcmp(&a1, &a2, sizeof a1), 0);
            ASSERT_EQ(std::memcmp(&b1, &b2, sizeof b1), 0);

            Filter a3 = make(a, 100), b3 = make(b, 70), a4 = make(a, 100), b4 = make(b, 70);
            std::vector<float> main1 = in, second1(300), main2 = in, second2(300);
            b3.render(main1.data(), second1.data(), 300);
            a3.render(main1.data(), main1.data(), 300);
            Filter::renderParallel(a4, b4, main2.data(), main2.data(), second2.data(), 300);
            ASSERT_EQ(main2, main1) << a << " with " << b;
            ASSERT_EQ(second2, second1) << a << " with " << b;

            Filter a5 = make(a, 100), b5 = make(b, 70), a6 = make(a, 100), b6 = make(b, 70);
            std::vector<float> stereo1 = in, stereo2 = in;
            a5.stride = b5.stride = 2;
            a5.render(stereo1.data(), stereo1.data(), 150);
            b5.render(stereo1.data() + 1, stereo1.data() + 1, 150);
            Filter::renderStereo(a6, b6, stereo2.data(), stereo2.data(), 150);
            ASSERT_EQ(stereo2, stereo1) << a << " and " << b;
            a6.stride = b6.stride = 2;
            ASSERT_EQ(std::memcmp(&a5, &a6, sizeof a5), 0);
            ASSERT_EQ(std::memcmp(&b5, &b6, sizeof b5), 0);
        }
    }
}

TEST_F(FilterTest, ChangingKindKeepsTheOtherStates) {
    Filter f = makeFilter(1.0f, 80.0f, 50.0f);
    std::vector<float> buf = noise(100, 9);
    f.render(buf.data(), buf.data(), 100);
    const float low = f.lowState, band = f.bandState;
    const float ladder[3] = {6.0f, 80.0f, 50.0f};
    f.setup(ladder, rates);
    buf = noise(100, 10);
    f.render(buf.data(), buf.data(), 100);
    EXPECT_EQ(f.lowState, low);
    EXPECT_EQ(f.bandState, band);
    EXPECT_NE(f.stage4, 0.0f);
}

}  // namespace
}  // namespace vantorelle
