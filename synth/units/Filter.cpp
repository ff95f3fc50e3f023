/*
 * Turns cutoff and resonance into coefficients once per control tick, then runs blocks of samples
 * through a loop compiled for the chosen mode. Each loop copies a filter's coefficients and states
 * into a kernel, steps it per sample and writes the states back, so the Filter record is current
 * only between blocks. A switch dispatches single filters; pairs go through tables indexed by both
 * modes, which put two kernels in one loop. States carry over from block to block until reset
 * clears them.
 */
#include "synth/units/Filter.h"

#include <type_traits>
#include <utility>

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/Lanes.h"
#include "synth/units/FilterSteps.h"

namespace vantorelle {

namespace {

using Filters = Filter* const*;

// Per-mode kernels of one filter (V = float; the voices' lane kernels in
// synth/voice/VoiceFilterLanes.h run the same steps from synth/units/FilterSteps.h on wider
// lanes). The state and coefficients live in locals for the length of a block and each mode has
// its own loop, so the per-sample work carries no mode test. A kernel is loaded from its
// filter, stepped once per sample, and stored back.
template <class V>
struct BypassKernel {
    explicit BypassKernel(Filters) {}
    [[gnu::always_inline]] V step(V x) { return x; }
    // Nothing is written back, so a bypassed filter keeps the states it had and resumes from them
    // when another mode is chosen.
    void store(Filters, int) const {}
};

// State-variable filter, two passes on the held input; kOutput selects the mode's output.
template <class V, int32_t kOutput>
struct StateVariableKernel {
    explicit StateVariableKernel(Filters f)
        : freq(simd::gatherFields<V>(f, &Filter::freq)),
          damp(simd::gatherFields<V>(f, &Filter::damp)),
          low(simd::gatherFields<V>(f, &Filter::lowState)),
          band(simd::gatherFields<V>(f, &Filter::bandState)) {}
    [[gnu::always_inline]] V step(V x) {
        // This call updates low and band by reference, so the outputs below use pass 2's values.
        // From zero states with x = 1, freq = 0.5, damp = 1 and the tiny denormal offset ignored,
        // it leaves low = 0.25, band = 0.625 and high = 0.25: notch gives 0.5 and peak 1.125.
        const V high = filtersteps::stateVariable(x, freq, damp, low, band);
        lastHigh = high;
        if constexpr (kOutput == Filter::kLowPass) {
            return low;
        } else if constexpr (kOutput == Filter::kBandPass) {
            return band;
        } else if constexpr (kOutput == Filter::kHighPass) {
            return high;
        } else if constexpr (kOutput == Filter::kNotch) {
            return high + low;
        } else {
            return high + band + low;
        }
    }
    // Writes back the two integrator states only; the coefficients are const here and belong to
    // setup.
    void store(Filters f, int lanes) const {
        simd::scatterFields(low, f, lanes, &Filter::lowState);
        simd::scatterFields(band, f, lanes, &Filter::bandState);
    }
    const V freq;
    const V damp;
    V low;
    V band;
    V lastHigh;  // pass 2's high of the last step
};

// Four-pole ladder with the cubic soft clip on the last stage, two passes on the held input.
template <class V, bool kHighPass>
struct LadderKernel {
    explicit LadderKernel(Filters f)
        : p(simd::gatherFields<V>(f, &Filter::ladderP)),
          k(simd::gatherFields<V>(f, &Filter::ladderK)),
          feedback(simd::gatherFields<V>(f, &Filter::ladderFeedback)),
          s0(simd::gatherFields<V>(f, &Filter::stage0)),
          s1(simd::gatherFields<V>(f, &Filter::stage1)),
          s2(simd::gatherFields<V>(f, &Filter::stage2)),
          s3(simd::gatherFields<V>(f, &Filter::stage3)),
          s4(simd::gatherFields<V>(f, &Filter::stage4)) {}
    [[gnu::always_inline]] void pass(V x) {
        filtersteps::ladderPass(x, p, k, feedback, s0, s1, s2, s3, s4);
    }
    [[gnu::always_inline]] V step(V x) {
        // The first pass leaves x in s0, so it blends the previous input with x, while the second
        // pass sees x on both sides. Dropping one pass would shift the cutoff, as the coefficients
        // are applied twice per sample.
        pass(x);
        pass(x);
        if constexpr (kHighPass) {
            // The complement of the low-pass: with x = 0.5 and s4 = 0.2 it returns 0.3, and both
            // outputs add up to the input.
            return x - s4;
        } else {
            return s4;
        }
    }
    void store(Filters f, int lanes) const {
        simd::scatterFields(s0, f, lanes, &Filter::stage0);
        simd::scatterFields(s1, f, lanes, &Filter::stage1);
        simd::scatterFields(s2, f, lanes, &Filter::stage2);
        simd::scatterFields(s3, f, lanes, &Filter::stage3);
        simd::scatterFields(s4, f, lanes, &Filter::stage4);
    }
    const V p;
    const V k;
    const V feedback;
    V s0, s1, s2, s3, s4;
};

// The kernel of a mode (0 .. 7).
template <class V, int32_t kMode>
using Kernel = std::conditional_t<
    kMode == Filter::kBypass, BypassKernel<V>,
    std::conditional_t<(kMode < Filter::kLadderLowPass), StateVariableKernel<V, kMode>,
                       LadderKernel<V, kMode == Filter::kLadderHighPass>>>;

// One filter on buffers stepped by its stride.
template <int32_t kMode>
void renderOne(Filter& f, const float* in, float* out, int count) {
    // The gather and scatter helpers take a list of filter pointers, so the single filter is
    // wrapped in a list of one.
    Filter* const one[1] = {&f};
    Kernel<float, kMode> kernel(one);
    const int32_t step = f.stride;
    // Each input is read before the same index is written, so in and out may be one buffer. With
    // stride 2, count = 3 touches indices 0, 2 and 4 and leaves the other channel alone.
    for (int i = 0; i < count; ++i) out[i * step] = kernel.step(in[i * step]);
    kernel.store(one, 1);
}

// Two filters in one loop: their dependency chains are independent, so the core overlaps them.
template <int32_t kFirst, int32_t kSecond>
void renderSeriesPair(Filter& a, Filter& b, const float* in, float* out, int count) {
    // a and b must be distinct filters: each kernel works on its own copy of the states, and with
    // one filter passed twice the second store would overwrite the first.
    Filter* const fa[1] = {&a};
    Filter* const fb[1] = {&b};
    Kernel<float, kFirst> first(fa);
    Kernel<float, kSecond> second(fb);
    const int32_t step = a.stride;
    for (int i = 0; i < count; ++i) out[i * step] = second.step(first.step(in[i * step]));
    first.store(fa, 1);
    second.store(fb, 1);
}

// Feeds both filters the same input sample, where the series pair feeds the second from the first.
// Only a's stride is used, for all three buffers.
template <int32_t kFirst, int32_t kSecond>
void renderParallelPair(Filter& a, Filter& b, const float* in, float* outA, float* outB,
                        int count) {
    Filter* const fa[1] = {&a};
    Filter* const fb[1] = {&b};
    Kernel<float, kFirst> first(fa);
    Kernel<float, kSecond> second(fb);
    const int32_t step = a.stride;
    for (int i = 0; i < count; ++i) {
        const float x = in[i * step];  // read before outA, which may be the input
        outB[i * step] = second.step(x);
        outA[i * step] = first.step(x);
    }
    first.store(fa, 1);
    second.store(fb, 1);
}

// Both sides of an interleaved stereo buffer, one filter per side, in one loop.
template <int32_t kLeft, int32_t kRight>
void renderStereoPair(Filter& a, Filter& b, const float* in, float* out, int frames) {
    Filter* const fa[1] = {&a};
    Filter* const fb[1] = {&b};
    Kernel<float, kLeft> left(fa);
    Kernel<float, kRight> right(fb);
    // The factor 2 is fixed here and neither filter's stride is read, so filters left at stride 1
    // by reset work on interleaved buffers.
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left.step(in[2 * i]);
        out[2 * i + 1] = right.step(in[2 * i + 1]);
    }
    left.store(fa, 1);
    right.store(fb, 1);
}

using SeriesFn = void (*)(Filter&, Filter&, const float*, float*, int);
using ParallelFn = void (*)(Filter&, Filter&, const float*, float*, float*, int);

// Every (first mode, second mode) pair, indexed first * 8 + second.
struct PairTables {
    SeriesFn series[64];
    ParallelFn parallel[64];
    SeriesFn stereo[64];
};

// Fills the eight entries of one first mode; the fold expressions instantiate a separate loop for
// each second mode. First mode 6 with second mode 1 lands at 6 * 8 + 1 = 49.
template <int32_t kFirst, int32_t... kSecond>
constexpr void fillRow(PairTables& t, std::integer_sequence<int32_t, kSecond...>) {
    ((t.series[kFirst * 8 + kSecond] = &renderSeriesPair<kFirst, kSecond>), ...);
    ((t.parallel[kFirst * 8 + kSecond] = &renderParallelPair<kFirst, kSecond>), ...);
    ((t.stereo[kFirst * 8 + kSecond] = &renderStereoPair<kFirst, kSecond>), ...);
}

template <int32_t... kFirst>
constexpr PairTables makePairTables(std::integer_sequence<int32_t, kFirst...>) {
    PairTables t{};
    (fillRow<kFirst>(t, std::make_integer_sequence<int32_t, 8>{}), ...);
    return t;
}

// Built at compile time, so choosing a pair costs one indexed load and an indirect call per block.
constexpr PairTables kPairs = makePairTables(std::make_integer_sequence<int32_t, 8>{});

}  // namespace

void Filter::init() {
    // Has to come before reset: clearing afterwards would put stride back to 0, and every sample
    // of a block would then use index 0.
    clearRecord(*this);
    reset();
}

void Filter::reset() {
    lowState = 0.0f;
    bandState = 0.0f;
    stage0 = stage1 = stage2 = stage3 = stage4 = 0.0f;
    // A filter that renders one side of an interleaved buffer through render or a pair call needs
    // its stride set to 2 again after this.
    stride = 1;
}

// Leaves the states alone, so a sounding filter continues across ticks with its new coefficients.
void Filter::setup(FilterParams p, const RateConstants& rates) {
    constexpr float kCutoffOctaves = 10.0f;  // cutoff 0 .. 128 spans 2^-10 .. 1
    constexpr int32_t kFirstLadderMode = 6;
    mode = toInt32(p.mode());
    const float cutoff = p.cutoff();
    const float resonance = p.resonance();
    // Cutoff 128 gives 2^0 = 1 and cutoff 64 gives 2^-5 = 1/32, each then multiplied by rateScale.
    const float f =
        cutoffCurve(kCutoffOctaves * (cutoff * (1.0f / 128.0f) - 1.0f)) * rates.rateScale;
    if (static_cast<int8_t>(mode) < kFirstLadderMode) {
        freq = f;
        // Resonance 0 gives full damping 1, 64 gives 0.5 and 128 gives 0. Bypass takes this branch
        // too, though its kernel reads neither coefficient.
        damp = 1.0f - resonance * (1.0f / 128.0f);
    } else {
        const float fq = f * 0.25f;
        const float k1 = 1.0f - fq;
        ladderP = fq + 0.8f * fq * k1;
        // With this relation each linear stage has unity gain for a constant input, since 2 *
        // ladderP / (1 - ladderK) = 1. For f = 1, fq is 0.25 and k1 0.75, so ladderP is 0.4 and
        // ladderK 0.2.
        ladderK = 1.0f - 2.0f * ladderP;
        ladderFeedback = 4.0f * (resonance * (1.0f / 128.0f)) *
                         (1.0f + 0.5f * k1 * (1.0f - k1 + 5.6f * (k1 * k1)));
    }
}

void Filter::render(const float* in, float* out, int count) {
    switch (mode & 7) {
        case kBypass:
            // In place there is nothing to do; otherwise the samples are copied by stride.
            if (in != out) renderOne<kBypass>(*this, in, out, count);
            break;
        case kLowPass:
            renderOne<kLowPass>(*this, in, out, count);
            break;
        case kBandPass:
            renderOne<kBandPass>(*this, in, out, count);
            break;
        case kHighPass:
            renderOne<kHighPass>(*this, in, out, count);
            break;
        case kNotch:
            renderOne<kNotch>(*this, in, out, count);
            break;
        case kPeak:
            renderOne<kPeak>(*this, in, out, count);
            break;
        case kLadderLowPass:
            renderOne<kLadderLowPass>(*this, in, out, count);
            break;
        // After the mask only 7 can get here.
        default:
            renderOne<kLadderHighPass>(*this, in, out, count);
            break;
    }
}

void Filter::renderSeries(Filter& first, Filter& second, const float* in, float* out, int count) {
    // Masking both modes keeps the index within 0 .. 63, so it stays inside the table whatever
    // mode holds.
    kPairs.series[(first.mode & 7) * 8 + (second.mode & 7)](first, second, in, out, count);
}

void Filter::renderParallel(Filter& first, Filter& second, const float* in, float* outFirst,
                            float* outSecond, int count) {
    kPairs.parallel[(first.mode & 7) * 8 + (second.mode & 7)](first, second, in, outFirst,
                                                              outSecond, count);
}

void Filter::renderStereo(Filter& left, Filter& right, const float* in, float* out, int frames) {
    kPairs.stereo[(left.mode & 7) * 8 + (right.mode & 7)](left, right, in, out, frames);
}

}  // namespace vantorelle
