#pragma once
// Working voice parameters (as the engine hands them to Voice::setup) for the voice's unit
// tests and benchmarks, written by field name.
#include <array>

#include "synth/core/ParamLayout.h"

namespace vantorelle::test {

using VoiceParamSet = std::array<float, kVoiceParamCount>;

// A voice that adds nothing of its own: every oscillator off at centre pitch and colour,
// filters bypassed, distortion off, envelope 1 sustaining at full level from the first tick
// (gain 1), both sustain rates holding, both LFO rates 64.
inline VoiceParamSet plainVoiceParams(float pan = 64) {
    VoiceParamSet p{};
    p[kParamPan] = pan;
    p[kParamTranspose] = 64;
    for (int o : {kParamOsc1, kParamOsc2, kParamOsc3}) {
        p[o + kOscCoarse] = 64;
        p[o + kOscFine] = 64;
        p[o + kOscColour] = 64;
    }
    p[kParamFilterBalance] = 64;
    p[kParamEnv1 + kEnvSustain] = 128;     // sustain at the peak
    p[kParamEnv1 + kEnvSustainRate] = 64;  // hold
    p[kParamEnv1 + kEnvGain] = 128;        // gain 1
    p[kParamEnv2 + kEnvSustainRate] = 64;
    p[kParamLfo1 + kLfoRate] = 64;
    p[kParamLfo2 + kLfoRate] = 64;
    return p;
}

}  // namespace vantorelle::test
