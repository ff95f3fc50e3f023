#include "synth/voice/Envelope.h"

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"

namespace vantorelle {

void Envelope::init() {
    clearRecord(*this);
    reset();
}

void Envelope::reset() {
    state = kOff;
}

void Envelope::setup(EnvelopeParams p) {
    constexpr float kAttackSlope = 0.09375f;     // octaves of step per attack unit
    constexpr float kFactorRange = -11.0f;       // 2^-11 .. 1 of level lost per tick
    constexpr float kSustainSlope = 0.0019375f;  // octaves per tick per sustain-rate unit
    constexpr float kPerUnit = 1.0f / 128.0f;
    attackStep = attackCurve(7.0f - kAttackSlope * p.attack());
    decayFactor = 1.0f - decayCurve(kFactorRange * p.decay() * kPerUnit);
    sustainLevel = p.sustain();
    sustainFactor = sustainCurve((p.sustainRate() - 64.0f) * kSustainSlope);
    releaseFactor = 1.0f - releaseCurve(kFactorRange * p.release() * kPerUnit);
    gain = p.gain() * kPerUnit;
}

}  // namespace vantorelle
