#include "synth/voice/Lfo.h"

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/voice/ApproxSin.h"

namespace vantorelle {

uint32_t lfoSeed(uint32_t a, uint32_t b) {
    // The finaliser of MurmurHash3 over a combination of the two: every input bit reaches
    // every output bit.
    uint32_t h = a * 0x9E3779B9u + b + 0x7F4A7C15u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

void Lfo::init(uint32_t s) {
    clearRecord(*this);
    reset(s);
}

void Lfo::reset(uint32_t s) {
    phase = 0;
    lastPhase = 0;
    seed = s;
}

void Lfo::setup(LfoParams p) {
    constexpr float kPerUnit = 1.0f / 128.0f;
    constexpr float kQuarterCycle = 1073741824.0f;  // 2^30: rate 128 = four ticks per cycle
    enum { kPositive = 0, kNegative = 1, kBipolar = 2 };
    wave = toInt32(p.wave());
    keySync = toInt32(p.keySync());
    oneShot = toInt32(p.oneShot());
    // Rate 64 gives 2^-5 * 2^30 = 2^25, a cycle of 128 ticks; rate 0 gives 2^20, or 4096 ticks.
    increment = static_cast<uint32_t>(
        toInt32(rateCurve(10.0f * (p.rate() * kPerUnit - 1.0f)) * kQuarterCycle));
    startPhase = phaseFromParam(p.phase());
    const float amount = p.amount();
    const int32_t polarity = toInt32(p.polarity());
    scale = polarity == kNegative ? -amount : amount;
    offset = polarity == kBipolar ? -amount * 0.5f : 0.0f;
}

void Lfo::noteOn() {
    if (keySync) {
        phase = startPhase;
        lastPhase = kEndOfCycle;  // the first tick of the note draws a new sample-and-hold value
    }
}

float Lfo::sineFraction(uint32_t phase) {
    // 0.5 + 0.5 approxSin(2 pi f) without the division and floor of its reduction: 2 pi f for
    // every 23-bit fraction f < 1 divides by 2 pi to less than one turn, so the reduction
    // leaves the angle as it is (the tests check every phase).
    const float r = kSinTwoPi * phaseFraction(phase);
    const float folded = r <= kSinThreeHalfPi ? kSinPi - r : r - kSinTwoPi;
    return 0.5f + 0.5f * sinePoly(r <= kSinHalfPi ? r : folded);
}

}  // namespace vantorelle
