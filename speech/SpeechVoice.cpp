/*
 * Passes each new glide target from the text sequencer to the filter bank, and turns controllers 4
 * and 5 into text, timing and formant changes.
 */
#include "speech/SpeechVoice.h"

namespace vantorelle {

void SpeechVoice::init() {
    // Must come first, because bank.init takes the expanded elements.
    elements.expand();
    sequencer.init();
    bank.init(elements);
}

void SpeechVoice::reset() {
    bank.silence(elements);
    sequencer.reset();
}

bool SpeechVoice::controller(int32_t number, int32_t value) {
    constexpr int32_t kController4Split = 63;  // texts below, frame length from here on
    if (number == 4) {
        if (value < kController4Split) {
            reset();
            sequencer.selectText(value);
            return true;
        }
        sequencer.ticksPerFrame = value - kController4Split;
    } else if (number == 5) {
        bank.setFormantScale(value);
    }
    return false;
}

void SpeechVoice::tick() {
    SpeechTarget target;
    // Without a new target the bank keeps the target frame it has.
    if (sequencer.tick(elements, &target)) bank.aim(elements, target);
}

}  // namespace vantorelle
