// LFO: rates, waveforms, key sync, one-shot, polarity and sample and hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/voice/ApproxSin.h"
#include "synth/voice/Lfo.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

constexpr float kTop = 1.0f - 1.0f / 8388608.0f;  // the largest 23-bit fraction

struct LfoParams {
    float wave = 0, keySync = 0, oneShot = 0, rate = 64, phase = 0, polarity = 0, amount = 128;
};

Lfo make(const LfoParams& p, uint32_t seed = 1) {
    Lfo l;
    l.init(seed);
    const float v[7] = {p.wave, p.keySync, p.oneShot, p.rate, p.phase, p.polarity, p.amount};
    l.setup(v);
    return l;
}

std::vector<float> ticks(Lfo& l, int count) {
    std::vector<float> out;
    for (int t = 0; t < count; ++t) {
        l.tick();
        out.push_back(l.output);
    }
    return out;
}

class LfoTest : public ::testing::Test {
  protected:
    FpuGuard guard;
};

TEST_F(LfoTest, RateSetsTicksPerCycle) {
    struct Case {
        float rate;
        uint32_t increment;
    };
    // 2^(10 (rate/128 - 1)) * 2^30: 4096 ticks per cycle at 0, 128 at 64, 4 at 128.
    const Case cases[] = {{0, 1u << 20}, {64, 1u << 25}, {128, 1u << 30}, {96, 189812531u}};
    for (const Case& c : cases) {
        LfoParams p;
        p.rate = c.rate;
        EXPECT_NEAR(static_cast<double>(make(p).increment), c.increment, c.increment * 1e-6)
            << "rate " << c.rate;
    }
}

TEST_F(LfoTest, WaveformsOverOneCycle) {
    // rate 64: 128 ticks per cycle, amount 128 and polarity 0 give the waveform times 128.
    struct Case {
        int wave;
        float at0, at32, at64, at96;
    };
    const Case cases[] = {
        {0, 0.0f, 32.0f, 64.0f, 96.0f},                 // rising saw
        {1, 0.0f, 64.0f, 128.0f * kTop, 64.0f * 1.0f},  // triangle 0 -> 1 -> 0
        {2, 0.0f, 0.0f, 128.0f * kTop, 128.0f * kTop},  // square, low half first
        {3, 64.0f, 128.0f, 64.0f, 0.0f},                // sine from mid-level, rising
        {5, 0.0f, 32.0f, 64.0f, 96.0f},                 // 5 .. 7 as the saw
        {7, 0.0f, 32.0f, 64.0f, 96.0f},
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.wave = static_cast<float>(c.wave);
        Lfo l = make(p);
        const std::vector<float> v = ticks(l, 256);
        const float tolerance = c.wave == 3 ? 0.02f : 1e-3f;
        EXPECT_NEAR(v[0], c.at0, tolerance) << "wave " << c.wave;
        EXPECT_NEAR(v[32], c.at32, tolerance) << "wave " << c.wave;
        EXPECT_NEAR(v[64], c.at64, tolerance) << "wave " << c.wave;
        EXPECT_NEAR(v[96], c.at96, tolerance) << "wave " << c.wave;
        for (int t = 0; t < 128; ++t) EXPECT_EQ(v[t], v[t + 128]) << "wave " << c.wave;
        for (float x : v) {
            EXPECT_GE(x, 0.0f);
            EXPECT_LT(x, 128.0f);
        }
    }
}

TEST_F(LfoTest, PolarityAndAmount) {
    struct Case {
        float polarity, amount, low, high;
    };
    const Case cases[] = {
        {0, 100, 0, 100}, {1, 100, -100, 0}, {2, 100, -50, 50}, {3, 100, 0, 100},
        {0, 0, 0, 0},     {1, 0, 0, 0},      {2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.polarity = c.polarity;
        p.amount = c.amount;
        Lfo l = make(p);
        const std::vector<float> v = ticks(l, 128);  // one saw cycle
        float lo = v[0], hi = v[0];
        for (float x : v) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        const bool falling = c.polarity == 1;
        EXPECT_NEAR(falling ? hi : lo, falling ? c.high : c.low, 1e-4) << "polarity " << c.polarity;
        EXPECT_NEAR(falling ? lo : hi, falling ? c.low : c.high, c.amount / 64.0f)
            << "polarity " << c.polarity;
        if (c.polarity == 2 && c.amount == 100) {
            EXPECT_EQ(v[0], -50.0f);  // the saw starts at -50
        }
    }
}

TEST_F(LfoTest, KeySyncRestartsAtTheStartPhase) {
    for (float startParam : {0.0f, 32.0f, 64.0f, 128.0f}) {
        LfoParams p;
        p.keySync = 1;
        p.phase = startParam;
        Lfo l = make(p);
        ticks(l, 37);
        l.noteOn();
        l.tick();
        // The output is formed before the phase moves: the saw at the start phase itself.
        const float expected = startParam == 128.0f ? 0.0f : startParam;
        EXPECT_EQ(l.output, expected) << "phase " << startParam;
    }
    // Without key sync a note-on changes nothing.
    LfoParams p;
    Lfo free = make(p);
    ticks(free, 37);
    const uint32_t phase = free.phase;
    free.noteOn();
    EXPECT_EQ(free.phase, phase);
}

TEST_F(LfoTest, OneShotHoldsTheEndValue) {
    struct Case {
        int wave;
        float held;
    };
    // Held at phase 0xFFFFFFFF: saw and square near the top, triangle near 0, sine mid-level.
    const Case cases[] = {{0, 128.0f * kTop}, {1, 0.0f}, {2, 128.0f * kTop}, {3, 64.0f}};
    for (const Case& c : cases) {
        LfoParams p;
        p.wave = static_cast<float>(c.wave);
        p.rate = 128;
        p.oneShot = 1;
        p.keySync = 1;
        Lfo l = make(p);
        l.noteOn();
        const std::vector<float> v = ticks(l, 40);
        if (c.wave == 0) {
            EXPECT_EQ(v[0], 0.0f);
            EXPECT_EQ(v[1], 32.0f);
            EXPECT_EQ(v[2], 64.0f);
            EXPECT_EQ(v[3], 96.0f);
        }
        for (int t = 4; t < 40; ++t) EXPECT_NEAR(v[t], c.held, 1e-3) << "wave " << c.wave;
        EXPECT_EQ(l.phase, 0xFFFFFFFFu);
        // A key-synced note restarts the cycle.
        l.noteOn();
        l.tick();
        EXPECT_EQ(l.output, v[0]) << "wave " << c.wave;
    }
}

TEST_F(LfoTest, SampleAndHoldDrawsOncePerCycle) {
    LfoParams p;
    p.wave = 4;
    p.rate = 64;  // 128 ticks per cycle
    Lfo l = make(p, 12345u);
    const std::vector<float> v = ticks(l, 128 * 6);
    std::set<float> values;
    for (int c = 0; c < 6; ++c) {
        for (int t = 1; t < 128; ++t) ASSERT_EQ(v[128 * c + t], v[128 * c]) << "cycle " << c;
        values.insert(v[128 * c]);
        EXPECT_GE(v[128 * c], 0.0f);
        EXPECT_LT(v[128 * c], 128.0f);
    }
    EXPECT_GE(values.size(), 5u);
    // The value is the generator's state as a fraction: x -> x * 0x0BB38435 + 0x3619636B.
    const uint32_t afterOne = 12345u * 0x0BB38435u + 0x3619636Bu;
    EXPECT_EQ(v[128], static_cast<float>(afterOne >> 9) / 8388608.0f * 128.0f);
}

TEST_F(LfoTest, SampleAndHoldWithKeySyncDrawsAtEachNote) {
    LfoParams p;
    p.wave = 4;
    p.rate = 0;  // a cycle of 4096 ticks: no wrap during the test
    p.keySync = 1;
    p.phase = 16;
    Lfo l = make(p);
    float last = -1.0f;
    for (int note = 0; note < 5; ++note) {
        l.noteOn();
        const std::vector<float> v = ticks(l, 50);
        EXPECT_NE(v[0], last) << "note " << note;
        for (float x : v) ASSERT_EQ(x, v[0]);
        last = v[0];
    }
}

TEST_F(LfoTest, SeedsAreAPureFunctionOfSlotAndCount) {
    // 64 slots x 2 LFOs x a few note counts: all different, and the same on a second call.
    std::set<uint32_t> seen;
    for (uint32_t slot = 0; slot < 64; ++slot)
        for (uint32_t count : {0u, 1u, 2u, 1000u, 0xFFFFFFFFu})
            for (uint32_t unit : {1u, 2u}) {
                const uint32_t s = lfoSeed(lfoSeed(slot, count), unit);
                EXPECT_EQ(s, lfoSeed(lfoSeed(slot, count), unit));
                seen.insert(s);
            }
    EXPECT_EQ(seen.size(), 64u * 5u * 2u);
    Lfo a = make(LfoParams{}, 5);
    EXPECT_EQ(a.seed, 5u);
    EXPECT_EQ(a.phase, 0u);
    EXPECT_EQ(a.lastPhase, 0u);
}

// A song whose voices' pitch and pan follow sample-and-hold LFOs, with an all-sound-off part
// way (which reseeds the slots from the note count) renders the same bits every time, in any
// call sizes, and the slots' LFOs hold different values.
TEST(LfoSong, SampleAndHoldRendersTheSameBitsEveryRun) {
    constexpr int kLfo1 = kParamLfo1, kLfo2 = kParamLfo2;
    PatchRecord patch = test::sinePatch();
    const uint8_t lfo1[7] = {4, 0, 0, 90, 0, 2, 60};   // free-running
    const uint8_t lfo2[7] = {4, 1, 0, 70, 0, 0, 100};  // key-synced: a draw at each note
    for (int i = 0; i < 7; ++i) {
        patch.voice[kLfo1 + i] = lfo1[i];
        patch.voice[kLfo2 + i] = lfo2[i];
    }
    patch.routes = {{kSourceLfo1, 127, kParamOsc1 + kOscCoarse}, {kSourceLfo2, 127, kParamPan}};
    patch.polyphony = 4;
    auto song = test::simpleSong();
    song.patchBank = SongImageWriter::buildPatchBank({patch});
    for (int i = 0; i < 12; ++i) {
        const uint8_t key = uint8_t(57 + (i * 5) % 12);
        song.note(0, uint32_t(48 * i), key, 100);
        song.note(0, uint32_t(48 * i + 90), key, 0);
    }
    song.controller(0, 120, 300, 0);
    song.sortByTick();
    song.setEndToLastEvent();

    auto render = [&](uint32_t firstSize) {
        auto p = test::openPlayer(song);
        p->play(0);
        constexpr size_t kFrames = 44100 * 4;
        std::vector<float> out, buffer(2 * 1000);
        std::set<float> held;
        uint32_t size = firstSize;
        while (out.size() < 2 * kFrames) {
            size = std::min<uint32_t>(size, uint32_t(kFrames - out.size() / 2));
            p->render(buffer.data(), size, 0);
            out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * size);
            for (int v = 0; v < kVoiceCount; ++v)
                if (p.player->engine.voiceChannel[v] == 0)
                    held.insert(p.player->engine.voices[v].lfo1.output);
            size = size * 13 % 997 + 1;
        }
        EXPECT_GT(held.size(), 8u);
        return test::hashFloats(out.data(), out.size());
    };
    const uint64_t first = render(7);
    EXPECT_EQ(first, render(7));
    EXPECT_EQ(first, render(300));
}

// The sine wave skips approxSin's reduction into one turn: the same bits at every phase the
// wave reads (its top 23 bits).
TEST(Lfo, SineWaveEqualsTheSharedSineAtEveryPhase) {
    FpuGuard guard;
    int differing = 0;
    for (uint32_t top = 0; top < (1u << 23); ++top) {
        const uint32_t phase = top << 9;
        const float want = 0.5f + 0.5f * approxSin(kSinTwoPi * phaseFraction(phase));
        const float got = Lfo::sineFraction(phase);
        differing += std::memcmp(&want, &got, sizeof got) != 0;
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace vantorelle
