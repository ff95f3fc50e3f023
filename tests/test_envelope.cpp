// Envelope: timings in control ticks, sustain behaviour, release and the same-tick rule.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/core/FpuGuard.h"
#include "synth/voice/Envelope.h"

namespace vantorelle {
namespace {

constexpr float kEpsilon = 1.0f / 8192.0f;

struct EnvParams {
    float attack = 0, decay = 0, sustain = 127, sustainRate = 64, release = 0, gain = 128;
};

Envelope make(const EnvParams& p) {
    Envelope e;
    e.init();
    const float v[6] = {p.attack, p.decay, p.sustain, p.sustainRate, p.release, p.gain};
    e.setup(v);
    return e;
}

// Holds the key from the start until the envelope sustains (at the sustain level, after an
// attack and decay of 0 in two ticks).
void holdToSustain(Envelope& e) {
    for (int t = 0; t < 100 && e.state != Envelope::kSustain; ++t) e.tick(1);
    ASSERT_EQ(e.state, Envelope::kSustain);
}

// Ticks with the gate held until the state leaves `state`; returns the ticks taken, or -1.
int ticksWhile(Envelope& e, int state, int gate, int limit = 100000) {
    for (int t = 1; t <= limit; ++t) {
        e.tick(gate);
        if (e.state != state) return t;
    }
    return -1;
}

class EnvelopeTest : public ::testing::Test {
  protected:
    FpuGuard guard;
};

TEST_F(EnvelopeTest, AttackTimes) {
    struct Case {
        float attack;
        int minTicks, maxTicks;
    };
    // Step 2^(7 - 0.09375 attack): one tick at 0, 64 ticks at 64, about 3840 at 127.
    const Case cases[] = {{0, 1, 1}, {32, 8, 8}, {64, 64, 64}, {96, 512, 512}, {127, 3830, 3850}};
    for (const Case& c : cases) {
        EnvParams p;
        p.attack = c.attack;
        p.decay = 100;
        Envelope e = make(p);
        // A held key starts the attack from off and steps it in the same tick.
        int ticks = 0;
        do {
            e.tick(1);
        } while (++ticks < 100000 && e.state == Envelope::kAttack);
        EXPECT_GE(ticks, c.minTicks) << "attack " << c.attack;
        EXPECT_LE(ticks, c.maxTicks) << "attack " << c.attack;
        EXPECT_EQ(e.level, 128.0f);
        EXPECT_EQ(e.state, Envelope::kDecay);
        // The decay starts only at the next tick.
        e.tick(1);
        EXPECT_LT(e.level, 128.0f) << "attack " << c.attack;
    }
}

TEST_F(EnvelopeTest, DecayReachesTheSustainLevel) {
    struct Case {
        float decay, sustain;
        int ticks;  // ticks from the peak until sustain is entered
    };
    // Factor 1 - 2^(-11 decay / 128) per tick: 0 drops at once, 64 halves in about 31 ticks.
    const Case cases[] = {{0, 80, 1}, {64, 64, 32}, {32, 100, 3}, {110, 120, 46}};
    for (const Case& c : cases) {
        EnvParams p;
        p.decay = c.decay;
        p.sustain = c.sustain;
        Envelope e = make(p);
        e.tick(1);  // attack 0: at the peak after one tick
        ASSERT_EQ(e.state, Envelope::kDecay);
        const int ticks = ticksWhile(e, Envelope::kDecay, 1);
        EXPECT_NEAR(ticks, c.ticks, 1) << "decay " << c.decay;
        EXPECT_EQ(e.state, Envelope::kSustain);
        EXPECT_EQ(e.level, c.sustain);
    }
}

TEST_F(EnvelopeTest, SustainZeroEndsWhileHeld) {
    EnvParams p;
    p.decay = 40;
    p.sustain = 0;
    Envelope e = make(p);
    e.tick(1);
    const int ticks = ticksWhile(e, Envelope::kDecay, 1);
    ASSERT_GT(ticks, 0);
    EXPECT_EQ(e.state, Envelope::kOff);
    EXPECT_EQ(e.level, 0.0f);
    e.tick(1);  // held key, envelope off: the attack runs in the same tick (one tick at 0)
    EXPECT_EQ(e.level, 128.0f);
    EXPECT_EQ(e.state, Envelope::kDecay);
}

TEST_F(EnvelopeTest, SustainRates) {
    struct Case {
        float rate;
        int endState;  // after 2000 held ticks
        float endLevel;
        int minTicks, maxTicks;  // ticks until that end was reached
    };
    // 2^((rate - 64) * 0.0019375) per tick. 32: -0.062 octaves per tick, from 80 to 2^-13 in
    // about 312 ticks; 96: +0.062, from 80 up to 128 in about 11.
    const Case cases[] = {
        {64, Envelope::kSustain, 80.0f, 0, 0},
        {32, Envelope::kOff, 0.0f, 300, 325},
        {96, Envelope::kSustain, 128.0f, 10, 12},
    };
    for (const Case& c : cases) {
        EnvParams p;
        p.sustain = 80;
        p.sustainRate = c.rate;
        Envelope e = make(p);
        holdToSustain(e);
        ASSERT_EQ(e.level, 80.0f);
        int reached = -1;
        for (int t = 1; t <= 2000; ++t) {
            e.tick(1);
            if (reached < 0 && e.state == c.endState && e.level == c.endLevel) reached = t;
            if (c.rate == 64) {
                ASSERT_EQ(e.level, 80.0f);
            }
            if (e.state == Envelope::kOff) break;  // a held key would start a new attack
        }
        EXPECT_EQ(e.state, c.endState) << "rate " << c.rate;
        EXPECT_EQ(e.level, c.endLevel) << "rate " << c.rate;
        if (c.maxTicks > 0) {
            EXPECT_GE(reached, c.minTicks) << "rate " << c.rate;
            EXPECT_LE(reached, c.maxTicks) << "rate " << c.rate;
        }
    }
}

TEST_F(EnvelopeTest, ReleaseTimes) {
    struct Case {
        float release;
        int ticks;  // from the level 100 to off
    };
    // release 0: off on the first released tick; 32 and 64 keep 1 - 2^-2.75 and 1 - 2^-5.5 of
    // the level per tick.
    const Case cases[] = {{0, 1}, {32, 85}, {64, 610}};
    for (const Case& c : cases) {
        EnvParams p;
        p.release = c.release;
        p.sustain = 100;
        Envelope e = make(p);
        holdToSustain(e);
        ASSERT_EQ(e.level, 100.0f);
        const int ticks = ticksWhile(e, Envelope::kRelease, 0);
        // The first released tick both enters release and runs it.
        EXPECT_NEAR(ticks, c.ticks, 2) << "release " << c.release;
        EXPECT_EQ(e.state, Envelope::kOff);
        EXPECT_EQ(e.level, 0.0f);
    }
}

TEST_F(EnvelopeTest, ReleaseDuringAttackActsInTheSameTick) {
    EnvParams p;
    p.attack = 64;
    p.release = 80;
    Envelope e = make(p);
    for (int t = 0; t < 10; ++t) e.tick(1);
    ASSERT_EQ(e.level, 20.0f);
    e.tick(0);
    EXPECT_EQ(e.state, Envelope::kRelease);
    EXPECT_EQ(e.level, 20.0f * e.releaseFactor);  // one release step, no attack step
    // Pressing again during release: back to attack, stepping up in the same tick.
    const float before = e.level;
    e.tick(1);
    EXPECT_EQ(e.state, Envelope::kAttack);
    EXPECT_EQ(e.level, before + 2.0f);
}

TEST_F(EnvelopeTest, OffStaysAtZeroAndGainScalesOnlyTheOutput) {
    EnvParams p;
    p.gain = 0;
    p.release = 50;
    Envelope e = make(p);
    for (int t = 0; t < 5; ++t) {
        e.tick(1);
        EXPECT_EQ(e.output, 0.0f);
    }
    EXPECT_EQ(e.level, 127.0f);  // the state machine still runs: peak, then sustain 127
    EXPECT_EQ(e.state, Envelope::kSustain);
    const int ticks = ticksWhile(e, Envelope::kRelease, 0);
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(e.state, Envelope::kOff);
    // Off with a level left (a reset keeps it): a released tick drops it.
    e.tick(1);
    e.reset();
    ASSERT_GT(e.level, 0.0f);
    e.tick(0);
    EXPECT_EQ(e.level, 0.0f);

    p.gain = 64;
    Envelope half = make(p);
    half.tick(1);
    EXPECT_EQ(half.output, 64.0f);
}

TEST_F(EnvelopeTest, ResetKeepsTheLevel) {
    EnvParams p;
    p.attack = 64;
    Envelope e = make(p);
    for (int t = 0; t < 7; ++t) e.tick(1);
    e.reset();
    EXPECT_EQ(e.state, Envelope::kOff);
    EXPECT_EQ(e.level, 14.0f);
    // The next held tick attacks from there.
    e.tick(1);
    EXPECT_EQ(e.level, 16.0f);
}

TEST_F(EnvelopeTest, ThresholdIsTwoToTheMinusThirteen) {
    EnvParams p;
    p.release = 40;
    Envelope e = make(p);
    // Set directly: no sequence of ticks lands a level this close to the threshold.
    e.state = Envelope::kRelease;
    e.level = kEpsilon / e.releaseFactor * 1.001f;  // one step lands just above 2^-13
    e.tick(0);
    EXPECT_EQ(e.state, Envelope::kRelease);
    e.tick(0);
    EXPECT_EQ(e.state, Envelope::kOff);
}

}  // namespace
}  // namespace vantorelle
