// Oscillator: pitch, waveform shapes, band-limited averaging, the sines, noise and bus inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/LaneWidth.h"
#include "synth/voice/ApproxSin.h"
#include "synth/voice/Oscillator.h"
#include "synth/voice/OscillatorKernels.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

constexpr double kTwoPi = 6.283185307179586;

struct OscParams {
    float mode = 0, ring = 0, coarse = 64, fine = 64, colour = 64, gain = 128;
};

class OscillatorTest : public ::testing::Test {
  protected:
    FpuGuard guard;

    static Oscillator make(const OscParams& p, float note, int index = 0) {
        Oscillator o;
        o.init(index);
        o.note = note;
        const float v[6] = {p.mode, p.ring, p.coarse, p.fine, p.colour, p.gain};
        o.setup(v, rates);
        return o;
    }

    // Renders count samples into a buffer that starts with the given fill, in blocks of at most
    // block samples.
    static std::vector<float> run(Oscillator& o, int count, float fill = 0.0f, int block = 128) {
        std::vector<float> out(count, fill);
        std::vector<float> aux(2 * 280, 0.0f);
        for (int at = 0; at < count; at += block) {
            const int n = std::min(block, count - at);
            o.render(out.data() + at, n, aux.data(), aux.data());
        }
        return out;
    }

    static double fraction23(uint32_t v) { return static_cast<double>(v >> 9) / 8388608.0; }
};

// Frequency from the rising zero crossings over a whole number of seconds.
double measureFrequency(const std::vector<float>& s, int rate) {
    int first = -1, crossings = 0;
    double firstAt = 0, lastAt = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double at = (i - 1) + s[i - 1] / static_cast<double>(s[i - 1] - s[i]);
            if (first < 0) {
                first = static_cast<int>(i);
                firstAt = at;
            }
            lastAt = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * rate / (lastAt - firstAt);
}

TEST_F(OscillatorTest, PitchFollowsNoteAndTuning) {
    struct Case {
        float note, coarse, fine;
        double hz;
    };
    const Case cases[] = {
        {69, 64, 64, 220.0},         // the tuning reference: one octave below MIDI tuning
        {60, 64, 64, 130.8127826},   // middle C at no transposition
        {81, 64, 64, 440.0},         // an octave up by note
        {69, 76, 64, 440.0},         // an octave up by coarse
        {69, 52, 64, 110.0},         // an octave down by coarse
        {69, 64, 128, 226.4464919},  // half a semitone up by fine
        {69, 64, 0, 213.7370264},    // half a semitone down by fine
        {69, 64, 72, 220.7956665},   // 8/128 semitone up by fine
    };
    for (const Case& c : cases) {
        OscParams p;
        p.mode = 3;
        p.coarse = c.coarse;
        p.fine = c.fine;
        Oscillator o = make(p, c.note);
        const double fromIncrement = o.increment * 44100.0 / 4294967296.0;
        EXPECT_NEAR(fromIncrement, c.hz, c.hz * 2e-6)
            << "note " << c.note << " coarse " << c.coarse << " fine " << c.fine;
        const std::vector<float> s = run(o, 44100);
        EXPECT_NEAR(measureFrequency(s, 44100), c.hz, 0.01) << "note " << c.note;
    }
}

TEST_F(OscillatorTest, IncrementOfTheReferenceNote) {
    Oscillator o = make(OscParams{.mode = 3}, 60.0f);
    EXPECT_EQ(o.increment, 12740060u);  // the pitch base itself at 44100 Hz
}

TEST_F(OscillatorTest, IncrementsOfHalfACycleOrMoreStoreTheOverflowValue) {
    // Note 148.8 and above ask for 2^31 or more per sample; the conversion stores 0x80000000,
    // a tone at half the sample rate, and every mode stays within its level.
    for (float note : {148.0f, 149.0f, 175.5f, 250.0f}) {
        for (int mode : {1, 2, 3, 5}) {
            OscParams p;
            p.mode = static_cast<float>(mode);
            Oscillator o = make(p, note);
            const double exact =
                std::exp2((note - 60.0) / 12.0) * 261.6255653 * 2147483648.0 / 44100.0;
            if (exact < 2147483648.0) {
                EXPECT_NEAR(o.increment, exact, exact * 1e-6) << note;
            } else {
                EXPECT_EQ(o.increment, 0x80000000u) << note;
            }
            for (float y : run(o, 300)) ASSERT_LE(std::fabs(y), 1.0f) << note << " mode " << mode;
        }
    }
}

// Average of the ideal waveform over [p - f, p], wrapping through 0, in double precision.
double idealAverage(int mode, double p, double f, double w, double g) {
    auto integral = [&](double q) {  // integral of the ideal shape from 0 to q, q in [0, 1]
        if (mode == 2) return q < w ? g * q : g * w - g * (q - w);
        // morph: -g at 0 rising to +g at w, falling to -g at 1
        if (q < w) return -g * q + g * q * q / w;
        const double atW = -g * w + g * w;  // 0
        const double d = q - w;
        return atW + g * d - g * d * d / (1.0 - w);
    };
    double sum = p - f >= 0.0 ? integral(p) - integral(p - f)
                              : integral(p) + integral(1.0) - integral(p - f + 1.0);
    return sum / f;
}

TEST_F(OscillatorTest, BandLimitedModesAverageTheIdealWaveformAndStayWithinLevel) {
    struct Case {
        int mode;
        float colour, note, gain;
    };
    const Case cases[] = {
        {1, 64, 69, 128}, {1, 20, 93, 100}, {1, 110, 45, 64}, {1, 127, 105, 128}, {1, 1, 81, 128},
        {2, 64, 69, 128}, {2, 16, 93, 100}, {2, 100, 57, 90}, {2, 127, 105, 128}, {2, 3, 117, 128},
    };
    for (const Case& c : cases) {
        OscParams p;
        p.mode = static_cast<float>(c.mode);
        p.colour = c.colour;
        p.gain = c.gain;
        Oscillator o = make(p, c.note);
        const float g = o.level;
        const double f = fraction23(o.increment);
        const double w = fraction23(o.width);
        const uint32_t startPhase = 0x12345678u;
        o.phase = startPhase;
        const std::vector<float> s = run(o, 4000, 0.0f, 97);
        uint32_t phase = startPhase;
        double worst = 0.0, peak = 0.0;
        for (float y : s) {
            const double ref = idealAverage(c.mode, fraction23(phase), f, w, g);
            worst = std::max(worst, std::fabs(y - ref));
            peak = std::max(peak, static_cast<double>(std::fabs(y)));
            phase += o.increment;
        }
        EXPECT_LT(worst, 2e-4 * g) << "mode " << c.mode << " colour " << c.colour;
        EXPECT_LE(peak, g * (1.0 + 1e-5)) << "mode " << c.mode << " colour " << c.colour;
        EXPECT_EQ(o.phase, phase);
    }
}

TEST_F(OscillatorTest, ColourSixtyFourIsSymmetric) {
    // A slow tone so that a cycle spans many samples.
    OscParams p;
    p.colour = 64;
    p.gain = 128;
    for (int mode : {1, 2}) {
        p.mode = static_cast<float>(mode);
        Oscillator o = make(p, 33.0f);
        const int period = static_cast<int>(4294967296.0 / o.increment);
        const std::vector<float> s = run(o, 20 * period);
        double mean = 0.0;
        int rising = 0, falling = 0, high = 0, low = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            mean += s[i];
            if (i > 0) (s[i] > s[i - 1] ? rising : falling) += s[i] != s[i - 1];
            high += s[i] == 1.0f;
            low += s[i] == -1.0f;
        }
        mean /= s.size();
        EXPECT_NEAR(mean, 0.0, 2e-3) << "mode " << mode;
        const float top = *std::max_element(s.begin(), s.end());
        const float bottom = *std::min_element(s.begin(), s.end());
        EXPECT_NEAR(top, 1.0f, 0.02f);
        EXPECT_NEAR(bottom, -1.0f, 0.02f);
        if (mode == 1) {
            EXPECT_NEAR(rising, falling, 2 * 20 + 2);  // triangle: as long up as down
        } else {
            EXPECT_NEAR(high, low, 2 * 20 + 2);  // square: as long high as low
            EXPECT_GT(high + low, static_cast<int>(s.size()) * 9 / 10);
        }
    }
}

TEST_F(OscillatorTest, ColourZeroAndOneTwentyEight) {
    for (float colour : {0.0f, 128.0f}) {
        OscParams p;
        p.colour = colour;
        p.gain = 96;
        p.mode = 1;
        Oscillator saw = make(p, 57.0f);
        EXPECT_EQ(saw.width, 0u);
        const std::vector<float> s = run(saw, 8000);
        int upward = 0;
        for (size_t i = 1; i < s.size(); ++i) upward += s[i] > s[i - 1];
        const int cycles = static_cast<int>(8000.0 * saw.increment / 4294967296.0);
        // The jump back up is spread over the two samples around it.
        EXPECT_LE(upward, 2 * cycles + 2) << "falling saw: one jump up per cycle";
        EXPECT_GE(upward, cycles);

        p.mode = 2;
        Oscillator pulse = make(p, 57.0f);
        for (float y : run(pulse, 1000)) ASSERT_EQ(y, -0.75f) << "colour " << colour;
    }
}

TEST_F(OscillatorTest, CornerBelowOneFractionStepIsTheFallingSaw) {
    // A modulated colour just above 0 gives a width below 512: its 23-bit W is 0, the rising
    // segment is shorter than the phase resolution and must not divide by W. The morph then
    // plays exactly the falling saw of colour 0, including the samples that wrap through 0.
    OscParams p;
    p.mode = 1;
    for (float colour : {1e-6f, 1.4e-5f}) {
        p.colour = colour;
        Oscillator thin = make(p, 62.0f);
        ASSERT_GT(thin.width, 0u) << colour;
        ASSERT_LT(thin.width, 512u) << colour;
        for (uint32_t start : {0u, 100u, 0u - thin.increment + 1u}) {
            p.colour = 0;
            Oscillator ref = make(p, 62.0f);
            ref.phase = start;
            thin.phase = start;
            const std::vector<float> expected = run(ref, 700);
            const std::vector<float> got = run(thin, 700);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << "colour " << colour << " start " << start;
        }
    }
}

TEST_F(OscillatorTest, VerySlowIncrementsGiveThePlainWaveform) {
    // Increments below 512 have a 23-bit f of 0: no division, the ideal value at the phase.
    for (int mode : {1, 2}) {
        OscParams p;
        p.mode = static_cast<float>(mode);
        p.colour = 40;
        Oscillator o = make(p, -120.0f);
        ASSERT_LT(o.increment, 512u);
        ASSERT_GT(o.increment, 0u);
        const double w = fraction23(o.width);
        for (uint32_t start : {0u, o.width - 100, o.width + 5, 0xFFFFFF00u}) {
            o.phase = start;
            const std::vector<float> s = run(o, 300);
            uint32_t phase = start;
            for (float y : s) {
                ASSERT_TRUE(std::isfinite(y));
                const double q = fraction23(phase);
                const bool lowSegment = phase < o.width;
                double ideal;
                if (mode == 2) {
                    ideal = lowSegment ? 1.0 : -1.0;
                } else {
                    ideal = lowSegment ? -1.0 + 2.0 * q / w : 1.0 - 2.0 * (q - w) / (1.0 - w);
                }
                EXPECT_NEAR(y, ideal, 1e-5) << "mode " << mode << " start " << start;
                phase += o.increment;
            }
        }
    }
}

TEST_F(OscillatorTest, SineModesFollowTheSine) {
    OscParams p;
    p.gain = 100;
    p.mode = 3;
    Oscillator sine = make(p, 74.0f);
    sine.phase = 0x9000000u;
    p.mode = 5;
    Oscillator pm = make(p, 74.0f);
    pm.phase = 0x9000000u;
    const float g = sine.level;
    uint32_t phase = sine.phase;
    const std::vector<float> a = run(sine, 3000);
    const std::vector<float> b = run(pm, 3000);  // zeros as modulator
    for (size_t i = 0; i < a.size(); ++i) {
        const double ref = g * std::sin(kTwoPi * fraction23(phase));
        ASSERT_NEAR(a[i], ref, 2e-5) << i;
        ASSERT_NEAR(b[i], ref, 2e-5) << i;
        phase += sine.increment;
    }
}

TEST_F(OscillatorTest, PhaseModulationByAnyBufferValueStaysASine) {
    // The modulator shifts the angle by 2 m cycles; whole cycles (m = 0.5, -1) change nothing.
    const float modulators[] = {-1.0f, -0.37f, 0.25f, 0.5f, 3.7f, -12.125f};
    for (float m : modulators) {
        OscParams p;
        p.mode = 5;
        p.gain = 128;
        Oscillator o = make(p, 69.0f);
        o.phase = 0x2468ACE0u;
        uint32_t phase = o.phase;
        const std::vector<float> s = run(o, 500, m);
        for (float y : s) {
            ASSERT_LE(std::fabs(y), 1.0f);
            const double ref = std::sin(kTwoPi * (fraction23(phase) + 2.0 * m));
            ASSERT_NEAR(y, ref, 1e-4) << "m " << m;
            phase += o.increment;
        }
    }
}

TEST_F(OscillatorTest, ApproxSinOverManyTurns) {
    for (int i = -2000; i <= 2000; ++i) {
        const float a = i * 0.0137f;
        ASSERT_NEAR(approxSin(a), std::sin(static_cast<double>(a)), 1e-4) << a;
    }
    EXPECT_EQ(approxSin(0.0f), 0.0f);
}

TEST_F(OscillatorTest, RingAndSilentModes) {
    // Ring mode multiplies: on a cleared buffer every mode contributes silence.
    for (int mode = 1; mode <= 7; ++mode) {
        OscParams p;
        p.mode = static_cast<float>(mode);
        p.ring = 1;
        Oscillator o = make(p, 69.0f);
        for (float y : run(o, 300)) ASSERT_EQ(y, 0.0f) << "mode " << mode;
    }
    // Mode 0 leaves what earlier oscillators wrote, ring or not, and keeps its phase.
    for (float ring : {0.0f, 1.0f}) {
        OscParams p;
        p.ring = ring;
        Oscillator o = make(p, 69.0f);
        for (float y : run(o, 300, 0.3f)) ASSERT_EQ(y, 0.3f);
        EXPECT_EQ(o.phase, 0u);
    }
    // Ring multiplies the earlier oscillators' signal by this one's.
    OscParams p;
    p.mode = 3;
    Oscillator plain = make(p, 69.0f);
    p.ring = 1;
    Oscillator ringed = make(p, 69.0f);
    const std::vector<float> y = run(plain, 300);
    const std::vector<float> r = run(ringed, 300, 0.5f);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(r[i], 0.5f * y[i]);
}

TEST_F(OscillatorTest, AddingModesSumIntoTheBuffer) {
    for (int mode : {1, 2, 3, 4}) {
        OscParams p;
        p.mode = static_cast<float>(mode);
        Oscillator a = make(p, 64.0f), b = make(p, 64.0f);
        const std::vector<float> alone = run(a, 400);
        const std::vector<float> onTop = run(b, 400, 0.25f);
        for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(onTop[i], 0.25f + alone[i]);
    }
}

TEST_F(OscillatorTest, BlockSizeDoesNotChangeTheOutput) {
    for (int mode : {1, 2, 3, 4, 5}) {
        OscParams p;
        p.mode = static_cast<float>(mode);
        p.colour = 37;
        Oscillator whole = make(p, 88.0f);
        const std::vector<float> ref = run(whole, 2000, 0.0f, 2000);
        for (int block : {1, 7, 128, 280}) {
            Oscillator cut = make(p, 88.0f);
            EXPECT_EQ(run(cut, 2000, 0.0f, block), ref) << "mode " << mode << " block " << block;
        }
    }
}

// The lane widths the CPU runs: one sample at a time (2), four, and eight with AVX2.
std::vector<int> laneWidths() {
    std::vector<int> widths = {2, 4};
    if (simd::supportedLaneWidth() >= 8) widths.push_back(8);
    return widths;
}

// Blocks render eight or four samples at a time, the last few one by one; every lane width must
// give the bits of one sample at a time for every mode, combination, increment (below 512,
// ordinary, half a cycle and beyond), width (0, below 512, up to the whole cycle) and starting
// phase, including chunks that wrap through 0 or cross the width.
TEST_F(OscillatorTest, FourAtATimeMatchesOneByOne) {
    struct Case {
        uint32_t increment, width, phase;
    };
    const Case cases[] = {
        {0u, 0x40000000u, 0x3FFFFF00u},           // frozen phase
        {300u, 0x66666666u, 0x66666000u},         // below 512: no averaging, crossing the width
        {511u, 100u, 0xFFFFF000u},                // corner below 512, wrapping
        {512u, 0x80000000u, 0x7FFFF000u},         // smallest averaged increment
        {12740060u, 0x4CCCCCCCu, 0u},             // middle C
        {12740060u, 0u, 0xFF000000u},             // colour 0
        {12740060u, 0xFFFFFE00u, 0xFFFFF000u},    // width just below the whole cycle
        {0x20000000u, 0x30000000u, 0x10000000u},  // four samples per chunk span the cycle
        {0x40000001u, 0x55555555u, 0x12345678u},  // chunk longer than the cycle
        {0x80000000u, 0x80000000u, 0x7FFFFFFFu},  // half a cycle per sample
        {0xC0000000u, 0x20000000u, 0x9u},         // beyond half a cycle (modulated)
        {0xFFFFFFFFu, 0xAAAAAAAAu, 0x1u},
        {12740060u, 0x4CCCCCCCu, 0u - 3u * 12740060u},           // a chunk ends exactly at 0
        {12740060u, 0x4CCCCCCCu, 0x4CCCCCCCu - 3u * 12740060u},  // ... exactly at the width
        {12740060u, 0x4CCCCCCCu, 0x4CCCCCCCu + 12740060u},       // one starts at the width
    };
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_real_distribution<float> fill(-1.0f, 1.0f);
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (int k = 0; k < 400; ++k) {
        const uint32_t scale = any(rng) >> (any(rng) % 32);  // increments of every magnitude
        Case c{scale, any(rng) >> (any(rng) % 3 == 0 ? any(rng) % 32 : 0), any(rng)};
        // Every other case puts one sample of the first chunk exactly on the width or on 0.
        const uint32_t ahead = (k % 4) * c.increment;
        if (k % 2 == 1) c.phase = (k % 8 < 4 ? c.width : 0u) - ahead;
        all.push_back(c);
    }
    std::vector<float> aux(2 * 280);  // stereo bus, read from the block's first frame
    for (float& x : aux) x = fill(rng);
    for (int laneWidth : laneWidths()) {
        for (int mode = 0; mode < 8; ++mode) {
            for (int ring = 0; ring < 2; ++ring) {
                for (const Case& c : all) {
                    OscParams p;
                    p.mode = static_cast<float>(mode);
                    p.ring = static_cast<float>(ring);
                    p.gain = 100;
                    Oscillator whole = make(p, 60.0f);
                    whole.increment = c.increment;
                    whole.width = c.width;
                    whole.phase = c.phase;
                    Oscillator single = whole;
                    std::vector<float> a(280), b(280);
                    for (float& x : a) x = fill(rng);
                    b = a;
                    for (int at = 0; at < 280;) {  // 1, 3, 2, 0-sample blocks and 4..280 at once
                        const int n = std::min(static_cast<int>(any(rng) % 70), 280 - at);
                        whole.render(a.data() + at, n, aux.data() + 2 * at, aux.data() + 2 * at,
                                     laneWidth);
                        at += n;
                    }
                    for (int at = 0; at < 280;) {
                        const int n = std::min(1 + static_cast<int>(any(rng) % 3), 280 - at);
                        single.render(b.data() + at, n, aux.data() + 2 * at, aux.data() + 2 * at,
                                      2);
                        at += n;
                    }
                    SCOPED_TRACE(testing::Message()
                                 << "lanes " << laneWidth << " mode " << mode << " ring " << ring
                                 << " increment " << c.increment << " width " << c.width
                                 << " phase " << c.phase);
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * a.size()));
                    ASSERT_EQ(0, std::memcmp(&whole, &single, sizeof(Oscillator)));
                }
            }
        }
    }
}

// The plain runs' morph and the sine, computed from the phase's integer bits, give the bits of
// their formulas as written: g + factor (2 (phase - w) - f) with the 23-bit fractions, and
// g sinePoly(pi t - pi/2), for phases, widths and increments of every magnitude and levels
// and factors from the smallest to the largest, one lane and four.
TEST_F(OscillatorTest, IntegerFormsGiveTheFormulasBits) {
    using namespace oscillator_kernels;
    std::mt19937 rng(29);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float factors[] = {1e-30f, -2.5f, 0.0078125f, 3e5f, -1e30f, 0.0f, -0.0f};
    for (int k = 0; k < 20000; ++k) {
        OscillatorBlock c{};
        c.increment = any(rng) >> (any(rng) % 32);
        c.width = any(rng) >> (any(rng) % 4 == 0 ? any(rng) % 32 : 0);
        c.g = k % 3 == 0 ? unit(rng) : unit(rng) * 1e-20f;
        c.f = phaseFraction(c.increment);
        c.w = phaseFraction(c.width);
        c.averaged = c.f > 0.0f;
        const float factor = k % 2 ? factors[k / 2 % 7] : (unit(rng) - 0.5f) * 100.0f;
        alignas(16) uint32_t phases[4];
        for (uint32_t& x : phases) x = k % 5 == 0 ? c.width + any(rng) % 3 - 1 : any(rng);
        alignas(16) float four[4], sineFour[4];
        const BlockLanes<simd::F32x4> lanes(c);
        simd::U32x4 u;
        std::memcpy(&u, phases, sizeof u);
        morphPlain<simd::F32x4>(u, lanes, simd::splat<simd::F32x4>(factor)).store(four);
        sineAt<simd::F32x4>(u, lanes).store(sineFour);
        const BlockLanes<float> one(c);
        for (int j = 0; j < 4; ++j) {
            const float e = phaseFraction(phases[j]) - c.w;
            const float want = c.g + factor * (2.0f * e - c.f);
            uint32_t q = phases[j] + 0x40000000u;
            if (q >> 31) q = ~q;
            const float t = static_cast<float>(static_cast<int32_t>(q >> 8)) * kFraction23;
            const float sine = c.g * sinePoly(kSinPi * t - kSinHalfPi);
            const float got = morphPlain<float>(phases[j], one, factor);
            const float gotSine = sineAt<float>(phases[j], one);
            SCOPED_TRACE(testing::Message()
                         << "phase " << phases[j] << " width " << c.width << " increment "
                         << c.increment << " g " << c.g << " factor " << factor);
            ASSERT_EQ(0, std::memcmp(&got, &want, sizeof want));
            ASSERT_EQ(0, std::memcmp(&four[j], &want, sizeof want));
            ASSERT_EQ(0, std::memcmp(&gotSine, &sine, sizeof sine));
            ASSERT_EQ(0, std::memcmp(&sineFour[j], &sine, sizeof sine));
        }
    }
}

// Every block size from 1 to 280 in one call at every lane width, against the same samples one
// at a time: the chunks, the runs between edges and the last few samples meet at every offset.
TEST_F(OscillatorTest, EveryBlockSizeAtEveryLaneWidth) {
    struct Case {
        uint32_t increment, width, phase;
    };
    const Case cases[] = {
        {12740060u, 0x4CCCCCCCu, 0xFFF00000u},    // middle C, from just before 0
        {0x0A000000u, 0x2AAAAAAAu, 0x29000000u},  // a cycle every 25.6 samples
        {0x1F000000u, 0xE0000000u, 0u},           // about two chunks of eight per cycle
        {0x50000000u, 0x60000000u, 0x5FFFFFFFu},  // more than one edge per chunk
        {700u, 0x7FFFFE00u, 0x7FFFF000u},         // barely averaged
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> fill(-1.0f, 1.0f);
    std::vector<float> aux(2 * 280);
    for (float& x : aux) x = fill(rng);
    std::vector<float> start(280);
    for (float& x : start) x = fill(rng);
    for (int laneWidth : laneWidths()) {
        for (int mode = 1; mode < 8; ++mode) {
            for (int ring = 0; ring < 2; ++ring) {
                for (const Case& c : cases) {
                    OscParams p;
                    p.mode = static_cast<float>(mode);
                    p.ring = static_cast<float>(ring);
                    p.colour = 30;
                    Oscillator first = make(p, 60.0f);
                    first.increment = c.increment;
                    first.width = c.width;
                    first.phase = c.phase;
                    // The reference: all 280 samples one at a time, then each size's prefix.
                    Oscillator reference = first;
                    std::vector<float> ref = start;
                    for (int i = 0; i < 280; ++i)
                        reference.render(ref.data() + i, 1, aux.data() + 2 * i, aux.data() + 2 * i,
                                         2);
                    for (int n = 1; n <= 280; ++n) {
                        Oscillator o = first;
                        std::vector<float> out = start;
                        o.render(out.data(), n, aux.data(), aux.data(), laneWidth);
                        SCOPED_TRACE(testing::Message()
                                     << "lanes " << laneWidth << " mode " << mode << " ring "
                                     << ring << " increment " << c.increment << " n " << n);
                        ASSERT_EQ(0, std::memcmp(out.data(), ref.data(), sizeof(float) * n));
                        if (n == 280) {
                            ASSERT_EQ(0, std::memcmp(&o, &reference, sizeof o));
                        }
                    }
                }
            }
        }
    }
}

// Voices' oscillator stacks rendered together, their noise generators side by side in lanes,
// give each buffer what its own oscillators one after the other give: noise first, between
// or last in a stack, ring or not, several noise generators in one stack, and more of them
// than one pass of lanes takes.
TEST_F(OscillatorTest, GroupedStacksMatchOneByOne) {
    constexpr int kPerBuffer = 3;
    constexpr int kBuffers = 11;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> fill(-1.0f, 1.0f);
    std::vector<float> aux1(2 * 280), aux2(2 * 280);
    for (float& x : aux1) x = fill(rng);
    for (float& x : aux2) x = fill(rng);
    // Stack layouts by mode (4 is noise); each row is one buffer's three oscillators.
    const int layouts[kBuffers][kPerBuffer] = {{4, 0, 0}, {1, 4, 3}, {4, 4, 5}, {2, 3, 4},
                                               {4, 1, 1}, {6, 4, 7}, {4, 4, 4}, {5, 4, 0},
                                               {1, 2, 3}, {4, 2, 4}, {4, 5, 1}};
    for (int laneWidth : laneWidths()) {
        for (int count : {1, 2, 3, 5, kBuffers}) {
            for (int n : {1, 3, 4, 17, 128, 280}) {
                std::vector<Oscillator> grouped(kBuffers * kPerBuffer);
                for (int j = 0; j < kBuffers; ++j) {
                    for (int k = 0; k < kPerBuffer; ++k) {
                        OscParams p;
                        p.mode = static_cast<float>(layouts[j][k]);
                        p.ring = static_cast<float>((j + k) % 3 == 1);
                        p.colour = static_cast<float>(10 + 9 * j + 3 * k);
                        p.coarse = static_cast<float>(52 + 2 * j);
                        p.gain = static_cast<float>(60 + 5 * k);
                        grouped[j * kPerBuffer + k] = make(p, 50.0f + 3 * j, k);
                    }
                }
                std::vector<Oscillator> single = grouped;
                std::vector<std::vector<float>> a(kBuffers, std::vector<float>(280));
                for (auto& b : a)
                    for (float& x : b) x = fill(rng);
                std::vector<std::vector<float>> b = a;
                Oscillator* pointers[kBuffers * kPerBuffer];
                float* buffers[kBuffers];
                for (int j = 0; j < kBuffers; ++j) {
                    for (int k = 0; k < kPerBuffer; ++k)
                        pointers[j * kPerBuffer + k] = &grouped[j * kPerBuffer + k];
                    buffers[j] = a[j].data();
                }
                // Two blocks, so the noise states carry over.
                for (int block = 0; block < 2; ++block) {
                    Oscillator::renderGroup(pointers, kPerBuffer, buffers, count, n, aux1.data(),
                                            aux2.data(), laneWidth);
                    for (int j = 0; j < count; ++j)
                        for (int k = 0; k < kPerBuffer; ++k)
                            single[j * kPerBuffer + k].render(b[j].data(), n, aux1.data(),
                                                              aux2.data(), 2);
                }
                SCOPED_TRACE(testing::Message()
                             << "lanes " << laneWidth << " buffers " << count << " n " << n);
                for (int j = 0; j < kBuffers; ++j) {
                    ASSERT_EQ(0, std::memcmp(a[j].data(), b[j].data(), sizeof(float) * 280)) << j;
                }
                ASSERT_EQ(0, std::memcmp(grouped.data(), single.data(),
                                         sizeof(Oscillator) * grouped.size()));
            }
        }
    }
}

// The phase-modulated sine four samples at a time reduces any modulating value as the one-sample
// code does: zeros of either sign, values whose angle reaches 2^23 turns and beyond, infinities.
TEST_F(OscillatorTest, PhaseModulationFourAtATimeMatchesOneByOneForAnyBuffer) {
    const float special[] = {0.0f,       -0.0f,      0.5f,        -0.5f,      -1.0f,  1e-30f,
                             4194303.5f, 4194304.0f, -4194304.5f, 8388608.0f, 3.0e9f, -7.5e12f,
                             1e38f,      INFINITY,   -INFINITY,   NAN};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> exponent(-20.0f, 30.0f);
    for (int ring = 0; ring < 2; ++ring) {
        OscParams p;
        p.mode = 5;
        p.ring = static_cast<float>(ring);
        p.gain = 100;
        Oscillator whole = make(p, 60.0f);
        whole.increment = 0x12345u * 77u;
        Oscillator single = whole;
        std::vector<float> a(280);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = i < std::size(special) ? special[i]
                                          : (i % 2 ? -1.0f : 1.0f) * std::exp2(exponent(rng));
        std::vector<float> b = a;
        whole.render(a.data(), 280, nullptr, nullptr);
        for (int at = 0; at < 280; at += 2) single.render(b.data() + at, 2, nullptr, nullptr);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * a.size())) << ring;
    }
}

TEST_F(OscillatorTest, NoiseRepeatsAfterResetAndTheSeedsDiffer) {
    std::array<std::vector<float>, 3> first;
    for (int index = 0; index < 3; ++index) {
        OscParams p;
        p.mode = 4;
        p.colour = 30;
        Oscillator o = make(p, 60.0f, index);
        first[index] = run(o, 1000);
        o.reset(index);
        EXPECT_EQ(run(o, 1000), first[index]) << "index " << index;
        // The note does not reach the noise.
        Oscillator other = make(p, 100.0f, index);
        EXPECT_EQ(run(other, 1000), first[index]);
    }
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
    EXPECT_NE(first[0], first[2]);
}

// Correlation of successive samples: near 0 for white noise, near 1 for a narrow low band.
double lagOneCorrelation(const std::vector<float>& s) {
    double c0 = 0, c1 = 0, mean = 0;
    for (float v : s) mean += v;
    mean /= s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        c0 += (s[i] - mean) * (s[i] - mean);
        if (i) c1 += (s[i] - mean) * (s[i - 1] - mean);
    }
    return c1 / c0;
}

TEST_F(OscillatorTest, NoiseColourNarrowsTheBand) {
    OscParams p;
    p.mode = 4;
    p.colour = 0;
    Oscillator white = make(p, 60.0f);
    EXPECT_EQ(white.noiseDamp, 1.0f);
    EXPECT_EQ(white.noiseFreq, 1.0f / 32.0f);
    const std::vector<float> w = run(white, 44100);
    double mean = 0.0;
    for (float v : w) mean += v;
    EXPECT_NEAR(mean / w.size(), 0.0, 0.02);
    EXPECT_LT(std::fabs(lagOneCorrelation(w)), 0.2);

    p.colour = 124;
    Oscillator band = make(p, 60.0f);
    const std::vector<float> b = run(band, 44100);
    // A resonance at f = 1/32 (about 220 Hz at 44100 Hz): successive samples nearly equal and
    // the strongest frequency close to that.
    EXPECT_GT(lagOneCorrelation(b), 0.95);
    double strongest = 0.0, strongestPower = 0.0;
    for (double hz = 100.0; hz <= 1000.0; hz += 5.0) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < b.size(); ++i) {
            re += b[i] * std::cos(kTwoPi * hz * i / 44100.0);
            im += b[i] * std::sin(kTwoPi * hz * i / 44100.0);
        }
        if (re * re + im * im > strongestPower) {
            strongestPower = re * re + im * im;
            strongest = hz;
        }
    }
    EXPECT_NEAR(strongest, 44100.0 / 32.0 / kTwoPi, 25.0);
}

TEST_F(OscillatorTest, BusInputsReplaceOrMultiply) {
    std::vector<float> aux1(2 * 280), aux2(2 * 280);
    for (int i = 0; i < 280; ++i) {
        aux1[2 * i] = 0.01f * i;
        aux1[2 * i + 1] = -0.5f;
        aux2[2 * i] = 0.25f;
        aux2[2 * i + 1] = 0.002f * i;
    }
    for (int mode : {6, 7}) {
        for (float ring : {0.0f, 1.0f}) {
            OscParams p;
            p.mode = static_cast<float>(mode);
            p.ring = ring;
            p.gain = 64;
            Oscillator o = make(p, 60.0f);
            std::vector<float> buffer(280, 2.0f);
            o.render(buffer.data(), 280, aux1.data(), aux2.data());
            const std::vector<float>& bus = mode == 6 ? aux1 : aux2;
            for (int i = 0; i < 280; ++i) {
                const float y = 0.5f * 0.6f * (bus[2 * i] + bus[2 * i + 1]);
                ASSERT_EQ(buffer[i], ring ? 2.0f * y : y) << "mode " << mode << " i " << i;
            }
            EXPECT_EQ(o.phase, 0u);
        }
    }
}

}  // namespace
}  // namespace vantorelle
