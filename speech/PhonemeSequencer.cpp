/*
 * Turns a phoneme text into a stream of glide targets by counting down ticks within a frame and
 * frames within an element. When both counts run out, tick moves to the phoneme's next element or
 * reads the next text item, wrapping to textStart at the end. Selecting a text or resetting leaves
 * these counts running, so the new text is first read at the next element boundary.
 */
#include "speech/PhonemeSequencer.h"

#include <cmath>

#include "speech/PhonemeReader.h"
#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"

namespace vantorelle {

namespace {

const char kEmptyText[] = "";

constexpr int kMaxSlot = kPhonemeElementSlots;
constexpr int kMaxGlideWeightDifference = 8;
constexpr int32_t kDefaultTicksPerFrame = 3;

}  // namespace

void PhonemeSequencer::init() {
    clearRecord(*this);  // no texts, no frame running, no waits
    ticksPerFrame = kDefaultTicksPerFrame;
    textStart = textCursor = kEmptyText;
    reset();
}

void PhonemeSequencer::reset() {
    prevElement = curElement = kPauseElement;
    // The next step goes past this slot and forces a text read, whatever phoneme holds.
    elementSlot = kMaxSlot;
}

void PhonemeSequencer::setTexts(const char* const* table) {
    for (int i = 0; i < kSpeechTextSlots; ++i) texts[i] = table[i];
    // A null slot 0 leaves the cursor null and tick idle, whereas selectText replaces a null entry
    // with the empty text.
    textStart = textCursor = texts[0];
}

void PhonemeSequencer::selectText(int32_t slot) {
    const bool valid = slot >= 0 && slot < kSpeechTextSlots && texts[slot] != nullptr;
    textStart = textCursor = valid ? texts[slot] : kEmptyText;
}

bool PhonemeSequencer::tick(const ElementTable& elements, SpeechTarget* target) {
    if (waitNoteOff != 0 || waitNoteOn != 0 || textCursor == nullptr) return false;
    // A frame of 0 ticks (controller 4 at 63) would leave the glide undefined: run it as 1.
    const int32_t frameTicks = ticksPerFrame > 0 ? ticksPerFrame : 1;
    if (ticksLeft <= 0) {
        ticksLeft = frameTicks;
        if (framesLeft <= 0) {
            ++elementSlot;
            if (elementSlot >= kMaxSlot || phonemeTable[phoneme].elements[elementSlot] < 0) {
                PhonemeRead read = readPhoneme(textCursor);
                switch (read.item) {
                    case PhonemeItem::kWaitNoteOn:
                    case PhonemeItem::kWaitNoteOff:
                        textCursor = read.next;
                        if (read.item == PhonemeItem::kWaitNoteOn)
                            waitNoteOn = 1;
                        else
                            waitNoteOff = 1;
                        // With both counts at zero, the first tick after the release reads on from
                        // behind the mark.
                        framesLeft = 0;
                        ticksLeft = 0;
                        return false;
                    case PhonemeItem::kEnd: {
                        textCursor = textStart;
                        repeat = 1;
                        ticksLeft = 1;  // the wrapping frame lasts one tick
                        phoneme = kPausePhoneme;
                        elementSlot = 0;
                        // A mark at the start waits for the next element boundary.
                        const char first = *textStart;
                        if (first == 0 || first == '!' || first == '_') break;
                        read = readPhoneme(textStart);
                        [[fallthrough]];
                    }
                    case PhonemeItem::kPhoneme:
                        phoneme = read.phoneme;
                        repeat = read.repeat;
                        elementSlot = 0;
                        textCursor = read.next;
                        break;
                }
            }
            prevElement = curElement;
            curElement = phonemeTable[phoneme].elements[elementSlot];
            // The repeat count lengthens the phoneme's elements instead of replaying them: a count
            // of 2 and a duration of 5 give 10 frames.
            int32_t frames = toInt32(static_cast<float>(repeat) * elements[curElement][kDuration]);
            // At least one frame, or tickStep would divide by zero.
            if (frames == 0) frames = 1;
            framesLeft = frames;
            tickStep = 1.0f / (static_cast<float>(frames) * static_cast<float>(frameTicks));
        }
        framesLeft -= 1;
    }
    ticksLeft -= 1;

    // The share of the element still to run after this tick: 2 frames of 3 ticks give 5/6, 4/6 and
    // so on down to 0.
    float w = static_cast<float>(framesLeft * frameTicks + ticksLeft) * tickStep;
    // A frame made longer in mid-element (controller 4) would carry w past 1 and the glide far
    // beyond the previous element, into unstable filters: hold it at the previous element.
    if (!(w <= 1.0f)) w = 1.0f;
    const float prevWeight = elements[prevElement][kWeight];
    const float curWeight = elements[curElement][kWeight];
    // A heavier previous element raises the exponent and so lets go sooner: at w = 0.5, weights 4
    // and 2 give 0.25, equal weights 0.5.
    const float s = w == 0.0f ? 0.0f : powExact(w, prevWeight / curWeight);
    // Weights more than 8 apart jump: both ends become the current element, so the position has no
    // effect.
    const bool noGlide = std::fabs(prevWeight - curWeight) > kMaxGlideWeightDifference;
    target->element = curElement;
    target->from = noGlide ? curElement : prevElement;
    target->position = s;
    return true;
}

}  // namespace vantorelle
