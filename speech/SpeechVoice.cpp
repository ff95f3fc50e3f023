#include "speech/SpeechVoice.h"

namespace vantorelle {

void SpeechVoice::setRate(int32_t rate) { sampleRate = rate; }
void SpeechVoice::init() { reset(); }
void SpeechVoice::reset() {}
void SpeechVoice::setTexts(const char* const* table) {
    for (int i = 0; i < kSpeechTextSlots; ++i) texts[i] = table[i];
}
void SpeechVoice::noteOn() { waitNoteOn = 0; }
void SpeechVoice::noteOff() { waitNoteOff = 0; }
void SpeechVoice::controller(int32_t, int32_t) {}
void SpeechVoice::tick() {}
void SpeechVoice::render(float*, int) {}

}  // namespace vantorelle
