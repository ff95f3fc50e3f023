#pragma once
#include <cstdint>

#include "synth/Buses.h"
#include "synth/ParamLayout.h"
#include "synth/voice/Distortion.h"
#include "synth/voice/Envelope.h"
#include "synth/voice/Filter.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Oscillator.h"

namespace vantorelle {

// kVoiceParamCount and the offsets of the unit groups inside the voice parameters
// (kParamOsc1 ...) come from the parameter tables in synth/ParamLayout.h.

// One voice slot: three oscillators, two filters (single, serial or parallel), a distortion,
// a DC blocker and an amplitude ramp following envelope 1, panned into the channel buffer.
struct Voice {
    enum Routing : int32_t { kFilter1Only = 0, kSerial = 1, kParallel = 2 };
    enum Retrigger : int32_t { kLegato = 0, kRestartPhases = 1, kRestartAll = 2 };

    int32_t note;  // MIDI note of the current note, without transposition
    float velocity;
    int32_t gate;         // 1 from note-on to note-off
    float amp;            // output gain now
    float ampStep;        // per-sample change of amp during this tick
    float transposition;  // semitones
    int32_t routing;      // 0 filter 1, 2 parallel, anything else serial
    float panLeft;
    float panRight;
    float weight1;  // parallel mix weights
    float weight2;
    int32_t retriggerMode;
    Oscillator osc1, osc2, osc3;
    Filter filter1, filter2;
    Envelope env1, env2;  // env1 shapes the amplitude and ends the voice
    Lfo lfo1, lfo2;
    Distortion distortion;
    float dcLastIn;
    float dcLastOut;

    // Every field: no note, silent, settings zero, every unit initialised.
    void init();
    // The units' running state (all sound off); note, velocity, gain and the settings stay, so
    // a later legato note continues from them.
    void reset();
    void noteOn(int32_t note, int32_t velocity, const RateConstants& rates);
    void noteOff();
    // The working parameters, once per control tick and at note-on.
    void setup(VoiceParams p, const RateConstants& rates);
    // Envelopes and LFOs one tick on; sets the amplitude ramp for the next block.
    void tick(const RateConstants& rates);
    // Adds n frames of this voice into out (interleaved stereo), working in
    // scratch.voiceScratch. aux: the auxiliary buses as the voice's channel hears them.
    void render(int n, const RateConstants& rates, const AuxInputs& aux, float* out,
                RenderScratch& scratch);
    // count (1 .. kVoiceGroupSize) voices of one channel, given in slot order: the same out as
    // voices[0]->render(...), voices[1]->render(...), ... The filters and output stages run side
    // by side whatever the voices' routing and filter modes; the additions into out keep the
    // given order. Works in scratch.voiceLanes.
    static void renderGroup(Voice* const* voices, int count, int n, const RateConstants& rates,
                            const AuxInputs& aux, float* out, RenderScratch& scratch);
    // The same at a given lane width (2: the voices' own code, 4: SSE, 8: AVX2, only where
    // simd::supportedLaneWidth() allows it); the overloads without it use the widest the CPU
    // runs. Every width gives the same bits.
    static void renderGroup(Voice* const* voices, int count, int n, const RateConstants& rates,
                            const AuxInputs& aux, float* out, RenderScratch& scratch,
                            int laneWidth);

    // The stages of render. renderOscillators fills main; renderFilters processes main in
    // place (second: filter 2's output in parallel routing); renderOutput runs distortion, DC
    // blocker, gain ramp and pan, adding into out.
    void renderOscillators(float* main, int n, const AuxInputs& aux);
    void renderFilters(float* main, float* second, int n);
    void renderOutput(float* main, int n, const RateConstants& rates, float* out);
    // The output stage without the distortion: DC blocker, gain ramp and pan into out.
    void addToChannel(const float* main, int n, const RateConstants& rates, float* out);
    // Oscillators, filters and distortion of count voices (of any channels, at most
    // kMaxPackedVoices) into their own mono buffers main[j] (second[j]: the parallel routing's
    // work buffer at lane width 2). The filters of all the voices run side by side whatever
    // their channels, routings and modes.
    static void renderSources(Voice* const* voices, int count, int n, const AuxInputs& aux,
                              float* const* main, float* const* second);
    static void renderSources(Voice* const* voices, int count, int n, const AuxInputs& aux,
                              float* const* main, float* const* second, int laneWidth);
    // Then the DC blockers, gain ramps and pans of count voices from those buffers, voice j
    // adding into out[j] (its channel's buffer); the voices of one channel come together, in
    // slot order. The same buffers as rendering the voices one by one.
    static void renderOutputs(Voice* const* voices, int count, int n, const RateConstants& rates,
                              float* const* main, float* const* out);
    static void renderOutputs(Voice* const* voices, int count, int n, const RateConstants& rates,
                              float* const* main, float* const* out, int laneWidth);
    // The filter stages of count voices (any channels, routings and modes) in place on main[j],
    // as renderFilters, followed by the distortion of the voices whose distortion mode is a
    // filter; at lane widths 4 and 8 all of them side by side.
    static void renderFilterStages(Voice* const* voices, int count, float* const* main,
                                   float* const* second, int n, int laneWidth);
    bool finished() const { return env1.state == Envelope::kOff; }
    // Bit 0: an oscillator reads auxBus1 (mode 6), bit 1: auxBus2 (mode 7).
    unsigned auxInputMask() const;
};

}  // namespace vantorelle
