#pragma once
// Named views of the working parameters each unit's setup reads. The engine rebuilds the
// working sets from the patch and its routes once per control tick (voiceParams, 59 floats per
// voice; channelParams, 29 per channel; the 22 global values once per song); a view points at
// the consecutive floats of one unit group and names them after the fields of the parameter
// layout (synth/core/ParamLayout.h), so a unit reads `p.cutoff()`, not `p[1]`.
//
// Every value is a modulated parameter: 0 to 128, fractions allowed (a route can move a byte
// anywhere in that range). "Rounded" means to the nearest integer, ties to even.
#include "synth/core/ParamLayout.h"

namespace vantorelle {

// Oscillator: kOscillatorParamCount values.
struct OscillatorParams {
    const float* values;
    constexpr OscillatorParams(const float* v) : values(v) {}
    // Rounded, low 3 bits: 0 off, 1 triangle/saw, 2 pulse, 3 sine, 4 noise, 5 phase mod, 6/7 aux.
    float mode() const { return values[kOscMode]; }
    float ring() const { return values[kOscRing]; }      // rounded, bit 0: multiply
    float coarse() const { return values[kOscCoarse]; }  // semitones + 64
    float fine() const { return values[kOscFine]; }      // 1/128 semitones + 64
    // Triangle/saw corner, pulse width (64 square) or noise colour: 0..128 = 0..1 of a cycle.
    float colour() const { return values[kOscColour]; }
    float gain() const { return values[kOscGain]; }  // level p/128
};

// Filter: kFilterParamCount values.
struct FilterParams {
    const float* values;
    constexpr FilterParams(const float* v) : values(v) {}
    // Rounded: 0 bypass, 1..5 state-variable modes, 6 and 7 ladder (see Filter for others).
    float mode() const { return values[kFilterMode]; }
    float cutoff() const { return values[kFilterCutoff]; }        // 2^(10 (p/128 - 1)) x rate scale
    float resonance() const { return values[kFilterResonance]; }  // 0 none .. 128 most
};

// Envelope: kEnvelopeParamCount values.
struct EnvelopeParams {
    const float* values;
    constexpr EnvelopeParams(const float* v) : values(v) {}
    float attack() const { return values[kEnvAttack]; }    // step 2^(7 - 0.09375 p) per tick
    float decay() const { return values[kEnvDecay]; }      // 0 instant .. 128 slowest
    float sustain() const { return values[kEnvSustain]; }  // level where decay ends, 0..128
    // 64 holds the sustain level, lower fades, higher climbs (2^((p - 64) 0.0019375) per tick).
    float sustainRate() const { return values[kEnvSustainRate]; }
    float release() const { return values[kEnvRelease]; }  // 0 instant .. 128 slowest
    float gain() const { return values[kEnvGain]; }        // output scale p/128
};

// LFO: kLfoParamCount values.
struct LfoParams {
    const float* values;
    constexpr LfoParams(const float* v) : values(v) {}
    // Rounded: 0 saw, 1 triangle, 2 square, 3 sine, 4 sample and hold (others as in Lfo).
    float wave() const { return values[kLfoWave]; }
    float keySync() const { return values[kLfoKeySync]; }  // rounded, non-zero: restart per note
    float oneShot() const { return values[kLfoOneShot]; }  // rounded, non-zero: one cycle
    float rate() const { return values[kLfoRate]; }        // 2^(10 (p/128 - 1)) / 4 cycles per tick
    float phase() const { return values[kLfoPhase]; }      // start phase, 0..128 = one cycle
    float polarity() const { return values[kLfoPolarity]; }  // rounded: 0 +, 1 -, 2 bipolar
    float amount() const { return values[kLfoAmount]; }      // output depth, 0..128
};

// Distortion (the voice's and, in stereo form, the channel's): kDistortionParamCount values.
struct DistortionParams {
    const float* values;
    constexpr DistortionParams(const float* v) : values(v) {}
    // Rounded, low 4 bits: 0 off, 1 saturate, 2 clip, 3 crush, 4 reduce, 5..11 filters.
    float mode() const { return values[kDistMode]; }
    float gain() const { return values[kDistGain]; }  // drive 2^((p - 32)/16): 32 unity
    // Saturate/clip: output level p/128; crush: step count; reduce: rate; filters: cutoff.
    float paramA() const { return values[kDistParamA]; }
    // Saturate/clip: bias (p - 64)/64; crush: rounded XOR mask; filters: resonance.
    float paramB() const { return values[kDistParamB]; }
};

// Modulated delay (the channel's chorus and the master's stereo delay): kModDelayParamCount.
struct ModDelayParams {
    const float* values;
    constexpr ModDelayParams(const float* v) : values(v) {}
    float mix() const { return values[kModDelayMix]; }            // wet (p - 64)/64, dry 1 - |wet|
    float feedback() const { return values[kModDelayFeedback]; }  // (p - 64)/64
    // Base delays, rounded p x 8 samples on a channel's lines, p x 248 on the master's.
    float timeLeft() const { return values[kModDelayTimeL]; }
    float timeRight() const { return values[kModDelayTimeR]; }
    float rate() const { return values[kModDelayRate]; }    // 2^(10 (p/128 - 1)) x 20.27 Hz
    float depth() const { return values[kModDelayDepth]; }  // rounded p/128 x 1023 samples
    float phase() const { return values[kModDelayPhase]; }  // right tap (p - 64)/128 cycle ahead
};

// Compressor (each channel's and the master's): kCompressorParamCount values.
struct CompressorParams {
    const float* values;
    constexpr CompressorParams(const float* v) : values(v) {}
    float mode() const { return values[kCompMode]; }            // rounded: 0 off, 1 peak, 2 RMS
    float stereo() const { return values[kCompStereo]; }        // rounded: 0 linked, 1 per side
    float autoGain() const { return values[kCompAutoGain]; }    // rounded, non-zero: no make-up
    float lookahead() const { return values[kCompLookahead]; }  // ms at 44.1 kHz, p x 44.1
    float threshold() const { return values[kCompThreshold]; }  // 8 x 2^(10 (p/128 - 1))
    float ratio() const { return values[kCompRatio]; }          // p/128: 0 none .. 1 limiting
    float attack() const { return values[kCompAttack]; }        // coefficient 2^(-12 p/128)
    float release() const { return values[kCompRelease]; }      // coefficient 2^(-16 p/128)
    float outGain() const { return values[kCompOutGain]; }      // 2^((p - 64)/16)
};

// Reverb (master section): kReverbParamCount global values.
struct ReverbParams {
    const float* values;
    constexpr ReverbParams(const float* v) : values(v) {}
    float time() const { return values[kReverbTime]; }        // decay exponent (64 / (p + 1))^2
    float damping() const { return values[kReverbDamping]; }  // p/128, 0 freezes at silence
    float lowCut() const { return values[kReverbLowCut]; }    // output low cut (p/128)^4
    float gain() const { return values[kReverbGain]; }        // input gain p/128
};

// The voice's 59 working parameters.
struct VoiceParams {
    const float* values;
    constexpr VoiceParams(const float* v) : values(v) {}
    float pan() const { return values[kParamPan]; }              // 0 left, 64 centre, 128 right
    float transpose() const { return values[kParamTranspose]; }  // semitones + 64
    OscillatorParams osc(int i) const {                          // i = 0, 1, 2
        return values + kParamOsc1 + kOscillatorParamCount * i;
    }
    FilterParams filter(int i) const { return values + kParamFilter1 + kFilterParamCount * i; }
    // Rounded: 0 filter 1 only, 2 parallel, anything else serial.
    float filterRouting() const { return values[kParamFilterRouting]; }
    // Parallel mix: 0 filter 1 only, 64 both at full weight, 128 filter 2 only.
    float filterBalance() const { return values[kParamFilterBalance]; }
    DistortionParams distortion() const { return values + kParamDistortion; }
    EnvelopeParams env(int i) const { return values + kParamEnv1 + kEnvelopeParamCount * i; }
    LfoParams lfo(int i) const { return values + kParamLfo1 + kLfoParamCount * i; }
    // Rounded: what a note-on resets, 0 nothing, 1 oscillator phases, 2 everything.
    float retrigger() const { return values[kParamRetrigger]; }
};
static_assert(kParamOsc2 == kParamOsc1 + kOscillatorParamCount &&
              kParamFilter2 == kParamFilter1 + kFilterParamCount &&
              kParamEnv2 == kParamEnv1 + kEnvelopeParamCount &&
              kParamLfo2 == kParamLfo1 + kLfoParamCount);

// A channel strip's 29 working parameters.
struct ChannelParams {
    const float* values;
    constexpr ChannelParams(const float* v) : values(v) {}
    float volume() const { return values[kChannelVolume]; }          // gain p/128 x 0.6
    float aux1Return() const { return values[kChannelAux1Return]; }  // p/128
    float aux2Return() const { return values[kChannelAux2Return]; }
    float aux1Send() const { return values[kChannelAux1Send]; }  // p/128 x 0.6
    float aux2Send() const { return values[kChannelAux2Send]; }
    float reverbSend() const { return values[kChannelReverbSend]; }  // p/128 x 0.6 x volume
    float delaySend() const { return values[kChannelDelaySend]; }
    float fxOrder() const { return values[kChannelFxOrder]; }      // rounded: 0 distortion first
    float bassBoost() const { return values[kChannelBassBoost]; }  // rounded 0 off, else 2^(p/64)
    DistortionParams distortion() const { return values + kChannelDistortion; }
    ModDelayParams modDelay() const { return values + kChannelModDelay; }
    CompressorParams compressor() const { return values + kChannelCompressor; }
};

// The 22 global values (GlobalParams bytes as floats, not modulated).
struct GlobalParamsView {
    const float* values;
    constexpr GlobalParamsView(const float* v) : values(v) {}
    ReverbParams reverb() const { return values + kGlobalReverb; }
    ModDelayParams delay() const { return values + kGlobalDelay; }
    float lowCut() const { return values[kGlobalLowCut]; }    // coefficient ((p + 1)/128)^2
    float highCut() const { return values[kGlobalHighCut]; }  // same law, 127 switches it off
    CompressorParams compressor() const { return values + kGlobalCompressor; }
};

}  // namespace vantorelle
