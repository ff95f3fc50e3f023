#include "synth/voice/Envelope.h"

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"

namespace vantorelle {

namespace {
constexpr float kFullLevel = 128.0f;
constexpr float kSilence = 1.0f / 8192.0f;  // 2^-13: below this the envelope has ended
}  // namespace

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

void Envelope::tick(int32_t gate) {
    // A state change caused by the gate runs the new state's handler in the same tick; one made
    // by a handler's own threshold takes effect from the next tick. The gate is fixed during the
    // tick, so this runs at most two handlers.
    for (;;) {
        switch (state) {
            case kOff:
                if (gate) {
                    state = kAttack;
                    continue;
                }
                level = 0.0f;
                break;
            case kAttack:
                if (!gate) {
                    state = kRelease;
                    continue;
                }
                level += attackStep;
                if (level >= kFullLevel) {
                    level = kFullLevel;
                    state = kDecay;
                }
                break;
            case kDecay:
                if (!gate) {
                    state = kRelease;
                    continue;
                }
                level *= decayFactor;
                if (level <= sustainLevel) {
                    level = sustainLevel;
                    state = kSustain;
                } else if (level <= kSilence) {
                    level = 0.0f;
                    state = kOff;
                }
                break;
            case kSustain:
                if (!gate) {
                    state = kRelease;
                    continue;
                }
                level *= sustainFactor;
                if (level <= kSilence) {
                    level = 0.0f;
                    state = kOff;
                } else if (level >= kFullLevel) {
                    level = kFullLevel;
                }
                break;
            case kRelease:
                if (gate) {
                    state = kAttack;
                    continue;
                }
                level *= releaseFactor;
                if (level <= kSilence) {
                    level = 0.0f;
                    state = kOff;
                }
                break;
            default:
                break;
        }
        break;
    }
    output = level * gain;
}

}  // namespace vantorelle
