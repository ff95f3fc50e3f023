#include "synth/voice/Voice.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "synth/core/BitCast.h"
#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/LaneWidth.h"
#include "synth/simd/Lanes.h"
#include "synth/units/DcBlockerKernel.h"
#include "synth/voice/Avx2Voice.h"
#include "synth/voice/VoiceFilterLanes.h"
#include "synth/voice/VoiceOutputLanes.h"

namespace vantorelle {

void Voice::init(uint32_t seed) {
    clearRecord(*this);
    osc1.init(0);
    osc2.init(1);
    osc3.init(2);
    env1.init();
    env2.init();
    filter1.init();
    filter2.init();
    lfo1.init(lfoSeed(seed, 1));
    lfo2.init(lfoSeed(seed, 2));
    distortion.init();
    dcLastIn = 0.0f;
    dcLastOut = 0.0f;
}

void Voice::reset(uint32_t seed) {
    applyResets(kResetUnits | kResetDc);
    env1.reset();
    env2.reset();
    lfo1.reset(lfoSeed(seed, 1));
    lfo2.reset(lfoSeed(seed, 2));
}

void Voice::noteOn(int32_t n, int32_t v, const RateConstants& rates) {
    note = n;
    const float pitch = static_cast<float>(n) + transposition;
    osc1.note = pitch;
    osc2.note = pitch;
    osc3.note = pitch;
    velocity = static_cast<float>(v);
    gate = 1;
    // Attack starts from the envelopes' current levels (legato) unless everything restarts.
    env1.state = Envelope::kAttack;
    env2.state = Envelope::kAttack;
    if (retriggerMode == kRestartAll) {
        env1.level = 0.0f;
        env2.level = 0.0f;
    }
    // The rendering state: phases (unless legato), everything (restart all), the DC blocker.
    applyResets(noteOnResets());
    osc1.updatePitch(rates);
    osc2.updatePitch(rates);
    osc3.updatePitch(rates);
    appliedUnits &= ~uint32_t{kAppliedOscillators};
    lfo1.noteOn();
    lfo2.noteOn();
}

uint8_t Voice::noteOnResets() const {
    uint8_t resets = kResetDc;
    if (retriggerMode != kLegato) resets |= kResetPhases;
    if (retriggerMode == kRestartAll) resets |= kResetUnits | kResetAmp;
    return resets;
}

void Voice::applyResets(uint8_t resets) {
    if (resets & kResetInit) init(0);  // the LFOs' seeds do not matter for rendering
    if (resets & kResetPhases) {
        osc1.phase = 0;
        osc2.phase = 0;
        osc3.phase = 0;
    }
    if (resets & kResetUnits) {
        osc1.reset(0);
        osc2.reset(1);
        osc3.reset(2);
        filter1.reset();
        filter2.reset();
        distortion.reset();
    }
    if (resets & kResetAmp) amp = 0.0f;
    if (resets & kResetDc) {
        dcLastIn = 0.0f;
        dcLastOut = 0.0f;
    }
}

// Only lowers the gate; the envelopes see it at the next tick, and the current gain ramp runs on
// until then.
void Voice::noteOff() {
    gate = 0;
}

uint64_t Voice::setup(VoiceParams p, const RateConstants& rates, uint32_t units) {
    // Set-ups skipped where their inputs are unchanged; compared by bit pattern, as -0 and +0
    // or NaNs may differ. The rates stay fixed between inits. Bit i of moved: parameter i
    // differs from the one last applied.
    const uint64_t moved = simd::differingBits(p.values, appliedParams, kVoiceParamCount);
    std::memcpy(appliedParams, p.values, sizeof appliedParams);
    applySetup(rates, units, moved);
    return moved;
}

void Voice::setupMoved(const float* values, const RateConstants& rates, uint32_t units,
                       uint64_t moved) {
    const uint64_t taken = moved & kEveryParam;
    if (taken == kEveryParam) {
        std::memcpy(appliedParams, values, sizeof appliedParams);
    } else {
        int k = 0;
        for (uint64_t m = taken; m != 0; m &= m - 1)
            appliedParams[std::countr_zero(m)] = values[k++];
    }
    applySetup(rates, units, moved);
}

void Voice::applySetup(const RateConstants& rates, uint32_t units, uint64_t moved) {
    const VoiceParams p(appliedParams);
    constexpr float kCentre = 64.0f;
    constexpr float kPerUnit = 1.0f / 128.0f;
    constexpr float kBalanceRange = 1.0f / 64.0f;
    transposition = p.transpose() - kCentre;
    retriggerMode = toInt32(p.retrigger());
    uint32_t applied = appliedUnits;
    auto movedAny = [&](std::initializer_list<int> params) {
        uint64_t mask = 0;
        for (int i : params) mask |= uint64_t{1} << i;
        return (moved & mask) != 0;
    };
    // The oscillators' pitch and the output settings only where rendering asks for them, the
    // output settings again only when their parameters moved: each is a pure function of those.
    if ((units & (kAppliedOscillators | kAppliedOutput)) != 0) {
        const float pitch = static_cast<float>(note) + transposition;
        osc1.note = pitch;
        osc2.note = pitch;
        osc3.note = pitch;
        if (bitCast<uint32_t>(appliedPitch) != bitCast<uint32_t>(pitch)) {
            appliedPitch = pitch;
            applied &= ~uint32_t{kAppliedOscillators};
        }
    }
    if ((units & kAppliedOutput) != 0 &&
        ((applied & kAppliedOutput) == 0 ||
         movedAny({kParamFilterRouting, kParamPan, kParamFilterBalance}))) {
        routing = toInt32(p.filterRouting());
        // Equal-power pan: 0 left only, 64 both at 0.7071, 128 right only.
        const float x = p.pan() * kPerUnit;
        panLeft = std::sqrt(1.0f - x);
        panRight = std::sqrt(x);
        // Balance 0 keeps filter 1 only, 64 both at full weight, 128 filter 2 only.
        const float balance = p.filterBalance() - kCentre;
        const float b = balance * kBalanceRange;
        if (toInt32(balance) < 0) {
            weight1 = 1.0f;
            weight2 = 1.0f + b;
        } else {
            weight1 = 1.0f - b;
            weight2 = 1.0f;
        }
    }
    auto changed = [&](uint32_t unit, int offset, int count) {
        const uint64_t slice = ((uint64_t{1} << count) - 1) << offset;
        return (units & unit) != 0 && ((applied & unit) == 0 || (moved & slice) != 0);
    };
    if (changed(kAppliedOsc1, kParamOsc1, kOscillatorParamCount)) osc1.setup(p.osc(0), rates);
    if (changed(kAppliedOsc2, kParamOsc2, kOscillatorParamCount)) osc2.setup(p.osc(1), rates);
    if (changed(kAppliedOsc3, kParamOsc3, kOscillatorParamCount)) osc3.setup(p.osc(2), rates);
    if (changed(kAppliedEnv1, kParamEnv1, kEnvelopeParamCount)) env1.setup(p.env(0));
    if (changed(kAppliedEnv2, kParamEnv2, kEnvelopeParamCount)) env2.setup(p.env(1));
    if (changed(kAppliedFilter1, kParamFilter1, kFilterParamCount))
        filter1.setup(p.filter(0), rates);
    if (changed(kAppliedFilter2, kParamFilter2, kFilterParamCount))
        filter2.setup(p.filter(1), rates);
    if (changed(kAppliedLfo1, kParamLfo1, kLfoParamCount)) lfo1.setup(p.lfo(0));
    if (changed(kAppliedLfo2, kParamLfo2, kLfoParamCount)) lfo2.setup(p.lfo(1));
    if (changed(kAppliedDistortion, kParamDistortion, kDistortionParamCount))
        distortion.setup(p.distortion(), rates);
    // Every unit asked for now holds the settings of its slice of values; the others do not.
    appliedUnits = units;
}

void Voice::tick(const RateConstants& rates) {
    tickModulation();
    rampTo(env1.output, rates);
}

void Voice::tickModulation() {
    env1.tick(gate);
    env2.tick(gate);
    lfo1.tick();
    lfo2.tick();
}

void Voice::rampTo(float envelope, const RateConstants& rates) {
    constexpr float kPerUnit = 1.0f / 128.0f;
    // amp reaches envelope 1's value at the end of the block
    ampStep = (envelope * kPerUnit - amp) * rates.invTickLength;
}

namespace {

using simd::F32x4;

void mixParallel(float* main, const float* second, float w1, float w2, int n) {
    for (int i = 0; i < n; ++i) main[i] = main[i] * w1 + second[i] * w2;
}

// The distortion units after Voice::renderFilterStages, which has run the filter modes' filter A
// already (leaving its stride 1, as Distortion::render does).
void renderDistortions(Voice* const* voices, int count, float* const* main, int n) {
    // Voices with a distortion filter had their whole distortion done in the filter stage, so
    // rendering it here would apply it twice.
    for (int j = 0; j < count; ++j) {
        Distortion& d = voices[j]->distortion;
        if (filterlanes::hasDistortionFilter(*voices[j]))
            d.filterA.stride = 1;
        else
            d.render(main[j], main[j], n);
    }
}

}  // namespace

// Adds to out rather than overwriting it; the caller clears it. The two scratch buffers hold the
// mono signal and the parallel routing's second filter.
void Voice::render(int n, const RateConstants& rates, const AuxInputs& aux, float* out,
                   RenderScratch& scratch) {
    float* main = scratch.voiceScratch[0];
    float* second = scratch.voiceScratch[1];
    renderOscillators(main, n, aux);
    renderFilters(main, second, n);
    renderOutput(main, n, rates, out);
}

void Voice::renderGroup(Voice* const* voices, int count, int n, const RateConstants& rates,
                        const AuxInputs& aux, float* out, RenderScratch& scratch) {
    renderGroup(voices, count, n, rates, aux, out, scratch, simd::supportedLaneWidth());
}

void Voice::renderGroup(Voice* const* voices, int count, int n, const RateConstants& rates,
                        const AuxInputs& aux, float* out, RenderScratch& scratch, int laneWidth) {
    // Every voice gets its own working buffers but the same output pointer, so the voices sum into
    // one channel.
    for (int j = 0; j < count; ++j) {
        scratch.packedMain[j] = scratch.voiceMain[j];
        scratch.packedSecond[j] = scratch.voiceSecond[j];
        scratch.packedOut[j] = out;
    }
    renderSources(voices, count, n, aux, scratch.packedMain, scratch.packedSecond, laneWidth);
    renderOutputs(voices, count, n, rates, scratch.packedMain, scratch.packedOut, laneWidth);
}

void Voice::renderSources(Voice* const* voices, int count, int n, const AuxInputs& aux,
                          float* const* main, float* const* second) {
    renderSources(voices, count, n, aux, main, second, simd::supportedLaneWidth());
}

void Voice::renderSources(Voice* const* voices, int count, int n, const AuxInputs& aux,
                          float* const* main, float* const* second, int laneWidth) {
    // Each voice's three oscillators in order into its cleared buffer, the noise generators of
    // all the voices side by side. Only the first 3 * count entries are read, so the rest stay
    // uncleared.
    Oscillator* oscillators[3 * kMaxPackedVoices];
    for (int j = 0; j < count; ++j) {
        std::memset(main[j], 0, sizeof(float) * n);
        oscillators[3 * j] = &voices[j]->osc1;
        oscillators[3 * j + 1] = &voices[j]->osc2;
        oscillators[3 * j + 2] = &voices[j]->osc3;
    }
    // GCC cannot see that renderGroup reads only the entries set above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    Oscillator::renderGroup(oscillators, 3, main, count, n, aux.bus1, aux.bus2, laneWidth);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    renderFilterStages(voices, count, main, second, n, laneWidth);
    renderDistortions(voices, count, main, n);
}

void Voice::renderFilterStages(Voice* const* voices, int count, float* const* main,
                               float* const* second, int n, int laneWidth) {
    if (laneWidth >= 8) {
        simd::renderFilterStagesAvx2(voices, count, main, n);
    } else if (laneWidth >= 4 || simd::kMinLaneWidth >= 4) {
        filterlanes::renderFilterStages<F32x4>(voices, count, main, n);
    } else {
        for (int j = 0; j < count; ++j) {
            voices[j]->renderFilters(main[j], second[j], n);
            if (filterlanes::hasDistortionFilter(*voices[j]))
                voices[j]->distortion.render(main[j], main[j], n);
        }
    }
}

void Voice::renderOutputs(Voice* const* voices, int count, int n, const RateConstants& rates,
                          float* const* main, float* const* out) {
    renderOutputs(voices, count, n, rates, main, out, simd::supportedLaneWidth());
}

void Voice::renderOutputs(Voice* const* voices, int count, int n, const RateConstants& rates,
                          float* const* main, float* const* out, int laneWidth) {
    if (laneWidth < 4 && simd::kMinLaneWidth < 4) {
        for (int j = 0; j < count; ++j) voices[j]->addToChannel(main[j], n, rates, out[j]);
        return;
    }
    if (laneWidth >= 8)
        simd::renderOutputsAvx2(voices, count, n, rates.dcCoeff, main, out);
    else
        outputlanes::renderOutputs<F32x4>(voices, count, n, rates.dcCoeff, main, out);
}

// Bit 0 is set if an oscillator reads bus 1, bit 1 if one reads bus 2. Only the low three bits of
// the mode count: modes 6, 1 and 15 give 3, as 15 & 7 is 7.
unsigned Voice::auxInputMask() const {
    unsigned mask = 0;
    for (const Oscillator* o : {&osc1, &osc2, &osc3}) {
        if ((o->mode & 7) == 6) mask |= 1u;
        if ((o->mode & 7) == 7) mask |= 2u;
    }
    return mask;
}

// The order is audible: a ring or phase-modulation oscillator works on what the ones before it
// left in main.
void Voice::renderOscillators(float* main, int n, const AuxInputs& aux) {
    std::memset(main, 0, sizeof(float) * n);
    osc1.render(main, n, aux.bus1, aux.bus2);
    osc2.render(main, n, aux.bus1, aux.bus2);
    osc3.render(main, n, aux.bus1, aux.bus2);
}

// The result ends up in main for every routing. Any value other than the two named cases runs the
// filters in series, and second is written only in parallel.
void Voice::renderFilters(float* main, float* second, int n) {
    // The paired renders give the same samples as the two filters one after the other, with
    // their recursions overlapped in one loop.
    switch (routing) {
        case kFilter1Only:
            filter1.render(main, main, n);
            break;
        case kParallel:
            Filter::renderParallel(filter1, filter2, main, main, second, n);
            mixParallel(main, second, weight1, weight2, n);
            break;
        default:
            Filter::renderSeries(filter1, filter2, main, main, n);
            break;
    }
}

// Distortion goes before the DC blocker so that an offset it adds is removed too.
void Voice::renderOutput(float* main, int n, const RateConstants& rates, float* out) {
    distortion.render(main, main, n);
    addToChannel(main, n, rates, out);
}

void Voice::addToChannel(const float* main, int n, const RateConstants& rates, float* out) {
    // DC blocker (adding and removing 2^-18 flushes values too small to matter), then the gain
    // ramp and pan. Every voice adds 2^-18 to each side, which the channel strip's DC blocker
    // removes. One loop: the output stage runs in the shadow of the blocker's recursion.
    const float r = rates.dcCoeff;
    // Local copies keep the state out of memory during the loop: out could alias the voice's
    // floats, which would force a reload after each store.
    float lastIn = dcLastIn;
    float lastOut = dcLastOut;
    float a = amp;
    const float step = ampStep;
    const float left = panLeft;
    const float right = panRight;
    for (int i = 0; i < n; ++i) {
        const float x = main[i];
        const float y = dcBlockStep(x, lastIn, lastOut, r, kDenormalOffset);
        lastIn = x;
        lastOut = y;
        const float s = y * a;
        // Stepping after use means sample i has gain amp + i * step. From 0.25 with step 0.01 over
        // 50 samples, the last one uses 0.74 and 0.75 is stored for the next ramp.
        a += step;
        out[2 * i] += s * left + kDenormalOffset;
        out[2 * i + 1] += s * right + kDenormalOffset;
    }
    dcLastIn = lastIn;
    dcLastOut = lastOut;
    amp = a;
}

}  // namespace vantorelle
