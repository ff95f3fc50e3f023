// The lane kernels against the one-channel code they must equal bit for bit: every lane width
// the CPU runs (scalar pairs, SSE, AVX2), every group size and block sizes from 1 to 280.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "synth/FpuGuard.h"
#include "synth/RateConstants.h"
#include "synth/SynthEngine.h"
#include "synth/effects/DcBlocker.h"
#include "synth/simd/Avx2Kernels.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

const RateConstants rates = RateConstants::forRate(44100);

std::vector<int> widths() {
    std::vector<int> w = {2, 4};
    if (simd::supportedLaneWidth() >= 8) w.push_back(8);
    return w;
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

// Channel meters in groups of up to eight against one at a time, in both modes, with the meters carried
// from block to block and values that test the comparisons (zeros of both signs, NaN, infinity).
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
