#pragma once
#include <cstdint>

#include "speech/ElementTable.h"
#include "speech/PhonemeSequencer.h"

namespace vantorelle {

inline constexpr int kSpeechResonators = 7;
// Coefficients of one frame: (a, b, c) for resonators 0..6, then the gains of the voice, the
// low-branch noise, the high-branch noise and the bypass.
inline constexpr int kSpeechFrameSize = 3 * kSpeechResonators + 4;
inline constexpr int kSpeechVoiceGain = 3 * kSpeechResonators;
inline constexpr int kSpeechLowNoiseGain = kSpeechVoiceGain + 1;
inline constexpr int kSpeechHighNoiseGain = kSpeechVoiceGain + 2;
inline constexpr int kSpeechBypassGain = kSpeechVoiceGain + 3;

// The sound side of the speech voice: seven resonators over the excitation plus noise, whose
// coefficients glide linearly over each block from the current frame to the target frame, then
// two DC blockers and a fixed output resonator. The frames are computed once per control tick
// from speech elements (aim); render does only linear steps per sample.
struct FormantBank {
    struct Resonator {
        float y1, y2;  // last two outputs
    };

    float currentFrame[kSpeechFrameSize];  // in use; resonator k uses triple k
    float targetFrame[kSpeechFrameSize];   // reached at the end of the next rendered block
    Resonator resonators[kSpeechResonators];
    float lastLowSample;  // the high branch takes the low branch's difference
    float formantScale;   // factor on every resonator frequency, 1 after init
    uint32_t noiseSeed;
    float noiseState;
    float dcState1, dcState2;
    Resonator outputResonator;
    // From the sample rate (setRate): radians per sample per Hz, 2 pi / R, and the pole radius
    // exponent per Hz of bandwidth, -pi / R.
    float freqScale;
    float bwScale;
    float outputCoeffs[3];  // output resonator (a, b, c), set by init

    // Sample rate in Hz (1 and up). Call before init.
    void setRate(int32_t rate);
    // Clears every state and computes the output resonator. Both frames become the pause
    // element at a formant scale of 0 (all resonators at 0 Hz, every gain 2^(-70/6) or less),
    // then the scale becomes 1.
    void init(const ElementTable& elements);
    // The filters' states and the noise generator as init leaves them; frames, scales and
    // coefficients stay.
    void clearStates();
    // Both frames to the pause element at the current formant scale; filter states stay.
    void silence(const ElementTable& elements);
    // Controller 5, value 0 to 127: scale 2^((value - 64) / 128), 0.707 to 1.41.
    void setFormantScale(int32_t value);
    // The target frame for the next block.
    void aim(const ElementTable& elements, const SpeechTarget& target);
    // Filters interleaved stereo frames in place: the left samples are the excitation, the
    // mono result goes to both sides.
    void render(float* buffer, int frames);

  private:
    void computeFrame(float* frame, const ElementTable& elements, const SpeechTarget& t) const;
};

}  // namespace vantorelle
