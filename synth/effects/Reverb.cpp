#include "synth/effects/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "synth/core/Block.h"
#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/core/Underflow.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

// Line lengths in samples, per side: combs 1..4, then all-passes 1 and 2.
constexpr int32_t kLength[2][kReverbStages] = {
    {1309, 1635, 1811, 1926, 220, 74},
    {1327, 1631, 1833, 1901, 205, 77},
};

constexpr float kCombBase[kReverbCombs] = {0.9663845896720886f, 0.9581863880157471f,
                                           0.9537839293479919f, 0.9509331583976746f};
constexpr float kAllpassBase[kReverbAllpasses] = {0.9942600727081299f, 0.9980447292327881f};

// The time exponent is (64 / (time + 1))^2: time 63 gives 1, so at 44100 Hz every gain equals
// its base.
constexpr float kUnitTimeNumerator = 64.0f;

// The largest one-pole coefficient that keeps the damping and low-cut filters stable.
constexpr float kMaxCoefficient = 1.0f;

struct SideLayout {
    int32_t offset[kReverbStages];  // start of each line in Reverb::lines
};

constexpr SideLayout layoutOf(int side) {
    SideLayout l{};
    int32_t start = 0;
    for (int s = 0; s < side; ++s)
        for (int k = 0; k < kReverbStages; ++k) start += kLength[s][k];
    for (int k = 0; k < kReverbStages; ++k) {
        l.offset[k] = start;
        start += kLength[side][k];
    }
    return l;
}

constexpr SideLayout kLayout[2] = {layoutOf(0), layoutOf(1)};

static_assert(layoutOf(1).offset[5] + kLength[1][5] == kReverbLineFloats);

// Underflow in the reverb's products, counted where the processor keeps no status flags
// (synth/core/Underflow.h); elsewhere the master section reads the flag. Only products can
// underflow here: a sum or difference of floats that is tiny is exact.
template <class V>
[[gnu::always_inline]] inline bool anyUnderflows(V a, V b, V product) {
    if constexpr (!kCountUnderflow) {
        return false;
    } else if constexpr (std::is_same_v<V, float>) {
        return productUnderflows(a, b, product);
    } else {
        // Almost every product is far above the smallest normal float: one test of the lanes
        // together keeps the lane by lane rule off that path.
        const V small = absolute(product) <= simd::splat<V>(0x1p-126f);
        uint64_t bits[sizeof(V) / sizeof(uint64_t)];
        std::memcpy(bits, &small, sizeof bits);
        uint64_t any = 0;
        for (uint64_t b : bits) any |= b;
        if (any == 0) return false;
        constexpr int n = simd::kLaneCount<V>;
        float x[n], y[n], p[n];
        simd::storeLanes(a, x);
        simd::storeLanes(b, y);
        simd::storeLanes(product, p);
        bool tiny = false;
        for (int j = 0; j < n; ++j) tiny |= productUnderflows(x[j], y[j], p[j]);
        return tiny;
    }
}
// a * b (V: float or four lanes), noting in `tiny` whether it underflowed.
template <class V>
[[gnu::always_inline]] inline V multiply(V a, V b, bool& tiny) {
    const V p = a * b;
    if constexpr (kCountUnderflow) tiny |= anyUnderflows(a, b, p);
    return p;
}

// One comb step at slot i of its line: the damping low-pass sits inside the loop, so what goes
// back into the line is already filtered and highs decay faster than lows.
[[gnu::always_inline]] inline float comb(float* line, int i, float& state, float gain, float input,
                                         float damping, bool& tiny) {
    const float v = multiply(line[i], gain, tiny) + input;
    float s = state;
    s = multiply(v - s, damping, tiny) + s;
    state = s;
    line[i] = s;
    return s;
}

// How the vector passes note their products' underflow where kCountUnderflow holds.
// ExactNote tests each product as it is formed (anyUnderflows, the flag's rule; natively it
// does nothing). LaneNote only keeps the least nonzero magnitude among the products' first
// factors (as the unsigned bits of |a| - 1, so that an exact zero, whose product is exact and
// which silence makes many of, drops out): no product of the group can underflow while that
// magnitude stays above 2^-125 / |b| for every nonzero second factor b (noteLimit). A group
// below the limit runs again under ExactNote, from the inputs it had, before its lines take
// its results. That is rare (the reverb's signals stay far above the denormal range), and the
// note costs three lane operations per product where the exact test costs two lane extracts
// and a branch.
struct ExactNote {
    bool tiny = false;
    template <class V>
    [[gnu::always_inline]] V operator()(V a, V b) {
        return multiply(a, b, tiny);
    }
};

struct LaneNote {
    simd::U32x4 magnitude;  // 0x7fffffff in every lane
    simd::U32x4 one;
    simd::U32x4 least = simd::U32x4::set1(~0u);
    [[gnu::always_inline]] simd::F32x4 operator()(simd::F32x4 a, simd::F32x4 b) {
        least = minUnsigned(least, (simd::bitsOf(a) & magnitude) - one);
        return a * b;
    }
    // Whether some first factor's bits - 1 lie below limit.
    [[gnu::always_inline]] bool marked(simd::U32x4 limit) const {
        const simd::U32x4 below = least < limit;
        uint64_t bits[2];
        std::memcpy(bits, &below, sizeof bits);
        return (bits[0] | bits[1]) != 0;
    }
};

// One side's four combs over four frames, their lines read at line[k] (k = comb); the values
// for the lines (also the combs' outputs over the four frames) are left in r. Each comb's
// fed-back value and input, line * gain + input, are formed for its four frames at once
// (input: the frames' input, negated for combs 2 and 4); transposed, a frame's four combs sit
// in one vector's lanes, and the damping recursions step frame by frame side by side; the
// states transposed back are what goes into the lines. Per comb and frame the steps of comb().
template <class Note>
[[gnu::always_inline]] inline void combFrames(float* const (&line)[kReverbCombs],
                                              simd::F32x4& state, simd::F32x4 input,
                                              simd::F32x4 negated,
                                              const simd::F32x4 (&gain)[kReverbCombs],
                                              simd::F32x4 damping, Note& note,
                                              simd::F32x4 (&r)[kReverbCombs]) {
    using simd::F32x4;
#pragma GCC unroll 4
    for (int k = 0; k < kReverbCombs; ++k)
        r[k] = note(F32x4::load(line[k]), gain[k]) + (k % 2 == 0 ? input : negated);
    transpose(r[0], r[1], r[2], r[3]);
    F32x4 s = state;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        s = note(r[j] - s, damping) + s;
        r[j] = s;
    }
    state = s;
    transpose(r[0], r[1], r[2], r[3]);
}

// The lanes' per-frame constants of the comb pass.
struct CombLanes {
    simd::F32x4 gain[kReverbCombs], damping, inGain, offset, sign;
};

// The input of four frames, x = in * gain + offset, and -x (the sign bit flipped, as negation
// does: x ^ sign).
template <class Note>
[[gnu::always_inline]] inline simd::F32x4 combInput(const float* in, const CombLanes& c, Note& note,
                                                    simd::F32x4& negated) {
    const simd::F32x4 x = note(simd::F32x4::load(in), c.inGain) + c.offset;
    negated = andNot(x & c.sign, x | c.sign);
    return x;
}

// One side's comb lines at frame i of a run: at[first + k] + i.
struct SideLines {
    float* line[kReverbCombs];
    SideLines(float* const* at, int first, int i)
        : line{at[first] + i, at[first + 1] + i, at[first + 2] + i, at[first + 3] + i} {}
};

// A marked group of one side's combs (lines at[first ..] + i) again under the exact rule, from
// its input and the state it started from; its results dropped.
[[gnu::noinline]] bool combSideUnderflows(float* const* at, int first, int i, const float* in,
                                          simd::F32x4 state, const CombLanes& c) {
    ExactNote note;
    const SideLines lines(at, first, i);
    simd::F32x4 negated, r[kReverbCombs];
    const simd::F32x4 x = combInput(in, c, note, negated);
    combFrames(lines.line, state, x, negated, c.gain, c.damping, note, r);
    return note.tiny;
}

// Four frames of one side's combs (lines at[first ..] + i) from input x, the lines then taking
// the results; the combs' sum stored at y. Under LaneNote a group below the limit runs again
// under the exact rule first (the input's product included: the left side's note covers it).
template <class Note>
[[gnu::always_inline]] inline void combSide(float* const* at, int first, int i, simd::F32x4& state,
                                            simd::F32x4 x, simd::F32x4 negated, const float* in,
                                            const CombLanes& c, simd::U32x4 limit, Note& note,
                                            float* y, bool& tiny) {
    const SideLines lines(at, first, i);
    simd::F32x4 r[kReverbCombs];
    const simd::F32x4 start = state;
    combFrames(lines.line, state, x, negated, c.gain, c.damping, note, r);
    if constexpr (std::is_same_v<Note, LaneNote>) {
        if (note.marked(limit)) tiny |= combSideUnderflows(at, first, i, in, start, c);
        note.least = simd::U32x4::set1(~0u);
    }
#pragma GCC unroll 4
    for (int k = 0; k < kReverbCombs; ++k) r[k].store(lines.line[k]);
    (((r[0] + r[1]) + r[2]) + r[3]).store(y);
}

// All-pass over y at once (V: float, one frame, or four frames at slots line .. line + 3): its
// line is read and written at the same slots and no frame of a run reads a slot another frame
// of the run writes, so the frames are independent; each value gets the one-frame steps. The
// value for the line goes to w.
template <class V, class Note>
[[gnu::always_inline]] inline V allpass(const float* line, V y, V g, V& w, Note& note) {
    const V b = simd::loadLanes<V>(line);
    w = y + note(b, g);
    return b - note(w, g);
}

// Four frames of one side's two all-passes from the combs' sums at y, their lines read at
// first and second: the output returned, the lines then taking their values. Under LaneNote a
// group below the limit runs again under the exact rule first.
[[gnu::noinline]] bool allpassSideUnderflows(float* first, float* second, const float* y,
                                             simd::F32x4 g1, simd::F32x4 g2) {
    ExactNote note;
    simd::F32x4 w1, w2;
    allpass(second, allpass(first, simd::F32x4::load(y), g1, w1, note), g2, w2, note);
    return note.tiny;
}

template <class Note>
[[gnu::always_inline]] inline simd::F32x4 allpassSide(float* first, float* second, const float* y,
                                                      simd::F32x4 g1, simd::F32x4 g2,
                                                      simd::U32x4 limit, Note& note, bool& tiny) {
    simd::F32x4 w1, w2;
    const simd::F32x4 out =
        allpass(second, allpass(first, simd::F32x4::load(y), g1, w1, note), g2, w2, note);
    if constexpr (std::is_same_v<Note, LaneNote>) {
        if (note.marked(limit)) tiny |= allpassSideUnderflows(first, second, y, g1, g2);
        note.least = simd::U32x4::set1(~0u);
    }
    w1.store(first);
    w2.store(second);
    return out;
}

struct Settings {
    float g1, g2, g3, g4, a1, a2, inGain, damp, cut;
};

// LaneNote's limit for products by the given second factors, as the unsigned bits of a
// magnitude, less one: 2^-125 / |b| for the smallest nonzero |b| (a first factor above it
// keeps every product above 2^-126; the quotient rounded, hence 2^-125), at most the bits of
// infinity (every nonzero finite factor then goes to the exact rule). Zero factors give exact
// zeros and no limit.
template <int kCount>
simd::U32x4 noteLimit(const float (&factor)[kCount]) {
    float smallest = 0.0f;
    for (float b : factor) {
        const float m = __builtin_fabsf(b);
        if (m != 0.0f && (smallest == 0.0f || m < smallest)) smallest = m;
    }
    const float limit = smallest == 0.0f ? 0.0f : 0x1p-125f / smallest;
    uint32_t bits;
    std::memcpy(&bits, &limit, sizeof bits);
    return simd::U32x4::set1(bits > 0x7f800000u ? 0x7f800000u : bits);
}

// LaneNote with its constants.
inline LaneNote laneNote() {
    return {simd::U32x4::set1(0x7fffffffu), simd::U32x4::set1(1u)};
}

// group(note) with the vector passes' note: LaneNote where kCountUnderflow holds, else
// ExactNote (which natively does nothing).
template <class Group>
[[gnu::always_inline]] inline void withVectorNote(Group&& group) {
    if constexpr (kCountUnderflow) {
        LaneNote note = laneNote();
        group(note);
    } else {
        ExactNote note;
        group(note);
    }
}

// The frames a pass holds between its two halves: the combs' sums per side.
constexpr int kPieceFrames = kMaxBlockFrames;

// Frames [0, run) of both sides' combs, where none of their lines wraps within the run: each
// line is read and written at its own base pointer plus the frame index, so the loops carry one
// index instead of eight positions with their wrap tests. Four frames at a time in lanes
// (combSide), the run's last frames one at a time. The sums go to yl and yr.
[[gnu::always_inline]] inline bool combRun(float* const* at, float* s, int run, const float* in,
                                           float* yl, float* yr, const Settings& k) {
    using simd::F32x4;
    bool tiny = false;
    int i = 0;
    if (run >= 4) {
        const CombLanes c{
            {F32x4::set1(k.g1), F32x4::set1(k.g2), F32x4::set1(k.g3), F32x4::set1(k.g4)},
            F32x4::set1(k.damp),
            F32x4::set1(k.inGain),
            F32x4::set1(kDenormalOffset),
            F32x4::set1(-0.0f)};
        [[maybe_unused]] const simd::U32x4 limit =
            noteLimit<6>({k.g1, k.g2, k.g3, k.g4, k.damp, k.inGain});
        F32x4 sl = F32x4::load(s), sr = F32x4::load(s + kReverbCombs);
        for (; i + 4 <= run; i += 4) {
            auto group = [&](auto& note) __attribute__((always_inline)) {
                F32x4 negated;
                const F32x4 x = combInput(in + i, c, note, negated);
                combSide(at, 0, i, sl, x, negated, in + i, c, limit, note, yl + i, tiny);
                combSide(at, kReverbStages, i, sr, x, negated, in + i, c, limit, note, yr + i,
                         tiny);
            };
            withVectorNote(group);
        }
        sl.store(s);
        sr.store(s + kReverbCombs);
    }
    for (; i < run; ++i) {
        const float x = multiply(in[i], k.inGain, tiny) + kDenormalOffset;
        float* const y[2] = {yl, yr};
        for (int side = 0; side < 2; ++side) {
            float* const* line = at + side * kReverbStages;
            float* const state = s + side * kReverbCombs;
            comb(line[0], i, state[0], k.g1, x, k.damp, tiny);
            comb(line[1], i, state[1], k.g2, -x, k.damp, tiny);
            comb(line[2], i, state[2], k.g3, x, k.damp, tiny);
            comb(line[3], i, state[3], k.g4, -x, k.damp, tiny);
            y[side][i] = ((state[0] + state[1]) + state[2]) + state[3];
        }
    }
    return tiny;
}

// Frames [0, run) of both sides' all-passes and output low cuts, where none of the all-passes'
// lines wraps within the run: the all-passes, which recur only through lines longer than the
// run, four frames at a time, the low cuts' recursions frame by frame, one group of four late
// so that they run while the next group's all-passes do.
[[gnu::always_inline]] inline bool allpassRun(float* const* at, float* o, int run, const float* yl,
                                              const float* yr, float* out, const Settings& k) {
    using simd::F32x4;
    bool tiny = false;
    float ol = o[0], orr = o[1];
    // The output low cuts of frame i, from the all-passes' outputs l and r.
    auto lowCut = [&](int i, float l, float r) __attribute__((always_inline)) {
        ol = ol + multiply(l - ol, k.cut, tiny);
        orr = orr + multiply(r - orr, k.cut, tiny);
        out[2 * i] += l - ol;
        out[2 * i + 1] += r - orr;
    };
    int i = 0;
    if (run >= 4) {
        alignas(16) float late[2][4];
        // Inlined by hand: clang leaves this a call per four frames in the WebAssembly build.
        auto lowCuts = [&](int first) __attribute__((always_inline)) {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) lowCut(first + j, late[0][j], late[1][j]);
        };
        const F32x4 g1 = F32x4::set1(k.a1), g2 = F32x4::set1(k.a2);
        [[maybe_unused]] const simd::U32x4 limit = noteLimit<2>({k.a1, k.a2});
        for (; i + 4 <= run; i += 4) {
            F32x4 l, r;
            auto group = [&](auto& note) __attribute__((always_inline)) {
                l = allpassSide(at[4] + i, at[5] + i, yl + i, g1, g2, limit, note, tiny);
                r = allpassSide(at[10] + i, at[11] + i, yr + i, g1, g2, limit, note, tiny);
            };
            withVectorNote(group);
            if (i > 0) lowCuts(i - 4);
            l.store(late[0]);
            r.store(late[1]);
        }
        lowCuts(i - 4);
    }
    for (; i < run; ++i) {
        ExactNote note;
        float w;
        const float l1 = allpass(at[4] + i, yl[i], k.a1, w, note);
        at[4][i] = w;
        const float l = allpass(at[5] + i, l1, k.a2, w, note);
        at[5][i] = w;
        const float r1 = allpass(at[10] + i, yr[i], k.a1, w, note);
        at[10][i] = w;
        const float r = allpass(at[11] + i, r1, k.a2, w, note);
        at[11][i] = w;
        tiny |= note.tiny;
        lowCut(i, l, r);
    }
    o[0] = ol, o[1] = orr;
    return tiny;
}

// Runs fn(at, done, run) over frames [0, frames) cut where one of the lines of stages
// [first, last) of either side wraps: at[line] is that line's slot for frame done; then the
// stages' positions move on by the run.
template <class Fn>
inline void inRuns(Reverb& r, int frames, int first, int last, Fn fn) {
    int done = 0;
    while (done < frames) {
        int run = frames - done;
        float* at[2 * kReverbStages] = {};
        for (int side = 0; side < 2; ++side) {
            for (int stage = first; stage < last; ++stage) {
                const int line = side * kReverbStages + stage;
                const int left = kLength[side][stage] - r.position[line];
                run = left < run ? left : run;
                at[line] = r.lines + kLayout[side].offset[stage] + r.position[line];
            }
        }
        fn(at, done, run);
        for (int side = 0; side < 2; ++side) {
            for (int stage = first; stage < last; ++stage) {
                int32_t& p = r.position[side * kReverbStages + stage];
                p += run;
                if (p == kLength[side][stage]) p = 0;
            }
        }
        done += run;
    }
}

}  // namespace

void Reverb::init() {
    clearRecord(*this);
}

void Reverb::setup(ReverbParams p, const RateConstants& rates) {
    const float q = kUnitTimeNumerator / (p.time() + 1.0f);
    const float t = q * q * rates.rateScale;
    for (int k = 0; k < kReverbCombs; ++k) combGain[k] = powExact(kCombBase[k], t);
    for (int k = 0; k < kReverbAllpasses; ++k) allpassGain[k] = powExact(kAllpassBase[k], t);
    // Both one-pole coefficients scale with 44100 / rate. Past 1 the damping filter boosts
    // the highs inside the comb loops (gain d / (2 - d) at half the rate: 99 for damping 127 at
    // 22050 Hz) and the low cut's pole leaves the unit circle past 2, so the tail grows without
    // bound. 1 is the most either coefficient means (no damping; the whole signal cut), and no
    // setting reaches it at 44100 Hz or above, where the values are unchanged.
    damping = std::min(p.damping() * (1.0f / 128.0f) * rates.rateScale, kMaxCoefficient);
    inputGain = p.gain() * (1.0f / 128.0f);
    const float c = p.lowCut() * (1.0f / 128.0f);
    const float c2 = c * c;
    lowCut = std::min(c2 * c2 * rates.rateScale, kMaxCoefficient);
}

bool Reverb::render(int frames, const float* in, float* out) {
    // The sides share nothing but the input and the settings, so each pass runs both: their
    // recursions overlap, and each side does exactly what it would do alone. The combs run
    // first over a piece of the block, then the all-passes and low cuts over the combs' sums;
    // each pass cuts the piece only where one of its own lines wraps (the all-passes' short
    // lines would cut the combs' runs four times as often), and in between every stage steps
    // through its line without tests.
    const Settings k{combGain[0],    combGain[1], combGain[2], combGain[3], allpassGain[0],
                     allpassGain[1], inputGain,   damping,     lowCut};
    alignas(16) float states[2 * kReverbCombs];
    for (int c = 0; c < 2 * kReverbCombs; ++c) states[c] = combState[c];
    float outStates[2] = {lowCutState[0], lowCutState[1]};
    bool tiny = false;
    alignas(16) float sums[2][kPieceFrames];
    for (int start = 0; start < frames; start += kPieceFrames) {
        const int piece = frames - start < kPieceFrames ? frames - start : kPieceFrames;
        inRuns(*this, piece, 0, kReverbCombs, [&](float* const* at, int done, int run) {
            tiny |= combRun(at, states, run, in + start + done, sums[0] + done, sums[1] + done, k);
        });
        inRuns(*this, piece, kReverbCombs, kReverbStages, [&](float* const* at, int done, int run) {
            tiny |= allpassRun(at, outStates, run, sums[0] + done, sums[1] + done,
                               out + 2 * (start + done), k);
        });
    }
    for (int c = 0; c < 2 * kReverbCombs; ++c) combState[c] = states[c];
    lowCutState[0] = outStates[0];
    lowCutState[1] = outStates[1];
    return tiny;
}

void Reverb::clearState() {
    for (int32_t& p : position) p = 0;
    for (float& s : combState) s = 0.0f;
    lowCutState[0] = lowCutState[1] = 0.0f;
    std::memset(lines, 0, sizeof(lines));
}

}  // namespace vantorelle
