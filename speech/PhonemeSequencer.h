#pragma once
#include <cstdint>

#include "speech/ElementTable.h"

namespace vantorelle {

inline constexpr int kSpeechTextSlots = 64;

// Where the formant bank is to be at the end of the next block: the values of element
// `element` moved `position` (0 to 1) of the way back towards element `from`.
struct SpeechTarget {
    int32_t element;
    int32_t from;
    float position;
};

// The text side of the speech voice: walks a phoneme text element by element, one frame update
// per control tick, holding at the '!' and '_' marks until channel 16's note-on or note-off
// releases it, and says at each tick which glide between two elements the formant bank aims at.
struct PhonemeSequencer {
    const char* texts[kSpeechTextSlots];  // not owned; null = none
    int32_t ticksPerFrame;                // 3 after init; 0 runs as 1
    int32_t ticksLeft;                    // in the current frame
    int32_t elementSlot;                  // 0..3 in the current phoneme; 4 forces a new phoneme
    int32_t framesLeft;                   // in the current element after the current frame
    int32_t phoneme;                      // index into phonemeTable
    int32_t repeat;
    float tickStep;  // 1 / (frames of the element * ticks per frame)
    const char* textStart;
    const char* textCursor;  // null keeps the voice still
    int32_t prevElement;     // glided from
    int32_t curElement;      // glided to
    int32_t waitNoteOn;      // set by '!', cleared by a note-on on channel 16
    int32_t waitNoteOff;     // set by '_', cleared by a note-off on channel 16

    // No texts (the empty text is spoken), 3 ticks per frame, no waits, the pause element.
    void init();
    // Both elements to the pause element and a new phoneme at the next element boundary; the
    // text position, the waits and the running frame stay.
    void reset();
    void setTexts(const char* const* table);  // 64 pointers, entries may be null
    // Slot 0 to 62, or any other value for the empty text; the running element plays out.
    void selectText(int32_t slot);
    void noteOn() { waitNoteOn = 0; }
    void noteOff() { waitNoteOff = 0; }
    // Frame update, once per control tick. Returns false when the target stays where it is
    // (waiting, no text, or a mark just read), else fills `target`.
    bool tick(const ElementTable& elements, SpeechTarget* target);
};

}  // namespace vantorelle
