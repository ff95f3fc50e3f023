#pragma once
#include <cstdint>

#include "synth/Buses.h"
#include "synth/voice/Distortion.h"
#include "synth/voice/Envelope.h"
#include "synth/voice/Filter.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Oscillator.h"

namespace vantorelle {

// Number of working parameters of a voice (the voice block of a patch).
inline constexpr int kVoiceParamCount = 59;

struct Voice {
    int32_t note;
    float velocity;
    int32_t gate;
    float amp;
    float ampStep;
    float transposition;
    int32_t routing;
    float panLeft;
    float panRight;
    float weight1;
    float weight2;
    int32_t retriggerMode;
    Oscillator osc1, osc2, osc3;
    Filter filter1, filter2;
    Envelope env1, env2;
    Lfo lfo1, lfo2;
    Distortion distortion;
    float dcLastIn;
    float dcLastOut;

    void init();
    void noteOn(int32_t note, int32_t velocity);
    void noteOff();
    void setup(const float* params);
    void tick();
    // Adds n frames of this voice into buses.channelBuffer, working in buses.voiceScratch.
    void render(int n, Buses& buses);
    bool finished() const { return env1.state == 0; }
};

}  // namespace vantorelle
