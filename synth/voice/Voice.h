#pragma once
#include <cstdint>

#include "synth/core/ParamLayout.h"
#include "synth/units/Distortion.h"
#include "synth/units/Filter.h"
#include "synth/voice/Envelope.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Oscillator.h"
#include "synth/voice/RenderScratch.h"

namespace vantorelle {

// kVoiceParamCount and the offsets of the unit groups inside the voice parameters
// (kParamOsc1 ...) come from the parameter tables in synth/core/ParamLayout.h.

// One voice slot: three oscillators, two filters (single, serial or parallel), a distortion,
// a DC blocker and an amplitude ramp following envelope 1, panned into the channel buffer.
struct Voice {
    enum Routing : int32_t { kFilter1Only = 0, kSerial = 1, kParallel = 2 };
    enum Retrigger : int32_t { kLegato = 0, kRestartPhases = 1, kRestartAll = 2 };
    enum AppliedUnit : uint32_t {
        kAppliedOsc1 = 1u << 0,
        kAppliedOsc2 = 1u << 1,
        kAppliedOsc3 = 1u << 2,
        kAppliedOscillators = kAppliedOsc1 | kAppliedOsc2 | kAppliedOsc3,
        kAppliedEnv1 = 1u << 3,
        kAppliedEnv2 = 1u << 4,
        kAppliedFilter1 = 1u << 5,
        kAppliedFilter2 = 1u << 6,
        kAppliedLfo1 = 1u << 7,
        kAppliedLfo2 = 1u << 8,
        kAppliedDistortion = 1u << 9,
        kAppliedOutput = 1u << 10,  // routing, pan, the parallel weights and the pitch
        kAppliedAll = (1u << 11) - 1,
        kAppliedControl = kAppliedEnv1 | kAppliedEnv2 | kAppliedLfo1 | kAppliedLfo2,
        kAppliedRendering = kAppliedAll & ~kAppliedControl,
    };
    // Running state that the control side restarts (note-on, all sound off, a reset) and the
    // voice's rendering copy restarts in turn before its next block (applyResets).
    enum Reset : uint8_t {
        kResetInit = 1,    // init: every field
        kResetPhases = 2,  // the oscillators' phases
        kResetUnits = 4,   // oscillators, filters and distortion (reset)
        kResetAmp = 8,     // the output gain to 0
        kResetDc = 16,     // the DC blocker
    };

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
    // What the units' set-ups last applied: the voice parameters (each unit reads only its own
    // slice; a copy set up through setupMoved keeps its working set here) and the oscillators'
    // pitch (note + transposition). Bit u of appliedUnits (kApplied*) is set while unit u's
    // settings are those of its slice; 0 after init and for the oscillators after a note-on
    // (which recomputes their pitch itself).
    static_assert(kVoiceParamCount <= 64, "one bit per parameter in Voice::setup");
    static constexpr uint64_t kEveryParam = (uint64_t{1} << kVoiceParamCount) - 1;
    float appliedParams[kVoiceParamCount];
    float appliedPitch;
    uint32_t appliedUnits;

    // Every field: no note, silent, settings zero, every unit initialised; the LFOs'
    // sample-and-hold generators start from lfoSeed(seed, 1) and lfoSeed(seed, 2).
    void init(uint32_t seed);
    // The units' running state (all sound off); note, velocity, gain and the settings stay, so
    // a later legato note continues from them. The LFOs restart their generators from seed as
    // init does.
    void reset(uint32_t seed);
    void noteOn(int32_t note, int32_t velocity, const RateConstants& rates);
    // The running state noteOn restarts under the current retrigger mode (kReset...); reset
    // restarts kResetUnits | kResetDc.
    uint8_t noteOnResets() const;
    // Restarts the running state named by resets (kReset...), as init, noteOn and reset do.
    void applyResets(uint8_t resets);
    void noteOff();
    // The working parameters, once per control tick and at note-on. A unit whose slice (and for
    // the oscillators the pitch) is bit-identical to what it last applied is not set up again:
    // each unit's set-up writes only settings that are a pure function of those and the rates.
    // units (kApplied...): the units to set up (the others keep stale settings until asked
    // for): the control side needs the envelopes and LFOs, rendering the rest.
    // Returns the parameters that differed from the last set-up's (bit i: parameter i).
    uint64_t setup(VoiceParams p, const RateConstants& rates, uint32_t units = kAppliedAll);
    // The same for a copy whose set-ups follow another's, given what moved there: values holds
    // the parameters of moved's bits (i < kVoiceParamCount) in ascending order, taken into
    // appliedParams over the last set-up's (a superset is fine: a unit set up again from the
    // same slice keeps its bits). Every other parameter is the one last taken, so the copy
    // must take every set-up's bits in order.
    void setupMoved(const float* values, const RateConstants& rates, uint32_t units,
                    uint64_t moved);
    // The units asked for from appliedParams (moved: the parameters that may differ from the
    // last set-up's): what setup and setupMoved share.
    void applySetup(const RateConstants& rates, uint32_t units, uint64_t moved);
    // The next setup sets up every unit.
    void forgetSetup() { appliedUnits = 0; }
    // Envelopes and LFOs one tick on; sets the amplitude ramp for the next block.
    void tick(const RateConstants& rates);
    // The envelopes and LFOs alone (the control side's copy: the ramp is its rendering
    // copy's, from the kept envelope output).
    void tickModulation();
    // The amplitude ramp of the next block: from amp to envelope 1's output `envelope`.
    void rampTo(float envelope, const RateConstants& rates);
    // Adds n frames of this voice into out (interleaved stereo), working in
    // scratch.voiceScratch. aux: the auxiliary buses as the voice's channel hears them.
    void render(int n, const RateConstants& rates, const AuxInputs& aux, float* out,
                RenderScratch& scratch);
    // count (1 .. kMaxPackedVoices) voices of one channel, given in slot order: the same out as
    // voices[0]->render(...), voices[1]->render(...), ... Through renderSources and
    // renderOutputs, so the filters and output stages run side by side whatever the voices'
    // routing and filter modes; the additions into out keep the given order. Works in scratch's
    // packed buffers (voices may be scratch.packed).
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
