#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/Numerics.h"
#include "synth/core/ParamViews.h"

namespace vantorelle {

// Control-rate modulation oscillator, stepped once per tick. Its output is in patch-parameter
// units (0..amount, -amount..0 or -amount/2..+amount/2), for the modulation routes.
//   wave 0 rising saw, 1 triangle, 2 square (low half first), 3 sine from mid-level,
//   4 sample and hold (a new value at each wrap), 5..7 rising saw.
// A well-mixed 32-bit value of (a, b): the sample-and-hold seeds are drawn from the voice slot,
// the LFO and the engine's note count, never from a clock, so a song renders the same bits on
// every run, in every edition and at any thread count, while neighbouring slots and counts
// start far apart in the generator's 2^32 cycle.
uint32_t lfoSeed(uint32_t a, uint32_t b);

struct Lfo {
    float output;
    int32_t wave;         // low 3 bits select
    int32_t keySync;      // non-zero: restart at every note-on
    int32_t oneShot;      // non-zero: stop at the end of the first cycle
    uint32_t increment;   // phase advance per tick
    uint32_t phase;       // 2^32 per cycle
    uint32_t startPhase;  // phase a key-synced note-on restarts from
    float scale;
    float offset;
    uint32_t seed;       // sample-and-hold generator
    uint32_t lastPhase;  // phase at the previous sample-and-hold tick
    Exp2Memo rateCurve;  // the last set-up's 2^x of the rate

    // Every field: settings and output zero, then reset.
    void init(uint32_t seed);
    // Restarts the phase and the sample-and-hold generator from seed (see lfoSeed). Settings
    // and output stay.
    void reset(uint32_t seed);
    // Once per control tick.
    void setup(LfoParams p);
    void noteOn();
    // Inline: every voice's control tick runs two.
    void tick();

    static constexpr uint32_t kHalfCycle = 0x80000000u;
    static constexpr uint32_t kEndOfCycle = 0xFFFFFFFFu;
    // The sine wave's value at a phase, 0 .. 1.
    static float sineFraction(uint32_t phase);
};

inline void Lfo::tick() {
    constexpr uint32_t kMultiplier = 0x0BB38435u;
    constexpr uint32_t kAddend = 0x3619636Bu;
    float v;
    switch (wave & 7) {
        case 1: {
            uint32_t u = phase * 2u;
            if (phase >= kHalfCycle) u = ~u;
            v = phaseFraction(u);
            break;
        }
        case 2:
            v = phase < kHalfCycle ? 0.0f : 1.0f - kFraction23;
            break;
        case 3:
            v = sineFraction(phase);
            break;
        case 4:
            if (phase < lastPhase) seed = seed * kMultiplier + kAddend;
            lastPhase = phase;
            v = phaseFraction(seed);
            break;
        default:  // 0, 5, 6, 7
            v = phaseFraction(phase);
            break;
    }
    output = v * scale + offset;
    const uint32_t next = phase + increment;
    phase = (next < phase && oneShot) ? kEndOfCycle : next;
}

}  // namespace vantorelle
