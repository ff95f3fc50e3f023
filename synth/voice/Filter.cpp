#include "synth/voice/Filter.h"

#include <type_traits>
#include <utility>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"
#include "synth/simd/Lanes.h"
#include "synth/voice/FilterSteps.h"

namespace vantorelle {

namespace {

using simd::F32x4;
using Filters = Filter* const*;

// Per-mode kernels, each written once over a lane type V: float runs one filter (the plain
// code), F32x4 four filters of one kind side by side, one per SSE lane. Every lane performs the
// scalar operations in the same order (no contraction), so each lane gives its filter's bits
// and four independent recursions share each dependency chain. The state and coefficients
// live in locals for the length of a block and each mode has its own loop, so the per-sample
// work carries no mode test. A kernel is loaded from its lanes' filters, stepped once per
// sample, and stored back into the first `lanes` filters; a lane set is padded by repeating
// lane 0, whose state is read but stored back only once.
template <class V>
struct BypassKernel {
    explicit BypassKernel(Filters) {}
    // Handing x through lets bypass take part in the pair loops like the other modes; a bypassed
    // filter there still copies its input to its output.
    [[gnu::always_inline]] V step(V x) { return x; }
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
        const V high = filtersteps::stateVariable(x, freq, damp, low, band);
        lastHigh = high;
        if constexpr (kOutput == Filter::kLowPass) {
            return low;
        } else if constexpr (kOutput == Filter::kBandPass) {
            return band;
        } else if constexpr (kOutput == Filter::kHighPass) {
            return high;
        } else if constexpr (kOutput == Filter::kNotch) {
            // Pass 2 forms high as the input minus damp * band minus low, so this sum is the input
            // less the damped band, taken before band's last update.
            return high + low;
        } else {
            return high + band + low;
        }
    }
    void store(Filters f, int lanes) const {
        simd::scatterFields(low, f, lanes, &Filter::lowState);
        simd::scatterFields(band, f, lanes, &Filter::bandState);
    }
    // The coefficients are const and store leaves them out: only low and band go back to the
    // filter, and a new setup is picked up when the next block builds its kernel.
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
    // Pass 1 leaves x in s0, so pass 2 sees the same value as current and previous input, while
    // its feedback already uses the s4 that pass 1 produced. The passes therefore cannot be merged
    // or swapped with the output below.
    [[gnu::always_inline]] V step(V x) {
        pass(x);
        pass(x);
        if constexpr (kHighPass) {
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

// Lanes of one kind with different modes: the state update is the kind's, shared by its modes;
// each lane keeps the output of its own mode through a bit mask, so it gets that mode's bits.
// Only lane types wider than one filter have them.
constexpr int32_t kMixedStateVariable = 8;
constexpr int32_t kMixedLadder = 9;
constexpr int32_t kLaneKernels = 10;

template <class V>
V modeMask(Filters f, int32_t mode) {
    bool on[simd::kLaneCount<V>];
    for (int j = 0; j < simd::kLaneCount<V>; ++j) on[j] = (f[j]->mode & 7) == mode;
    return V::mask(on);
}

template <class V>
struct MixedStateVariableKernel : StateVariableKernel<V, Filter::kLowPass> {
    using Base = StateVariableKernel<V, Filter::kLowPass>;
    explicit MixedStateVariableKernel(Filters f)
        : Base(f),
          low(modeMask<V>(f, Filter::kLowPass)),
          band(modeMask<V>(f, Filter::kBandPass)),
          high(modeMask<V>(f, Filter::kHighPass)),
          notch(modeMask<V>(f, Filter::kNotch)),
          peak(modeMask<V>(f, Filter::kPeak)) {}
    [[gnu::always_inline]] V step(V x) {
        const V lowOut = Base::step(x);
        const V b = Base::band;
        const V h = Base::lastHigh;
        return (((low & lowOut) | (band & b)) | ((high & h) | (notch & (h + lowOut)))) |
               (peak & (h + b + lowOut));
    }
    const V low, band, high, notch, peak;
};

template <class V>
struct MixedLadderKernel : LadderKernel<V, false> {
    using Base = LadderKernel<V, false>;
    explicit MixedLadderKernel(Filters f)
        : Base(f), highPass(modeMask<V>(f, Filter::kLadderHighPass)) {}
    [[gnu::always_inline]] V step(V x) {
        const V y = Base::step(x);
        return (highPass & (x - y)) | andNot(highPass, y);
    }
    const V highPass;
};

// The kernel of a mode (0 .. 7) or mixed kind (8, 9).
template <class V, int32_t kMode>
using Kernel = std::conditional_t < kMode == Filter::kBypass,
      BypassKernel<V>,
      std::conditional_t <
          kMode<Filter::kLadderLowPass, StateVariableKernel<V, kMode>,
                std::conditional_t<
                    kMode<kMixedStateVariable, LadderKernel<V, kMode == Filter::kLadderHighPass>,
                          std::conditional_t<kMode == kMixedStateVariable,
                                             MixedStateVariableKernel<V>, MixedLadderKernel<V>>>>>;

// One filter on buffers stepped by its stride.
template <int32_t kMode>
void renderOne(Filter& f, const float* in, float* out, int count) {
    Filter* const one[1] = {&f};
    Kernel<float, kMode> kernel(one);
    // Stride 2 touches one side of an interleaved buffer and leaves the other side alone. Each
    // sample is read before its slot is written, so in and out may be the same buffer.
    const int32_t step = f.stride;
    for (int i = 0; i < count; ++i) out[i * step] = kernel.step(in[i * step]);
    kernel.store(one, 1);
}

// Two filters in one loop: their dependency chains are independent, so the core overlaps them.
template <int32_t kFirst, int32_t kSecond>
void renderSeriesPair(Filter& a, Filter& b, const float* in, float* out, int count) {
    // The two filters must be distinct objects: both kernels load their states up front, and with
    // one shared filter the second store would overwrite what the first had written.
    Filter* const fa[1] = {&a};
    Filter* const fb[1] = {&b};
    Kernel<float, kFirst> first(fa);
    Kernel<float, kSecond> second(fb);
    const int32_t step = a.stride;
    for (int i = 0; i < count; ++i) out[i * step] = second.step(first.step(in[i * step]));
    first.store(fa, 1);
    second.store(fb, 1);
}

// One input feeds two filters with separate outputs, all three buffers stepped by a's stride; b's
// own stride is not consulted.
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

// Fills one row: kFirst stays fixed and the eight second modes take slots kFirst * 8 to kFirst * 8
// + 7 of each table. Another mode would mean changing the factor 8, the table sizes, the sequence
// lengths and the & 7 masks together.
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

// Built at compile time, so the tables are ready before any code runs and need no locking.
constexpr PairTables kPairs = makePairTables(std::make_integer_sequence<int32_t, 8>{});

// Lane j's buffers; unused lanes read lane 0's input and are never written.
struct LaneBuffers {
    int lanes;
    const float* in[Filter::kLanes];
    float* out[Filter::kLanes];
    float* outSecond[Filter::kLanes];

    LaneBuffers(int n, const float* const* input, float* const* output, float* const* second)
        : lanes(n) {
        for (int j = 0; j < Filter::kLanes; ++j) {
            const int from = j < n ? j : 0;
            in[j] = input[from];
            out[j] = output[from];
            outSecond[j] = second ? second[from] : nullptr;
        }
    }
    // Sample i of every lane; read in full before any lane's output of sample i is written.
    [[gnu::always_inline]] F32x4 read(int i) const { return simd::gatherLanes<F32x4>(in, i); }
    [[gnu::always_inline]] static void write(float* const* to, int lanes, int i, F32x4 v) {
        simd::scatterLanes(v, to, lanes, i);
    }
};

// Lane sets padded to four filters by repeating lane 0.
struct PaddedFilters {
    Filter* f[Filter::kLanes];
    PaddedFilters(Filter* const* filters, int lanes) {
        for (int j = 0; j < Filter::kLanes; ++j) f[j] = filters[j < lanes ? j : 0];
    }
};

template <int32_t kMode>
void renderOneLanes(Filters f, const LaneBuffers& b, int count) {
    Kernel<F32x4, kMode> kernel(f);
    for (int i = 0; i < count; ++i) LaneBuffers::write(b.out, b.lanes, i, kernel.step(b.read(i)));
    kernel.store(f, b.lanes);
}

template <int32_t kFirst, int32_t kSecond>
void renderSeriesLanesPair(Filters a, Filters b, const LaneBuffers& io, int count) {
    Kernel<F32x4, kFirst> first(a);
    Kernel<F32x4, kSecond> second(b);
    for (int i = 0; i < count; ++i)
        LaneBuffers::write(io.out, io.lanes, i, second.step(first.step(io.read(i))));
    first.store(a, io.lanes);
    second.store(b, io.lanes);
}

template <int32_t kFirst, int32_t kSecond>
void renderParallelLanesPair(Filters a, Filters b, const LaneBuffers& io, int count) {
    Kernel<F32x4, kFirst> first(a);
    Kernel<F32x4, kSecond> second(b);
    for (int i = 0; i < count; ++i) {
        const F32x4 x = io.read(i);  // before outFirst, which may be the input
        LaneBuffers::write(io.outSecond, io.lanes, i, second.step(x));
        LaneBuffers::write(io.out, io.lanes, i, first.step(x));
    }
    first.store(a, io.lanes);
    second.store(b, io.lanes);
}

void copyLane(const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = in[i];
}

using OneLanesFn = void (*)(Filters, const LaneBuffers&, int);
using PairLanesFn = void (*)(Filters, Filters, const LaneBuffers&, int);

// Every (first kernel, second kernel) pair: the eight modes and the two mixed kinds.
struct LaneTables {
    OneLanesFn one[kLaneKernels];
    PairLanesFn series[kLaneKernels * kLaneKernels];
    PairLanesFn parallel[kLaneKernels * kLaneKernels];
};

template <int32_t kFirst, int32_t... kSecond>
constexpr void fillLaneRow(LaneTables& t, std::integer_sequence<int32_t, kSecond...>) {
    t.one[kFirst] = &renderOneLanes<kFirst>;
    ((t.series[kFirst * kLaneKernels + kSecond] = &renderSeriesLanesPair<kFirst, kSecond>), ...);
    ((t.parallel[kFirst * kLaneKernels + kSecond] = &renderParallelLanesPair<kFirst, kSecond>),
     ...);
}

template <int32_t... kFirst>
constexpr LaneTables makeLaneTables(std::integer_sequence<int32_t, kFirst...>) {
    LaneTables t{};
    (fillLaneRow<kFirst>(t, std::make_integer_sequence<int32_t, kLaneKernels>{}), ...);
    return t;
}

constexpr LaneTables kLaneFns = makeLaneTables(std::make_integer_sequence<int32_t, kLaneKernels>{});

// The kernel for a lane set: its mode when every filter has the same one, else the mixed
// kernel of their kind.
int32_t laneKernel(Filter* const* filters, int lanes) {
    const int32_t m = filters[0]->mode & 7;
    for (int j = 1; j < lanes; ++j)
        if ((filters[j]->mode & 7) != m)
            return m >= Filter::kLadderLowPass ? kMixedLadder : kMixedStateVariable;
    return m;
}

}  // namespace

void Filter::init() {
    clearRecord(*this);
    // Needed after the clearing because of stride: at 0, every sample of a block would be read
    // from and written to element 0.
    reset();
}

void Filter::reset() {
    lowState = 0.0f;
    bandState = 0.0f;
    stage0 = stage1 = stage2 = stage3 = stage4 = 0.0f;
    // A filter that works on one side of an interleaved buffer through render needs its stride set
    // to 2 again after each reset.
    stride = 1;
}

// Leaves the states untouched, so settings can change in mid-note. Each kind has its own states,
// and those of the idle kind stay as they were when it last ran, until reset clears them.
void Filter::setup(FilterParams p, const RateConstants& rates) {
    constexpr float kCutoffOctaves = 10.0f;  // cutoff 0 .. 128 spans 2^-10 .. 1
    constexpr int32_t kFirstLadderMode = 6;
    mode = toInt32(p.mode());
    const float cutoff = p.cutoff();
    const float resonance = p.resonance();
    // Cutoff 64 gives 2^(10 * (0.5 - 1)) = 2^-5, so f is 1/32 when rateScale is 1.
    const float f =
        cutoffCurve(kCutoffOctaves * (cutoff * (1.0f / 128.0f) - 1.0f)) * rates.rateScale;
    if (static_cast<int8_t>(mode) < kFirstLadderMode) {
        freq = f;
        // Resonance 96 leaves a damping of 0.25; at 128 the damping term vanishes. Bypass also
        // takes this branch but reads neither coefficient.
        damp = 1.0f - resonance * (1.0f / 128.0f);
    } else {
        const float fq = f * 0.25f;
        const float k1 = 1.0f - fq;
        // With f = 1, fq is 0.25 and k1 is 0.75, giving ladderP = 0.25 + 0.15 = 0.4 and ladderK =
        // 0.2.
        ladderP = fq + 0.8f * fq * k1;
        // Tied to ladderP so that each stage passes a constant input at unity gain: y = 2 * p * t
        // + (1 - 2 * p) * y settles at y = t.
        ladderK = 1.0f - 2.0f * ladderP;
        // Proportional to resonance, so 0 opens the loop entirely. The k1 factor raises the
        // feedback as the cutoff falls.
        ladderFeedback = 4.0f * (resonance * (1.0f / 128.0f)) *
                         (1.0f + 0.5f * k1 * (1.0f - k1 + 5.6f * (k1 * k1)));
    }
}

void Filter::render(const float* in, float* out, int count) {
    switch (mode & 7) {
        case kBypass:
            // In place there is nothing to do; with separate buffers the samples must still be
            // copied.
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
        default:
            renderOne<kLadderHighPass>(*this, in, out, count);
            break;
    }
}

void Filter::renderSeries(Filter& first, Filter& second, const float* in, float* out, int count) {
    // The masks keep the index within 0 .. 63 whatever the mode holds. A ladder low-pass (6) into
    // a high-pass (3) uses slot 6 * 8 + 3 = 51.
    kPairs.series[(first.mode & 7) * 8 + (second.mode & 7)](first, second, in, out, count);
}

void Filter::renderParallel(Filter& first, Filter& second, const float* in, float* outFirst,
                            float* outSecond, int count) {
    kPairs.parallel[(first.mode & 7) * 8 + (second.mode & 7)](first, second, in, outFirst,
                                                              outSecond, count);
}

void Filter::renderStereo(Filter& left, Filter& right, const float* in, float* out, int frames) {
    // The stereo loops step by 2 themselves, so both filters may keep the stride of 1 that reset
    // gives them.
    kPairs.stereo[(left.mode & 7) * 8 + (right.mode & 7)](left, right, in, out, frames);
}

void Filter::renderLanes(Filter* const* filters, int lanes, const float* const* in,
                         float* const* out, int count) {
    const int32_t m = laneKernel(filters, lanes);
    if (m == kBypass) {
        for (int j = 0; j < lanes; ++j)
            if (in[j] != out[j]) copyLane(in[j], out[j], count);
        return;
    }
    const PaddedFilters f(filters, lanes);
    kLaneFns.one[m](f.f, LaneBuffers(lanes, in, out, nullptr), count);
}

void Filter::renderSeriesLanes(Filter* const* first, Filter* const* second, int lanes,
                               const float* const* in, float* const* out, int count) {
    const int32_t m1 = laneKernel(first, lanes);
    const int32_t m2 = laneKernel(second, lanes);
    if (m1 == kBypass && m2 == kBypass) {
        for (int j = 0; j < lanes; ++j)
            if (in[j] != out[j]) copyLane(in[j], out[j], count);
        return;
    }
    const PaddedFilters a(first, lanes);
    const PaddedFilters b(second, lanes);
    kLaneFns.series[m1 * kLaneKernels + m2](a.f, b.f, LaneBuffers(lanes, in, out, nullptr), count);
}

void Filter::renderParallelLanes(Filter* const* first, Filter* const* second, int lanes,
                                 const float* const* in, float* const* outFirst,
                                 float* const* outSecond, int count) {
    const PaddedFilters a(first, lanes);
    const PaddedFilters b(second, lanes);
    kLaneFns.parallel[laneKernel(first, lanes) * kLaneKernels + laneKernel(second, lanes)](
        a.f, b.f, LaneBuffers(lanes, in, outFirst, outSecond), count);
}

}  // namespace vantorelle
