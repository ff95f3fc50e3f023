#pragma once
#include <cstdint>

#include "speech/ElementTable.h"
#include "speech/FormantBank.h"
#include "speech/PhonemeSequencer.h"

namespace vantorelle {

// Formant speech voice bound to channel 16. Channel 16's own voices are its excitation; the
// phoneme sequencer walks the text and says which glide between two speech elements to aim at
// (one frame update per control tick), the formant bank turns that into resonator coefficients
// and filters the excitation, gliding the coefficients linearly over each block. Each voice
// owns its expanded element table and its rate-derived scales, so voices of engines at other
// rates do not disturb each other.
struct SpeechVoice {
    PhonemeSequencer sequencer;
    ElementTable elements;  // after the sequencer's pointers: no padding in the record
    FormantBank bank;

    // Sample rate in Hz; sets the bank's frequency and bandwidth scales. Call before init.
    void setRate(int32_t rate) { bank.setRate(rate); }
    // Expands the element table; no texts (the empty text), default frame length, silent
    // frames, cleared filters.
    void init();
    // Both frames to the pause element; the text position, waits and filter states stay.
    void reset();
    void setTexts(const char* const* table) { sequencer.setTexts(table); }  // 64, may be null
    void noteOn() { sequencer.noteOn(); }
    void noteOff() { sequencer.noteOff(); }
    // Value 0 to 127. 4: values below 63 reset and select that text, 63 and above set ticks
    // per frame to value - 63. 5: formant scale 2^((value - 64) / 128). True when it reset
    // the bank's frames (the current one is then set, not reached by rendering).
    bool controller(int32_t number, int32_t value);
    // Frame update, once per control tick.
    void tick();
    // Filters interleaved stereo frames in place: the left samples are the excitation, the
    // mono result goes to both sides.
    void render(float* buffer, int frames) { bank.render(buffer, frames); }
};

}  // namespace vantorelle
