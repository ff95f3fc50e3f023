#pragma once
#include <cstdint>

namespace vantorelle {

inline constexpr int kSpeechTextSlots = 64;
inline constexpr int kSpeechResonators = 7;
// Coefficients of one frame: (a, b, c) for resonators 0..6, then the gains of the voice, the
// low-branch noise, the high-branch noise and the bypass.
inline constexpr int kSpeechFrameSize = 3 * kSpeechResonators + 4;
inline constexpr int kSpeechVoiceGain = 3 * kSpeechResonators;
inline constexpr int kSpeechLowNoiseGain = kSpeechVoiceGain + 1;
inline constexpr int kSpeechHighNoiseGain = kSpeechVoiceGain + 2;
inline constexpr int kSpeechBypassGain = kSpeechVoiceGain + 3;

// Formant filter bank bound to channel 16. Channel 16's own voices are its excitation; it adds
// noise and shapes the sum with seven resonators whose settings follow a phoneme text, one
// frame update per control tick (tick) and a linear coefficient glide over each block (render).
struct SpeechVoice {
    struct Resonator {
        float y1, y2;  // last two outputs
    };

    float currentFrame[kSpeechFrameSize];  // in use; resonator k uses triple k
    float targetFrame[kSpeechFrameSize];   // reached at the end of the next rendered block
    Resonator resonators[kSpeechResonators];
    float lastLowSample;                  // the high branch takes the low branch's difference
    const char* texts[kSpeechTextSlots];  // not owned; null = none
    float formantScale;                   // factor on every resonator frequency, 1 after init
    int32_t ticksPerFrame;                // 3 after init; 0 runs as 1
    uint32_t noiseSeed;
    float noiseState;
    int32_t ticksLeft;    // in the current frame
    int32_t elementSlot;  // 0..3 in the current phoneme; 4 forces a new phoneme
    int32_t framesLeft;   // in the current element after the current frame
    int32_t phoneme;      // index into phonemeTable
    int32_t repeat;
    float tickStep;  // 1 / (frames of the element * ticks per frame)
    const char* textStart;
    const char* textCursor;  // null keeps the voice still
    int32_t prevElement;     // glided from
    int32_t curElement;      // glided to
    int32_t waitNoteOn;      // set by '!', cleared by a note-on on channel 16
    int32_t waitNoteOff;     // set by '_', cleared by a note-off on channel 16
    float dcState1, dcState2;
    Resonator outputResonator;  // uses the shared output coefficients

    // Sample rate in Hz; sets the shared frequency and bandwidth scales. Call before init.
    void setRate(int32_t rate);
    // Expands the element table, resets, selects text 0 (or the empty text), default rate.
    void init();
    // Both frames to the pause element; the text position, waits and filter states stay.
    void reset();
    void setTexts(const char* const* table);  // 64 pointers, entries may be null
    void noteOn();
    void noteOff();
    // Value 0 to 127. 4: values below 63 reset and select that text, 63 and above set ticks
    // per frame to value - 63. 5: formant scale 2^((value - 64) / 128).
    void controller(int32_t number, int32_t value);
    // Frame update, once per control tick.
    void tick();
    // Filters interleaved stereo frames in place: the left samples are the excitation, the
    // mono result goes to both sides.
    void render(float* buffer, int frames);

  private:
    void computeFrame(float* frame, int element, int from, float position) const;
};

}  // namespace vantorelle
