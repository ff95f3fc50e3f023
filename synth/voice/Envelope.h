#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/ParamViews.h"

namespace vantorelle {

// Attack/decay/sustain/release generator stepped once per control tick. Its level runs 0..128,
// in patch-parameter units, so a modulation route can add its output to a parameter directly.
struct Envelope {
    enum State : int32_t { kOff = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    float output;  // level * gain
    int32_t state;
    float level;          // 0..128
    float attackStep;     // added per tick in attack
    float decayFactor;    // per-tick factor in decay
    float sustainLevel;   // where decay ends, 0..128
    float sustainFactor;  // per-tick factor in sustain (< 1 fades, > 1 climbs)
    float releaseFactor;  // per-tick factor in release
    float gain;           // output scale 0..1
    Exp2Memo attackCurve, decayCurve, sustainCurve, releaseCurve;  // the last set-up's 2^x

    // Every field: settings, level and output zero, off.
    void init();
    // Turns the envelope off; level and output stay (a later note starts from them).
    void reset();
    // Once per control tick.
    void setup(EnvelopeParams p);
    // One control tick with the voice's gate (non-zero while the key is held). Inline: every
    // voice's control tick runs two.
    void tick(int32_t gate);

    static constexpr float kFullLevel = 128.0f;
    static constexpr float kSilence = 1.0f / 8192.0f;  // 2^-13: below this the envelope has ended
};

inline void Envelope::tick(int32_t gate) {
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
