#include "synth/voice/Lfo.h"

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/voice/ApproxSin.h"

namespace vantorelle {

namespace {
constexpr uint32_t kHalfCycle = 0x80000000u;
constexpr uint32_t kEndOfCycle = 0xFFFFFFFFu;

}  // namespace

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

void Lfo::tick() {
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
            v = 0.5f + 0.5f * approxSin(kSinTwoPi * phaseFraction(phase));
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
