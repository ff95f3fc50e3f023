#pragma once
#include <cstdint>

namespace vantorelle {

inline constexpr int kSpeechTextSlots = 64;

// Formant speech voice bound to channel 16.
struct SpeechVoice {
    int32_t sampleRate;
    const char* texts[kSpeechTextSlots];
    int32_t waitNoteOn;
    int32_t waitNoteOff;

    void setRate(int32_t rate);
    void init();
    void reset();
    void setTexts(const char* const* table);  // 64 pointers, entries may be null
    void noteOn();
    void noteOff();
    void controller(int32_t number, int32_t value);
    void tick();
    void render(float* buffer, int frames);  // interleaved stereo, in place
};

}  // namespace vantorelle
