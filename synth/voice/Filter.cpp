#include "synth/voice/Filter.h"

#include <emmintrin.h>

#include <utility>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"

namespace vantorelle {

namespace {

constexpr float kD = kDenormalOffset;

// Per-mode kernels: the state and coefficients live in locals for the length of a block, and
// each mode has its own loop so the per-sample work carries no mode test. A kernel is loaded
// from the record, stepped once per sample, and stored back.
template <int32_t kMode>
struct Kernel;

template <>
struct Kernel<Filter::kBypass> {
    explicit Kernel(const Filter&) {}
    [[gnu::always_inline]] float step(float x) { return x; }
    void store(Filter&) const {}
};

// State-variable filter, two passes on the held input; kOutput selects the mode's output.
template <int32_t kOutput>
struct StateVariableKernel {
    explicit StateVariableKernel(const Filter& f)
        : freq(f.freq), damp(f.damp), low(f.lowState), band(f.bandState) {}
    [[gnu::always_inline]] float step(float x) {
        low = low + freq * band - kD;
        float high = (x + kD) - damp * band - low;
        band = band + freq * high;
        low = low + freq * band;
        high = (x + kD) - damp * band - low;
        band = band + freq * high;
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
    void store(Filter& f) const {
        f.lowState = low;
        f.bandState = band;
    }
    const float freq;
    const float damp;
    float low;
    float band;
};

template <>
struct Kernel<Filter::kLowPass> : StateVariableKernel<Filter::kLowPass> {
    using StateVariableKernel::StateVariableKernel;
};
template <>
struct Kernel<Filter::kBandPass> : StateVariableKernel<Filter::kBandPass> {
    using StateVariableKernel::StateVariableKernel;
};
template <>
struct Kernel<Filter::kHighPass> : StateVariableKernel<Filter::kHighPass> {
    using StateVariableKernel::StateVariableKernel;
};
template <>
struct Kernel<Filter::kNotch> : StateVariableKernel<Filter::kNotch> {
    using StateVariableKernel::StateVariableKernel;
};
template <>
struct Kernel<Filter::kPeak> : StateVariableKernel<Filter::kPeak> {
    using StateVariableKernel::StateVariableKernel;
};

// Four-pole ladder with the cubic soft clip on the last stage, two passes on the held input.
// The feedback loop through stage4 makes each pass one long dependency chain; nothing in it may
// be reordered without changing the output bits.
template <bool kHighPass>
struct LadderKernel {
    explicit LadderKernel(const Filter& f)
        : p(f.ladderP),
          k(f.ladderK),
          feedback(f.ladderFeedback),
          s0(f.stage0),
          s1(f.stage1),
          s2(f.stage2),
          s3(f.stage3),
          s4(f.stage4) {}
    [[gnu::always_inline]] void pass(float x) {
        const float t = (x + kD) - feedback * s4;
        const float y1 = p * (t + s0) + k * s1;
        const float y2 = p * (y1 + s1) + k * s2;
        const float y3 = p * (y2 + s2) + k * s3;
        float y4 = p * (y3 + s3) + k * s4;
        y4 = y4 - y4 * y4 * y4 / 6.0f - kD;
        s0 = x;
        s1 = y1;
        s2 = y2;
        s3 = y3;
        s4 = y4;
    }
    [[gnu::always_inline]] float step(float x) {
        pass(x);
        pass(x);
        return kHighPass ? x - s4 : s4;
    }
    void store(Filter& f) const {
        f.stage0 = s0;
        f.stage1 = s1;
        f.stage2 = s2;
        f.stage3 = s3;
        f.stage4 = s4;
    }
    const float p;
    const float k;
    const float feedback;
    float s0, s1, s2, s3, s4;
};

template <>
struct Kernel<Filter::kLadderLowPass> : LadderKernel<false> {
    using LadderKernel::LadderKernel;
};
template <>
struct Kernel<Filter::kLadderHighPass> : LadderKernel<true> {
    using LadderKernel::LadderKernel;
};

template <int32_t kMode>
void renderOne(Filter& f, const float* in, float* out, int count) {
    Kernel<kMode> kernel(f);
    const int32_t step = f.stride;
    for (int i = 0; i < count; ++i) out[i * step] = kernel.step(in[i * step]);
    kernel.store(f);
}

// Two filters in one loop: their dependency chains are independent, so the core overlaps them.
template <int32_t kFirst, int32_t kSecond>
void renderSeriesPair(Filter& a, Filter& b, const float* in, float* out, int count) {
    Kernel<kFirst> first(a);
    Kernel<kSecond> second(b);
    const int32_t step = a.stride;
    for (int i = 0; i < count; ++i) out[i * step] = second.step(first.step(in[i * step]));
    first.store(a);
    second.store(b);
}

template <int32_t kFirst, int32_t kSecond>
void renderParallelPair(Filter& a, Filter& b, const float* in, float* outA, float* outB,
                        int count) {
    Kernel<kFirst> first(a);
    Kernel<kSecond> second(b);
    const int32_t step = a.stride;
    for (int i = 0; i < count; ++i) {
        const float x = in[i * step];  // read before outA, which may be the input
        outB[i * step] = second.step(x);
        outA[i * step] = first.step(x);
    }
    first.store(a);
    second.store(b);
}

// Both sides of an interleaved stereo buffer, one filter per side, in one loop.
template <int32_t kLeft, int32_t kRight>
void renderStereoPair(Filter& a, Filter& b, const float* in, float* out, int frames) {
    Kernel<kLeft> left(a);
    Kernel<kRight> right(b);
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left.step(in[2 * i]);
        out[2 * i + 1] = right.step(in[2 * i + 1]);
    }
    left.store(a);
    right.store(b);
}

using SeriesFn = void (*)(Filter&, Filter&, const float*, float*, int);
using ParallelFn = void (*)(Filter&, Filter&, const float*, float*, float*, int);

// Every (first mode, second mode) pair, indexed first * 8 + second.
struct PairTables {
    SeriesFn series[64];
    ParallelFn parallel[64];
    SeriesFn stereo[64];
};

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

constexpr PairTables kPairs = makePairTables(std::make_integer_sequence<int32_t, 8>{});

// Four-lane kernels: the scalar kernels' arithmetic, operation for operation, on one SSE
// register per quantity with one filter per lane. SSE arithmetic is IEEE single precision like
// the scalar code, so every lane gives the scalar filter's bits; four independent recursions
// then share each dependency chain. A lane set is padded to four filters by repeating lane 0,
// whose state is read but stored back only once.
using LaneFilters = Filter* const*;

inline __m128 loadLanes(LaneFilters f, float Filter::*field) {
    return _mm_setr_ps(f[0]->*field, f[1]->*field, f[2]->*field, f[3]->*field);
}

inline void storeLanes(__m128 v, LaneFilters f, int lanes, float Filter::*field) {
    alignas(16) float values[Filter::kLanes];
    _mm_store_ps(values, v);
    for (int j = 0; j < lanes; ++j) f[j]->*field = values[j];
}

template <int32_t kMode>
struct LaneKernel;

template <>
struct LaneKernel<Filter::kBypass> {
    explicit LaneKernel(LaneFilters) {}
    [[gnu::always_inline]] __m128 step(__m128 x) { return x; }
    void store(LaneFilters, int) const {}
};

template <int32_t kOutput>
struct StateVariableLanes {
    explicit StateVariableLanes(LaneFilters f)
        : freq(loadLanes(f, &Filter::freq)),
          damp(loadLanes(f, &Filter::damp)),
          low(loadLanes(f, &Filter::lowState)),
          band(loadLanes(f, &Filter::bandState)) {}
    [[gnu::always_inline]] __m128 step(__m128 x) {
        const __m128 d = _mm_set1_ps(kD);
        const __m128 xd = _mm_add_ps(x, d);
        low = _mm_sub_ps(_mm_add_ps(low, _mm_mul_ps(freq, band)), d);
        __m128 high = _mm_sub_ps(_mm_sub_ps(xd, _mm_mul_ps(damp, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(freq, high));
        low = _mm_add_ps(low, _mm_mul_ps(freq, band));
        high = _mm_sub_ps(_mm_sub_ps(xd, _mm_mul_ps(damp, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(freq, high));
        lastHigh = high;
        if constexpr (kOutput == Filter::kLowPass) {
            return low;
        } else if constexpr (kOutput == Filter::kBandPass) {
            return band;
        } else if constexpr (kOutput == Filter::kHighPass) {
            return high;
        } else if constexpr (kOutput == Filter::kNotch) {
            return _mm_add_ps(high, low);
        } else {
            return _mm_add_ps(_mm_add_ps(high, band), low);
        }
    }
    void store(LaneFilters f, int lanes) const {
        storeLanes(low, f, lanes, &Filter::lowState);
        storeLanes(band, f, lanes, &Filter::bandState);
    }
    const __m128 freq;
    const __m128 damp;
    __m128 low;
    __m128 band;
    __m128 lastHigh;  // pass 2's high of the last step
};

template <>
struct LaneKernel<Filter::kLowPass> : StateVariableLanes<Filter::kLowPass> {
    using StateVariableLanes::StateVariableLanes;
};
template <>
struct LaneKernel<Filter::kBandPass> : StateVariableLanes<Filter::kBandPass> {
    using StateVariableLanes::StateVariableLanes;
};
template <>
struct LaneKernel<Filter::kHighPass> : StateVariableLanes<Filter::kHighPass> {
    using StateVariableLanes::StateVariableLanes;
};
template <>
struct LaneKernel<Filter::kNotch> : StateVariableLanes<Filter::kNotch> {
    using StateVariableLanes::StateVariableLanes;
};
template <>
struct LaneKernel<Filter::kPeak> : StateVariableLanes<Filter::kPeak> {
    using StateVariableLanes::StateVariableLanes;
};

template <bool kHighPass>
struct LadderLanes {
    explicit LadderLanes(LaneFilters f)
        : p(loadLanes(f, &Filter::ladderP)),
          k(loadLanes(f, &Filter::ladderK)),
          feedback(loadLanes(f, &Filter::ladderFeedback)),
          s0(loadLanes(f, &Filter::stage0)),
          s1(loadLanes(f, &Filter::stage1)),
          s2(loadLanes(f, &Filter::stage2)),
          s3(loadLanes(f, &Filter::stage3)),
          s4(loadLanes(f, &Filter::stage4)) {}
    [[gnu::always_inline]] void pass(__m128 x) {
        const __m128 d = _mm_set1_ps(kD);
        const __m128 six = _mm_set1_ps(6.0f);
        const __m128 t = _mm_sub_ps(_mm_add_ps(x, d), _mm_mul_ps(feedback, s4));
        const __m128 y1 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(t, s0)), _mm_mul_ps(k, s1));
        const __m128 y2 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(y1, s1)), _mm_mul_ps(k, s2));
        const __m128 y3 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(y2, s2)), _mm_mul_ps(k, s3));
        __m128 y4 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(y3, s3)), _mm_mul_ps(k, s4));
        const __m128 cube = _mm_mul_ps(_mm_mul_ps(y4, y4), y4);
        y4 = _mm_sub_ps(_mm_sub_ps(y4, _mm_div_ps(cube, six)), d);
        s0 = x;
        s1 = y1;
        s2 = y2;
        s3 = y3;
        s4 = y4;
    }
    [[gnu::always_inline]] __m128 step(__m128 x) {
        pass(x);
        pass(x);
        return kHighPass ? _mm_sub_ps(x, s4) : s4;
    }
    void store(LaneFilters f, int lanes) const {
        storeLanes(s0, f, lanes, &Filter::stage0);
        storeLanes(s1, f, lanes, &Filter::stage1);
        storeLanes(s2, f, lanes, &Filter::stage2);
        storeLanes(s3, f, lanes, &Filter::stage3);
        storeLanes(s4, f, lanes, &Filter::stage4);
    }
    const __m128 p;
    const __m128 k;
    const __m128 feedback;
    __m128 s0, s1, s2, s3, s4;
};

template <>
struct LaneKernel<Filter::kLadderLowPass> : LadderLanes<false> {
    using LadderLanes::LadderLanes;
};
template <>
struct LaneKernel<Filter::kLadderHighPass> : LadderLanes<true> {
    using LadderLanes::LadderLanes;
};

// Lanes of one kind with different modes: the state update is the kind's, shared by its modes;
// each lane keeps the output of its own mode through a bit mask, so it gets that mode's bits.
constexpr int32_t kMixedStateVariable = 8;
constexpr int32_t kMixedLadder = 9;
constexpr int32_t kLaneKernels = 10;

inline __m128 modeMask(LaneFilters f, int32_t mode) {
    auto is = [&](int j) { return (f[j]->mode & 7) == mode ? -1 : 0; };
    return _mm_castsi128_ps(_mm_setr_epi32(is(0), is(1), is(2), is(3)));
}

template <>
struct LaneKernel<kMixedStateVariable> : StateVariableLanes<Filter::kLowPass> {
    explicit LaneKernel(LaneFilters f)
        : StateVariableLanes(f),
          low(modeMask(f, Filter::kLowPass)),
          band(modeMask(f, Filter::kBandPass)),
          high(modeMask(f, Filter::kHighPass)),
          notch(modeMask(f, Filter::kNotch)),
          peak(modeMask(f, Filter::kPeak)) {}
    [[gnu::always_inline]] __m128 step(__m128 x) {
        const __m128 lowOut = StateVariableLanes::step(x);
        const __m128 b = StateVariableLanes::band;
        const __m128 h = lastHigh;
        return _mm_or_ps(
            _mm_or_ps(_mm_or_ps(_mm_and_ps(low, lowOut), _mm_and_ps(band, b)),
                      _mm_or_ps(_mm_and_ps(high, h), _mm_and_ps(notch, _mm_add_ps(h, lowOut)))),
            _mm_and_ps(peak, _mm_add_ps(_mm_add_ps(h, b), lowOut)));
    }
    const __m128 low, band, high, notch, peak;
};

template <>
struct LaneKernel<kMixedLadder> : LadderLanes<false> {
    explicit LaneKernel(LaneFilters f)
        : LadderLanes(f), highPass(modeMask(f, Filter::kLadderHighPass)) {}
    [[gnu::always_inline]] __m128 step(__m128 x) {
        const __m128 y = LadderLanes::step(x);
        return _mm_or_ps(_mm_and_ps(highPass, _mm_sub_ps(x, y)), _mm_andnot_ps(highPass, y));
    }
    const __m128 highPass;
};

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
    [[gnu::always_inline]] __m128 read(int i) const {
        return _mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i]);
    }
    [[gnu::always_inline]] static void write(float* const* to, int lanes, int i, __m128 v) {
        alignas(16) float values[Filter::kLanes];
        _mm_store_ps(values, v);
        for (int j = 0; j < lanes; ++j) to[j][i] = values[j];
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
void renderOneLanes(LaneFilters f, const LaneBuffers& b, int count) {
    LaneKernel<kMode> kernel(f);
    for (int i = 0; i < count; ++i) LaneBuffers::write(b.out, b.lanes, i, kernel.step(b.read(i)));
    kernel.store(f, b.lanes);
}

template <int32_t kFirst, int32_t kSecond>
void renderSeriesLanesPair(LaneFilters a, LaneFilters b, const LaneBuffers& io, int count) {
    LaneKernel<kFirst> first(a);
    LaneKernel<kSecond> second(b);
    for (int i = 0; i < count; ++i)
        LaneBuffers::write(io.out, io.lanes, i, second.step(first.step(io.read(i))));
    first.store(a, io.lanes);
    second.store(b, io.lanes);
}

template <int32_t kFirst, int32_t kSecond>
void renderParallelLanesPair(LaneFilters a, LaneFilters b, const LaneBuffers& io, int count) {
    LaneKernel<kFirst> first(a);
    LaneKernel<kSecond> second(b);
    for (int i = 0; i < count; ++i) {
        const __m128 x = io.read(i);  // before outFirst, which may be the input
        LaneBuffers::write(io.outSecond, io.lanes, i, second.step(x));
        LaneBuffers::write(io.out, io.lanes, i, first.step(x));
    }
    first.store(a, io.lanes);
    second.store(b, io.lanes);
}

void copyLane(const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = in[i];
}

using OneLanesFn = void (*)(LaneFilters, const LaneBuffers&, int);
using PairLanesFn = void (*)(LaneFilters, LaneFilters, const LaneBuffers&, int);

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
    reset();
}

void Filter::reset() {
    lowState = 0.0f;
    bandState = 0.0f;
    stage0 = stage1 = stage2 = stage3 = stage4 = 0.0f;
    stride = 1;
}

void Filter::setup(FilterParams p, const RateConstants& rates) {
    constexpr float kCutoffOctaves = 10.0f;  // cutoff 0 .. 128 spans 2^-10 .. 1
    constexpr int32_t kFirstLadderMode = 6;
    mode = toInt32(p.mode());
    const float cutoff = p.cutoff();
    const float resonance = p.resonance();
    const float f = cutoffCurve(kCutoffOctaves * (cutoff * (1.0f / 128.0f) - 1.0f)) * rates.rateScale;
    if (static_cast<int8_t>(mode) < kFirstLadderMode) {
        freq = f;
        damp = 1.0f - resonance * (1.0f / 128.0f);
    } else {
        const float fq = f * 0.25f;
        const float k1 = 1.0f - fq;
        ladderP = fq + 0.8f * fq * k1;
        ladderK = 1.0f - 2.0f * ladderP;
        ladderFeedback = 4.0f * (resonance * (1.0f / 128.0f)) *
                         (1.0f + 0.5f * k1 * (1.0f - k1 + 5.6f * (k1 * k1)));
    }
}

void Filter::render(const float* in, float* out, int count) {
    switch (mode & 7) {
        case kBypass:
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
