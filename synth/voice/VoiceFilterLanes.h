#pragma once
// The voices' filter stage (filter 1 alone, both in series or both in parallel, any modes, then
// the distortion unit's filter when that is its mode) for any number of voices in lanes of V,
// written once over the lane type: Voice.cpp instantiates it for four lanes,
// synth/voice/Avx2Voice.cpp for eight. Each lane computes what Voice::renderFilters computes for
// its voice, operation for operation (no contraction), so every width gives the same bits.
//
// A lane runs both filter kinds of each of its filters and keeps the result of its own mode
// through bit masks, so voices of any routing and modes share a lane set: a block's voices fill
// few sets (the embedded song's 19 or so filtered voices three sets of eight), and a voice with
// no partner of its kind costs no loop of its own. Up to kSetsPerLoop sets step in one loop,
// their samples read and written through transposed chunks. A set skips the kinds none of its
// lanes runs, and the voices are sorted by routing, kinds and modes so that sets mostly run one
// kind and one mode.
//
// Everything here is in an anonymous namespace and templated on V: each unit has its own copy
// (the AVX2 unit must not define code the other units could link to).
#include <cstdint>
#include <cstring>

#include "synth/core/Block.h"
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"
#include "synth/units/FilterSteps.h"
#include "synth/voice/Voice.h"

namespace vantorelle {
namespace {

namespace filterlanes {

// What a filter of a voice runs: nothing (bypass, or filter 2 outside serial and parallel
// routing), the state-variable filter or the ladder.
enum Kind : int32_t { kNone = 0, kStateVariable = 1, kLadder = 2 };

inline int32_t kindOf(int32_t mode) {
    const int32_t m = mode & 7;
    return m == Filter::kBypass ? kNone : m < Filter::kLadderLowPass ? kStateVariable : kLadder;
}

// Routing as the render treats it: 0 filter 1 only, 2 parallel, anything else serial.
inline int32_t routingOf(int32_t routing) {
    return routing == Voice::kFilter1Only || routing == Voice::kParallel ? routing : Voice::kSerial;
}

// True when the voice's distortion unit is one of its filter modes: its filter A then runs here
// too, in series after the filter stage, as Distortion::render runs it.
inline bool hasDistortionFilter(const Voice& v) {
    const int32_t m = v.distortion.mode & 15;
    return m >= Distortion::kFirstFilter && m <= Distortion::kLastFilter;
}

// True when the voice's filters (the distortion's included) leave its buffer as it is (every
// filter in use bypassed, not parallel), so they need not run at all.
inline bool passesThrough(const Voice& v) {
    const int32_t r = routingOf(v.routing);
    return r != Voice::kParallel && kindOf(v.filter1.mode) == kNone &&
           (r == Voice::kFilter1Only || kindOf(v.filter2.mode) == kNone) && !hasDistortionFilter(v);
}

// A lane's bits as a mask: all set where on, clear elsewhere.
template <class V, int W>
V maskOf(const bool (&on)[W]) {
    return V::mask(on);
}

template <class V>
[[gnu::always_inline]] inline V pick(V m, V x, V y) {
    return (m & x) | andNot(m, y);
}

// One filter per lane, each of either kind or none. The kind a lane does not run starts from
// zero state and zero coefficients (it then stays finite and far from the denormal range) and
// is never stored back.
template <class V>
struct AnyFilterLanes {
    static constexpr int W = simd::kLaneCount<V>;
    V freq, damp, low, band;
    V p, k, feedback, s0, s1, s2, s3, s4;
    V isStateVariable, isLadder;
    V outLow, outBand, outHigh, outNotch, outPeak, outLadderHigh;
    bool anyStateVariable, anyLadder;
    // The state-variable mode every state-variable lane runs (Filter::kLowPass .. kPeak), or
    // kBypass where their modes differ: the register loops' output then needs no masks (in the
    // embedded song nearly half the sets are four low-pass filters).
    int32_t stateVariableMode;
    Filter* filters[W];
    int32_t kinds[W];

    // f[j] with kind[j] for j < lanes; the other lanes run nothing. Where no lane runs a
    // filter (filter 2 and the distortion's in most sets), step never reads the lanes' values,
    // so they are left unset.
    void load(Filter* const* f, const int32_t* kind, int lanes) {
        bool any = false;
        for (int j = 0; j < W; ++j) {
            filters[j] = j < lanes ? f[j] : nullptr;
            kinds[j] = j < lanes ? kind[j] : kNone;
            any = any || kinds[j] != kNone;
        }
        anyStateVariable = anyLadder = false;
        stateVariableMode = Filter::kBypass;
        if (!any) return;
        // Zeroed row by row: the aggregate's zero-initialisation becomes a string store, whose
        // start-up costs more than the stores.
        alignas(32) float c[12][W];
        for (float* row : c) simd::storeLanes(simd::splat<V>(0.0f), row);
        bool sv[W] = {}, ld[W] = {}, ol[W] = {}, ob[W] = {}, oh[W] = {}, on[W] = {}, op[W] = {},
             olh[W] = {};
        for (int j = 0; j < W; ++j) {
            if (kinds[j] == kNone) continue;
            const Filter& x = *filters[j];
            const int32_t m = x.mode & 7;
            if (kinds[j] == kStateVariable) {
                sv[j] = true;
                c[0][j] = x.freq;
                c[1][j] = x.damp;
                c[2][j] = x.lowState;
                c[3][j] = x.bandState;
                ol[j] = m == Filter::kLowPass;
                ob[j] = m == Filter::kBandPass;
                oh[j] = m == Filter::kHighPass;
                on[j] = m == Filter::kNotch;
                op[j] = m == Filter::kPeak;
                stateVariableMode = !anyStateVariable || stateVariableMode == m ? m : -1;
                anyStateVariable = true;
            } else {
                anyLadder = true;
                ld[j] = true;
                c[4][j] = x.ladderP;
                c[5][j] = x.ladderK;
                c[6][j] = x.ladderFeedback;
                c[7][j] = x.stage0;
                c[8][j] = x.stage1;
                c[9][j] = x.stage2;
                c[10][j] = x.stage3;
                c[11][j] = x.stage4;
                olh[j] = m == Filter::kLadderHighPass;
            }
        }
        freq = simd::loadLanes<V>(c[0]);
        damp = simd::loadLanes<V>(c[1]);
        low = simd::loadLanes<V>(c[2]);
        band = simd::loadLanes<V>(c[3]);
        p = simd::loadLanes<V>(c[4]);
        k = simd::loadLanes<V>(c[5]);
        feedback = simd::loadLanes<V>(c[6]);
        s0 = simd::loadLanes<V>(c[7]);
        s1 = simd::loadLanes<V>(c[8]);
        s2 = simd::loadLanes<V>(c[9]);
        s3 = simd::loadLanes<V>(c[10]);
        s4 = simd::loadLanes<V>(c[11]);
        isStateVariable = maskOf<V>(sv);
        isLadder = maskOf<V>(ld);
        outLow = maskOf<V>(ol);
        outBand = maskOf<V>(ob);
        outHigh = maskOf<V>(oh);
        outNotch = maskOf<V>(on);
        outPeak = maskOf<V>(op);
        outLadderHigh = maskOf<V>(olh);
        if (stateVariableMode < 0) stateVariableMode = Filter::kBypass;
    }

    // The state-variable filter's output in each lane's mode, from its states after a step and
    // the step's high-pass output.
    [[gnu::always_inline]] V stateVariableOutput(V lowNow, V bandNow, V high) const {
        return (((outLow & lowNow) | (outBand & bandNow)) |
                ((outHigh & high) | (outNotch & (high + lowNow)))) |
               (outPeak & (high + bandNow + lowNow));
    }

    // The same through stateVariableMode: no masks where every lane runs one mode.
    [[gnu::always_inline]] V stateVariableModeOutput(V lowNow, V bandNow, V high) const {
        switch (stateVariableMode) {
            case Filter::kLowPass:
                return lowNow;
            case Filter::kBandPass:
                return bandNow;
            case Filter::kHighPass:
                return high;
            case Filter::kNotch:
                return high + lowNow;
            case Filter::kPeak:
                return high + bandNow + lowNow;
            default:
                return stateVariableOutput(lowNow, bandNow, high);
        }
    }

    // Filter's state-variable and ladder steps; each lane keeps its own mode's output.
    [[gnu::always_inline]] V step(V x) {
        V out = x;  // bypass
        if (anyStateVariable) {
            const V high = filtersteps::stateVariable(x, freq, damp, low, band);
            out = pick(isStateVariable, stateVariableOutput(low, band, high), out);
        }
        if (anyLadder) {
            filtersteps::ladderPass(x, p, k, feedback, s0, s1, s2, s3, s4);
            filtersteps::ladderPass(x, p, k, feedback, s0, s1, s2, s3, s4);
            out = pick(isLadder, pick(outLadderHigh, x - s4, s4), out);
        }
        return out;
    }

    // The state-variable filter's values zero in every lane, as load leaves a lane that runs
    // nothing; the set still runs nothing (store keeps away from the filters).
    void clear() {
        const V zero = simd::splat<V>(0.0f);
        freq = damp = low = band = zero;
        isStateVariable = outLow = outBand = outHigh = outNotch = outPeak = zero;
        stateVariableMode = Filter::kBypass;
    }

    void store() const {
        if (!anyStateVariable && !anyLadder) return;
        alignas(32) float c[11][W];
        simd::storeLanes(low, c[0]);
        simd::storeLanes(band, c[1]);
        simd::storeLanes(s0, c[2]);
        simd::storeLanes(s1, c[3]);
        simd::storeLanes(s2, c[4]);
        simd::storeLanes(s3, c[5]);
        simd::storeLanes(s4, c[6]);
        for (int j = 0; j < W; ++j) {
            Filter* const f = filters[j];
            if (kinds[j] == kStateVariable) {
                f->lowState = c[0][j];
                f->bandState = c[1][j];
            } else if (kinds[j] == kLadder) {
                f->stage0 = c[2][j];
                f->stage1 = c[3][j];
                f->stage2 = c[4][j];
                f->stage3 = c[5][j];
                f->stage4 = c[6][j];
            }
        }
    }
};

// Up to W voices' filter stages, in place on their main buffers.
template <class V>
struct StageLanes {
    static constexpr int W = simd::kLaneCount<V>;
    AnyFilterLanes<V> first, second;
    AnyFilterLanes<V> post;  // the distortion units' filter A
    V parallel, weight1, weight2;
    bool anyParallel;
    float* io[W];

    // spare: a buffer of at least n floats for the unused lanes, whose results are dropped.
    void load(Voice* const* voices, float* const* main, int count, float* spare) {
        Filter* f1[W];
        Filter* f2[W];
        Filter* f3[W];
        int32_t k1[W], k2[W], k3[W];
        bool par[W] = {};
        alignas(32) float w[2][W] = {};
        anyParallel = false;
        for (int j = 0; j < W; ++j) {
            io[j] = j < count ? main[j] : spare;
            if (j >= count) continue;
            Voice& v = *voices[j];
            const int32_t r = routingOf(v.routing);
            f1[j] = &v.filter1;
            f2[j] = &v.filter2;
            k1[j] = kindOf(v.filter1.mode);
            k2[j] = r == Voice::kFilter1Only ? kNone : kindOf(v.filter2.mode);
            f3[j] = &v.distortion.filterA;
            k3[j] = hasDistortionFilter(v) ? kindOf(v.distortion.filterA.mode) : kNone;
            par[j] = r == Voice::kParallel;
            anyParallel = anyParallel || par[j];
            w[0][j] = v.weight1;
            w[1][j] = v.weight2;
        }
        bool all = true;
        for (int j = 0; j < count; ++j) all = all && k1[j] == kStateVariable;
        allStateVariable = all;
        first.load(f1, k1, count);
        second.load(f2, k2, count);
        post.load(f3, k3, count);
        parallel = maskOf<V>(par);
        weight1 = simd::loadLanes<V>(w[0]);
        weight2 = simd::loadLanes<V>(w[1]);
    }

    // Serial: filter 2 on filter 1's output; parallel: both on the input, then
    // main * weight1 + second * weight2 as Voice::renderFilters mixes them.
    [[gnu::always_inline]] V step(V x) {
        const V a = first.step(x);
        if (anyParallel) {
            const V b = second.step(pick(parallel, x, a));
            return post.step(pick(parallel, a * weight1 + b * weight2, b));
        }
        return post.step(second.step(a));
    }

    void store() const {
        first.store();
        second.store();
        post.store();
    }

    // True when every voice of the set runs filter 1 as a state-variable filter (the unused
    // lanes run it too, on the spare buffer), then at most a state-variable filter 2 in series,
    // and no more: its step is those filters'.
    bool stateVariableSeries() const {
        return first.anyStateVariable && !first.anyLadder && !second.anyLadder &&
               !post.anyStateVariable && !post.anyLadder && !anyParallel && allStateVariable;
    }
    // The same without filter 2.
    bool stateVariableOnly() const { return stateVariableSeries() && !second.anyStateVariable; }
    bool allStateVariable;
};

// Lane sets that step in one loop (measured: three give about 20 % less time than one at a time;
// more only add loads and stores of states that no longer fit in registers).
constexpr int kSetsPerLoop = 3;

// Samples from to n (from a multiple of W). The sets' W-sample chunks are transposed in and out,
// so each lane's buffer is read and written W samples at a time; the last n % W samples are
// gathered one at a time.
template <class V, int kSets>
void renderSets(StageLanes<V>* sets, int from, int n) {
    constexpr int W = simd::kLaneCount<V>;
    int c = from;
    for (; c + W <= n; c += W) {
        V r[kSets][W];
        for (int s = 0; s < kSets; ++s) simd::loadTransposed(sets[s].io, c, r[s]);
        for (int t = 0; t < W; ++t)
            for (int s = 0; s < kSets; ++s) r[s][t] = sets[s].step(r[s][t]);
        for (int s = 0; s < kSets; ++s) simd::storeTransposed(r[s], sets[s].io, c);
    }
    for (; c < n; ++c)
        for (int s = 0; s < kSets; ++s)
            sets[s].step(simd::gatherLanes<V>(sets[s].io, c)).scatterAll(sets[s].io, c);
}

// kSets sets whose every voice runs filter 1 as a state-variable filter, and nothing more
// (kSeries false: StageLanes::stateVariableOnly) or at most a state-variable filter 2 in series
// (kSeries true: StageLanes::stateVariableSeries), as renderSets would run them: their states
// are the loop's locals, so the filters' recursions (about 36 cycles a sample each) run through
// registers, not through the sets' memory, and no step asks which kinds its set runs. They step
// the whole chunks of W samples only and leave the last n % W to the general loop.
template <class V>
[[gnu::always_inline]] inline V stateVariableStep(const AnyFilterLanes<V>& f, V x, V& low,
                                                  V& band) {
    const V high = filtersteps::stateVariable(x, f.freq, f.damp, low, band);
    return f.stateVariableModeOutput(low, band, high);
}

template <class V, bool kSeries>
struct StateVariableLanes {
    V low1, band1, low2, band2;

    [[gnu::always_inline]] V step(const StageLanes<V>& set, V x) {
        const V a = stateVariableStep(set.first, x, low1, band1);
        if constexpr (!kSeries) return a;
        // The lanes without a filter 2 keep filter 1's output, as StageLanes::step does.
        const AnyFilterLanes<V>& f = set.second;
        const V high = filtersteps::stateVariable(a, f.freq, f.damp, low2, band2);
        return pick(f.isStateVariable, f.stateVariableModeOutput(low2, band2, high), a);
    }
};

template <class V, int kSets, bool kSeries>
void renderStateVariableSets(StageLanes<V>* sets, int n) {
    constexpr int W = simd::kLaneCount<V>;
    StateVariableLanes<V, kSeries> state[kSets];
    for (int s = 0; s < kSets; ++s) {
        state[s].low1 = sets[s].first.low;
        state[s].band1 = sets[s].first.band;
        if constexpr (kSeries) {
            if (!sets[s].second.anyStateVariable) sets[s].second.clear();
            state[s].low2 = sets[s].second.low;
            state[s].band2 = sets[s].second.band;
        }
    }
    int c = 0;
    for (; c + W <= n; c += W) {
        V r[kSets][W];
        for (int s = 0; s < kSets; ++s) simd::loadTransposed(sets[s].io, c, r[s]);
        simd::keepInMemory(&r);
        // Unrolled over the samples where the code size allows (the web edition's module has a
        // size budget; there the chunk is in memory and its samples are stepped in a loop, at
        // the same speed).
#if !VANTORELLE_WASM_LANES
#pragma GCC unroll 8
#endif
        for (int t = 0; t < W; ++t) {
            // Unrolled over the sets, so that their states are registers, not array elements.
#pragma GCC unroll 4
            for (int s = 0; s < kSets; ++s) r[s][t] = state[s].step(sets[s], r[s][t]);
            simd::reloadFromMemory();
        }
        for (int s = 0; s < kSets; ++s) simd::storeTransposed(r[s], sets[s].io, c);
    }
    for (int s = 0; s < kSets; ++s) {
        sets[s].first.low = state[s].low1;
        sets[s].first.band = state[s].band1;
        if constexpr (kSeries) {
            sets[s].second.low = state[s].low2;
            sets[s].second.band = state[s].band2;
        }
    }
}

// count (1 .. kSetsPerLoop) sets in the general loop, samples from to n.
template <class V>
void renderGeneralLoop(StageLanes<V>* sets, int count, int from, int n) {
    static_assert(kSetsPerLoop == 3, "the switch below renders one to three sets");
    switch (count) {
        case 1:
            renderSets<V, 1>(sets, from, n);
            break;
        case 2:
            renderSets<V, 2>(sets, from, n);
            break;
        default:
            renderSets<V, 3>(sets, from, n);
            break;
    }
}

// count (1 .. kSetsPerLoop) sets in the register loop, with or without filter 2.
template <class V>
void renderStateVariableLoop(StageLanes<V>* sets, int count, bool series, int n) {
    static_assert(kSetsPerLoop == 3, "the switch below renders one to three sets");
    switch (count * 2 + (series ? 1 : 0)) {
        case 2:
            renderStateVariableSets<V, 1, false>(sets, n);
            break;
        case 3:
            renderStateVariableSets<V, 1, true>(sets, n);
            break;
        case 4:
            renderStateVariableSets<V, 2, false>(sets, n);
            break;
        case 5:
            renderStateVariableSets<V, 2, true>(sets, n);
            break;
        case 6:
            renderStateVariableSets<V, 3, false>(sets, n);
            break;
        default:
            renderStateVariableSets<V, 3, true>(sets, n);
            break;
    }
}

// The filter stages of count voices (any channels, routings and modes) in place on main[j].
// Voices whose stage passes the buffer through are left out; the others are ordered by their
// filter kinds, so a lane set mostly runs one kind.
template <class V>
void renderFilterStages(Voice* const* voices, int count, float* const* main, int n) {
    constexpr int W = simd::kLaneCount<V>;
    Voice* order[kMaxPackedVoices];
    float* buffers[kMaxPackedVoices];
    int used = 0;
    // Sorted on (any ladder, routing, kind 1, kind 2, distortion filter, mode 1, mode 2), voices
    // of one key in the order given. The ladders' recursion is four times the state-variable
    // filter's, so the voices with one come last and share as few sets as they can; the modes
    // come next to each other, so that most sets of state-variable filters run one mode and
    // their output needs no masks (AnyFilterLanes::stateVariableMode). An insertion sort: a call
    // sorts ten voices or so, where a counting sort's pass over its keys cost more.
    int keys[kMaxPackedVoices];
    for (int j = 0; j < count; ++j) {
        const Voice& v = *voices[j];
        if (passesThrough(v)) continue;
        const int32_t r = routingOf(v.routing);
        const int32_t k1 = kindOf(v.filter1.mode);
        const int32_t k2 = r == Voice::kFilter1Only ? kNone : kindOf(v.filter2.mode);
        const int32_t k3 = hasDistortionFilter(v) ? kindOf(v.distortion.filterA.mode) : kNone;
        const bool ladder = k1 == kLadder || k2 == kLadder || k3 == kLadder;
        const int kinds = ((ladder ? 27 : 0) + r * 9 + k1 * 3 + k2) * 2 + (k3 != kNone ? 1 : 0);
        const int key = (kinds * 8 + (k1 == kNone ? 0 : v.filter1.mode & 7)) * 8 +
                        (k2 == kNone ? 0 : v.filter2.mode & 7);
        int at = used++;
        for (; at > 0 && keys[at - 1] > key; --at) {
            keys[at] = keys[at - 1];
            order[at] = order[at - 1];
            buffers[at] = buffers[at - 1];
        }
        keys[at] = key;
        order[at] = voices[j];
        buffers[at] = main[j];
    }
    alignas(32) float spare[kMaxBlockFrames];
    if (used % W != 0) std::memset(spare, 0, sizeof(float) * n);
    StageLanes<V> sets[kSetsPerLoop];
    for (int start = 0; start < used;) {
        int setCount = 0;
        for (; setCount < kSetsPerLoop && start < used; ++setCount, start += W) {
            const int lanes = used - start < W ? used - start : W;
            sets[setCount].load(order + start, buffers + start, lanes, spare);
        }
        // 0: any stages, 1: state-variable filters in series, 2: filter 1's alone.
        int kind = 2;
        for (int s = 0; s < setCount && kind > 0; ++s) {
            const int here = sets[s].stateVariableOnly() ? 2 : sets[s].stateVariableSeries();
            kind = here < kind ? here : kind;
        }
        if (kind > 0) {
            // The register loops step whole chunks; the general loop takes the rest.
            renderStateVariableLoop(sets, setCount, kind == 1, n);
            if (n % W != 0) renderGeneralLoop(sets, setCount, n - n % W, n);
        } else {
            renderGeneralLoop(sets, setCount, 0, n);
        }
        for (int s = 0; s < setCount; ++s) sets[s].store();
    }
}

}  // namespace filterlanes

}  // namespace
}  // namespace vantorelle
