// The lane kernels against the one-channel code they must equal bit for bit: every lane width
// the CPU runs (scalar pairs, SSE, AVX2), every group size and block sizes from 1 to 280.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synth/SynthEngine.h"
#include "synth/core/Block.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Channel.h"
#include "synth/simd/LaneWidth.h"
#include "synth/units/DcBlocker.h"
#include "synth/voice/ApproxSin.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

const RateConstants rates = RateConstants::forRate(44100);

std::vector<int> widths() {
    std::vector<int> w = {2, 4};
    if (simd::supportedLaneWidth() >= 8) w.push_back(8);
    return w;
}

// The four-lane floor (the sine's range reduction) against the one-value form, bit for bit, in
// every class of input: signed zeros, the negatives above -1, halves, the edges of 2^23 where
// every float is an integer, infinities, quiet NaN, denormals and a sweep.
TEST(Lanes, FloorEqualsTheOneValueFormForEveryKindOfInput) {
    const float kQuietNaN = std::nanf("");
    std::vector<float> in = {0.0f,        -0.0f,       0.5f,           -0.5f,         1.0f,
                             -1.0f,       1.5f,        -1.5f,          2.5f,          -2.5f,
                             -1e-45f,     1e-45f,      -1e-40f,        0.99999994f,   -0.99999994f,
                             8388607.5f,  -8388607.5f, 8388608.0f,     -8388608.0f,   8388609.0f,
                             -8388609.0f, 16777218.0f, -3.4028235e38f, 3.4028235e38f, INFINITY,
                             -INFINITY,   kQuietNaN,   -kQuietNaN};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-1e7f, 1e7f);
    for (int k = 0; k < 4000; ++k) in.push_back(spread(random) / static_cast<float>(1 + k % 97));
    while (in.size() % 4 != 0) in.push_back(0.25f);
    for (size_t i = 0; i < in.size(); i += 4) {
        float out[4];
        floorExact(simd::F32x4::load(in.data() + i)).store(out);
        for (int j = 0; j < 4; ++j) {
            const float want = floorExact(in[i + j]);
            uint32_t a, b;
            std::memcpy(&a, &out[j], sizeof a);
            std::memcpy(&b, &want, sizeof b);
            ASSERT_EQ(a, b) << in[i + j];
        }
    }
}

// greaterOr per lane is x > y ? x : y and lessOr x < y ? x : y with every bit kept: y where the
// two compare equal (zeros of either sign), where either is NaN, and the larger (smaller) of two
// ordinary values.
TEST(Lanes, GreaterOrAndLessOrKeepTheComparisonsPick) {
    const float nan = std::nanf(""), negativeNan = -std::nanf("1");
    const float values[] = {0.0f,     -0.0f,     1.0f, -1.0f,       1e-45f, -1e-45f,
                            INFINITY, -INFINITY, nan,  negativeNan, 3.5f,   0x1p-126f};
    constexpr int n = sizeof values / sizeof values[0];
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; b += 4) {
            float x[4], y[4], greater[4], less[4];
            for (int j = 0; j < 4; ++j) {
                x[j] = values[a];
                y[j] = values[(b + j) % n];
            }
            const simd::F32x4 xs = simd::F32x4::load(x), ys = simd::F32x4::load(y);
            greaterOr(xs, ys).store(greater);
            simd::lessOr(xs, ys).store(less);
            for (int j = 0; j < 4; ++j) {
                const float want = x[j] > y[j] ? x[j] : y[j];
                ASSERT_EQ(0, std::memcmp(&greater[j], &want, sizeof want)) << x[j] << ", " << y[j];
                const simd::F32x2 pair =
                    greaterOr(simd::F32x2{x[j], x[j]}, simd::F32x2{y[j], y[j]});
                ASSERT_EQ(0, std::memcmp(&pair.l, &want, sizeof want)) << x[j] << ", " << y[j];
                const float wantLess = x[j] < y[j] ? x[j] : y[j];
                const float one = simd::lessOr(x[j], y[j]);
                ASSERT_EQ(0, std::memcmp(&less[j], &wantLess, sizeof wantLess))
                    << x[j] << ", " << y[j];
                ASSERT_EQ(0, std::memcmp(&one, &wantLess, sizeof wantLess)) << x[j] << ", " << y[j];
            }
        }
    }
}

TEST(Lanes, DcBlockerGroupsEqualOneChannelAtATime) {
    FpuGuard guard;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int blocks[] = {1, 2, 3, 7, 64, 128, 129, 255, 280};
    for (int width : widths()) {
        for (int count : {1, 2, 3, 5, 8, 9, 16}) {
            std::vector<DcBlocker> grouped(count), single(count);
            std::vector<std::vector<float>> a(count), b(count);
            for (int k = 0; k < count; ++k) {
                // Different histories per channel, so a lane mixed up with another shows.
                grouped[k] = single[k] = {0.1f * k, -0.2f * k, 0.3f, 0.01f * k};
            }
            for (int n : blocks) {
                std::vector<DcBlocker*> pb(count);
                std::vector<float*> buffers(count);
                for (int k = 0; k < count; ++k) {
                    a[k].resize(2 * n);
                    for (float& x : a[k]) x = dist(rng) + 0.25f * k;
                    if (k == 0 && n > 4) a[k][3] = 1e-30f;  // tiny values flush the same way
                    b[k] = a[k];
                    pb[k] = &grouped[k];
                    buffers[k] = a[k].data();
                    single[k].process(b[k].data(), b[k].data(), n, rates);
                }
                DcBlocker::processGroup(pb.data(), buffers.data(), count, n, rates, width);
                for (int k = 0; k < count; ++k) {
                    ASSERT_EQ(0, std::memcmp(a[k].data(), b[k].data(), sizeof(float) * 2 * n))
                        << "width " << width << ", " << count << " channels, block " << n;
                    ASSERT_EQ(0, std::memcmp(&grouped[k], &single[k], sizeof(DcBlocker)));
                }
            }
        }
    }
}

// Strip settings for channel k of a group: every compressor detector (and off), look-ahead,
// shelf on and off, no distortion or a saturator or a filter, both stage orders, the modulated
// delay on and off, so that some strips run fused in lanes and others stage by stage.
std::array<float, kChannelParamCount> stripParams(int k) {
    std::array<float, kChannelParamCount> p{};
    p[kChannelVolume] = 100;
    p[kChannelFxOrder] = static_cast<float>(k / 3 % 2);
    p[kChannelBassBoost] = k % 4 == 1 ? 0.0f : 10.0f + 7.0f * static_cast<float>(k);
    const float distModes[] = {0, 0, 1, 0, 5, 0, 0, 2, 13};
    p[kChannelDistortion + kDistMode] = distModes[k % 9];
    p[kChannelDistortion + kDistGain] = 50;
    p[kChannelDistortion + kDistParamA] = 90;
    p[kChannelDistortion + kDistParamB] = 30;
    p[kChannelModDelay + kModDelayMix] = k % 5 == 2 || k % 7 == 3 || k % 7 == 6 ? 80.0f : 64.0f;
    p[kChannelModDelay + kModDelayFeedback] = 70;
    p[kChannelModDelay + kModDelayTimeL] = 3;
    p[kChannelModDelay + kModDelayTimeR] = 4;
    p[kChannelModDelay + kModDelayRate] = 60;
    p[kChannelModDelay + kModDelayDepth] = 9;
    p[kChannelModDelay + kModDelayPhase] = 50;
    const float modes[] = {1, 0, 1, 2, 1, 0, 2};  // peak, off, peak, RMS, ...
    p[kChannelCompressor + kCompMode] = modes[k % 7];
    p[kChannelCompressor + kCompStereo] = static_cast<float>(k / 2 % 2);
    p[kChannelCompressor + kCompLookahead] = static_cast<float>(k % 3);
    p[kChannelCompressor + kCompThreshold] = 70.0f + 3.0f * static_cast<float>(k);
    p[kChannelCompressor + kCompRatio] = 100;
    p[kChannelCompressor + kCompAttack] = static_cast<float>(10 * (k % 3));
    p[kChannelCompressor + kCompRelease] = 60;
    p[kChannelCompressor + kCompOutGain] = 70;
    return p;
}

// The strip after the aux returns as documented, one unit over the whole block after the other.
void stripUnitByUnit(Channel& ch, float* buffer, int n, float* levels) {
    ch.inputDc.process(buffer, buffer, n, rates);
    ch.compressor.render(buffer, n, levels);
    if (ch.bassShelf.enable != 0) ch.bassShelf.process(buffer, n);
    if (ch.stageOrder == 0) {
        ch.distortion.renderStereo(buffer, buffer, n);
        ch.postDistortionDc.process(buffer, buffer, n, rates);
        ch.delay.renderChannel(buffer, n);
    } else {
        ch.delay.renderChannel(buffer, n);
        ch.distortion.renderStereo(buffer, buffer, n);
        ch.postDistortionDc.process(buffer, buffer, n, rates);
    }
}

// Everything of a strip that processing moves, for comparing two copies: the records of its
// stages and the contents of its delay lines (the copies' lines are their own).
void expectSameStrip(const Channel& a, const Channel& b, const std::vector<float>& linesA,
                     const std::vector<float>& linesB, const std::string& where) {
    EXPECT_EQ(0, std::memcmp(&a.inputDc, &b.inputDc, sizeof(DcBlocker))) << where;
    EXPECT_EQ(0, std::memcmp(&a.postDistortionDc, &b.postDistortionDc, sizeof(DcBlocker))) << where;
    EXPECT_EQ(0, std::memcmp(&a.bassShelf, &b.bassShelf, sizeof(BassShelf))) << where;
    EXPECT_EQ(0, std::memcmp(&a.compressor, &b.compressor, sizeof(Compressor))) << where;
    EXPECT_EQ(0, std::memcmp(&a.distortion, &b.distortion, sizeof(Distortion))) << where;
    EXPECT_EQ(a.delay.writePos, b.delay.writePos) << where;
    EXPECT_EQ(a.delay.phase, b.delay.phase) << where;
    EXPECT_TRUE(linesA == linesB) << where;
}

// The strips of a group (fused in lanes where they fit, stage by stage where not) and a lone
// strip (Channel::process: in lanes, or stage by stage with the input DC blocker inside the
// compressor's pass) against each strip unit by unit on its own, over block sizes 1 to 280, at
// every lane width: the same bits in the buffers, the records and the lines.
TEST(Lanes, ChannelGroupsEqualEachStripStageByStage) {
    FpuGuard guard;
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    constexpr uint32_t kMask = 2047;
    for (int width : widths()) {
        for (int count : {1, 3, 8, 9, 16}) {
            std::vector<std::unique_ptr<Channel>> grouped, lone, single;
            std::vector<std::vector<float>> lines(3 * count, std::vector<float>(2 * (kMask + 1)));
            for (int k = 0; k < count; ++k) {
                for (auto* set : {&grouped, &lone, &single}) {
                    set->push_back(std::make_unique_for_overwrite<Channel>());
                    float* l = lines[(set == &grouped ? 0
                                      : set == &lone  ? 1
                                                      : 2) *
                                         count +
                                     k]
                                   .data();
                    set->back()->init(l, l + kMask + 1, kMask);
                    const auto p = stripParams(k);
                    set->back()->setup(p.data(), rates);
                }
            }
            std::vector<float> levels(2 * kMaxBlockFrames);
            for (int n = 1; n <= 280; n += (n < 20 ? 1 : 13)) {
                std::vector<std::vector<float>> a(count), b(count), c(count);
                std::vector<Channel*> strips(count);
                std::vector<float*> buffers(count);
                for (int k = 0; k < count; ++k) {
                    a[k].resize(2 * n);
                    // Loud bursts now and then, so that the compressors act.
                    const float scale = (n / 7 + k) % 3 == 0 ? 4.0f : 0.5f;
                    for (float& x : a[k]) x = dist(rng) * scale + 0.01f * static_cast<float>(k);
                    b[k] = c[k] = a[k];
                    strips[k] = grouped[k].get();
                    buffers[k] = a[k].data();
                    const AuxInputs none{nullptr, nullptr};
                    lone[k]->process(c[k].data(), n, none, levels.data(), rates);
                    stripUnitByUnit(*single[k], b[k].data(), n, levels.data());
                }
                Channel::processGroup(strips.data(), buffers.data(), count, n, levels.data(), rates,
                                      width);
                for (int k = 0; k < count; ++k) {
                    const std::string where = "width " + std::to_string(width) + ", " +
                                              std::to_string(count) + " channels, channel " +
                                              std::to_string(k) + ", block " + std::to_string(n);
                    ASSERT_EQ(0, std::memcmp(a[k].data(), b[k].data(), sizeof(float) * 2 * n))
                        << where;
                    ASSERT_EQ(0, std::memcmp(c[k].data(), b[k].data(), sizeof(float) * 2 * n))
                        << "lone, " << where;
                    expectSameStrip(*grouped[k], *single[k], lines[k], lines[2 * count + k], where);
                    expectSameStrip(*lone[k], *single[k], lines[count + k], lines[2 * count + k],
                                    "lone, " + where);
                }
            }
        }
    }
}

// A lone strip over a block longer than the engine's (the lanes run it in pieces) against its
// units over the whole block.
TEST(Lanes, LoneStripTakesBlocksLongerThanTheEngines) {
    FpuGuard guard;
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    constexpr uint32_t kMask = 2047;
    constexpr int n = 2 * kMaxBlockFrames + 37;
    for (int k = 0; k < 9; ++k) {
        std::vector<float> linesA(2 * (kMask + 1)), linesB(2 * (kMask + 1));
        auto a = std::make_unique_for_overwrite<Channel>();
        auto b = std::make_unique_for_overwrite<Channel>();
        a->init(linesA.data(), linesA.data() + kMask + 1, kMask);
        b->init(linesB.data(), linesB.data() + kMask + 1, kMask);
        const auto p = stripParams(k);
        a->setup(p.data(), rates);
        b->setup(p.data(), rates);
        std::vector<float> x(2 * n), levels(2 * n);
        for (float& v : x) v = dist(rng);
        std::vector<float> y = x;
        a->process(x.data(), n, AuxInputs{nullptr, nullptr}, levels.data(), rates);
        stripUnitByUnit(*b, y.data(), n, levels.data());
        ASSERT_EQ(0, std::memcmp(x.data(), y.data(), sizeof(float) * 2 * n)) << "channel " << k;
        expectSameStrip(*a, *b, linesA, linesB, "channel " + std::to_string(k));
    }
}

// Channel meters in groups of up to eight against one at a time, in both modes, with the meters
// carried from block to block and values that test the comparisons (zeros of both signs, NaN,
// infinity).
TEST(Lanes, MeterGroupsEqualOneChannelAtATime) {
    FpuGuard guard;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    for (int32_t mode : {0, 1}) {
        for (int count : {1, 2, 3, 5, 6, 8, 11, 16}) {
            std::vector<std::array<float, 2>> grouped(count, {0.5f, 0.25f}), single = grouped;
            for (int n : {1, 4, 127, 128, 280}) {
                std::vector<std::vector<float>> blocks(count, std::vector<float>(2 * n));
                for (auto& b : blocks)
                    for (float& x : b) x = dist(rng);
                blocks[0][0] = -0.0f;
                if (n > 2 && count > 1) {
                    blocks[1][1] = NAN;
                    blocks[1][2] = -INFINITY;
                }
                std::vector<float*> meters(count), data(count);
                for (int k = 0; k < count; ++k) {
                    meters[k] = grouped[k].data();
                    data[k] = blocks[k].data();
                    SynthEngine::meterBlock(mode, single[k].data(), blocks[k].data(), n);
                }
                SynthEngine::meterGroup(mode, meters.data(), data.data(), count, n);
                for (int k = 0; k < count; ++k)
                    ASSERT_EQ(0, std::memcmp(grouped[k].data(), single[k].data(), 8))
                        << "mode " << mode << ", " << count << " channels, block " << n;
            }
        }
    }
}

// The whole engine at each lane width gives one output: six channels of saws, pulses and sines
// through state-variable and ladder filters, both stage orders, shelf, saturation and a
// compressor, their strips grouped in lanes, for two seconds.
TEST(Lanes, EngineOutputIsTheSameAtEveryLaneWidth) {
    SongImageWriter w = test::simpleSong();
    std::vector<PatchRecord> bank;
    for (int c = 0; c < 6; ++c) {
        PatchRecord p = test::sinePatch();
        p.voice[kParamOsc1 + kOscMode] = static_cast<uint8_t>(1 + c % 3);  // saw, pulse, sine
        p.voice[kParamFilter1 + kFilterMode] = static_cast<uint8_t>(c % 2 ? 6 : 1);
        p.voice[kParamFilter1 + kFilterCutoff] = 80;
        // Saturation in the voice on every third channel, in the strip on every second.
        p.voice[kParamDistortion + kDistMode] = static_cast<uint8_t>(c % 3 == 0 ? 1 : 0);
        p.voice[kParamDistortion + kDistGain] = 80;
        p.channel[kChannelDistortion + kDistMode] = static_cast<uint8_t>(c % 2 ? 1 : 0);
        p.channel[kChannelDistortion + kDistGain] = 90;
        p.channel[kChannelFxOrder] = static_cast<uint8_t>(c % 2);  // stage order
        p.channel[kChannelBassBoost] = static_cast<uint8_t>(c == 2 ? 60 : 0);
        p.channel[kChannelCompressor + kCompMode] = static_cast<uint8_t>(c == 3 ? 1 : 0);
        p.channel[kChannelReverbSend] = 40;
        bank.push_back(p);
    }
    w.patchBank = SongImageWriter::buildPatchBank(bank);
    for (int c = 0; c < 6; ++c) {
        w.program(c, 0, static_cast<uint8_t>(c));
        for (int i = 0; i < 8; ++i) {
            w.note(c, 48 * i + 5 * c, static_cast<uint8_t>(48 + 5 * c + i), 100);
            w.note(c, 48 * i + 5 * c + 40, static_cast<uint8_t>(48 + 5 * c + i), 0);
        }
    }
    w.sortByTick();
    w.setEndToLastEvent();
    auto render = [&](int width) {
        auto p = test::openPlayer(w);
        p->engine.setLaneWidth(width);
        p->play(0);
        std::vector<float> out(2 * 44100 * 2);
        p->render(out.data(), 44100 * 2, 0);
        EXPECT_EQ(p->engine.laneWidth, width);
        return out;
    };
    const std::vector<float> scalar = render(2);
    for (int width : widths()) EXPECT_TRUE(render(width) == scalar) << "width " << width;
}

}  // namespace
}  // namespace vantorelle
