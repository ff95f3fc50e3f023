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

// One side's four combs over four frames, their lines read and written at line[k]
// (k = comb). Each comb's fed-back value and input, line * gain + input, are formed for its four
// frames at once (input: the frames' input, negated for combs 2 and 4); transposed, a frame's
// four combs sit in one vector's lanes, and the damping recursions step frame by frame side by
// side; the states transposed back are at once what goes into the lines and each comb's output
// over the four frames, summed in the combs' order. Per comb and frame the steps of comb().
[[gnu::always_inline]] inline simd::F32x4 combFrames(float* const (&line)[kReverbCombs],
                                                     simd::F32x4& state, simd::F32x4 input,
                                                     simd::F32x4 negated,
                                                     const simd::F32x4 (&gain)[kReverbCombs],
                                                     simd::F32x4 damping, bool& tiny) {
    using simd::F32x4;
    F32x4 r[4];
#pragma GCC unroll 4
    for (int k = 0; k < kReverbCombs; ++k)
        r[k] = multiply(F32x4::load(line[k]), gain[k], tiny) + (k % 2 == 0 ? input : negated);
    transpose(r[0], r[1], r[2], r[3]);
    F32x4 s = state;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        s = multiply(r[j] - s, damping, tiny) + s;
        r[j] = s;
    }
    state = s;
    transpose(r[0], r[1], r[2], r[3]);
#pragma GCC unroll 4
    for (int k = 0; k < kReverbCombs; ++k) r[k].store(line[k]);
    return ((r[0] + r[1]) + r[2]) + r[3];
}

// All-pass over y at once (V: float, one frame, or four frames at slots line .. line + 3): its
// line is read and written at the same slots and no frame of a run reads a slot another frame
// of the run writes, so the frames are independent; each value gets the one-frame steps.
template <class V>
[[gnu::always_inline]] inline V allpass(float* line, V y, float gain, bool& tiny) {
    const V g = simd::splat<V>(gain);
    const V b = simd::loadLanes<V>(line);
    const V w = y + multiply(b, g, tiny);
    simd::storeLanes(w, line);
    return b - multiply(w, g, tiny);
}

struct Settings {
    float g1, g2, g3, g4, a1, a2, inGain, damp, cut;
};

// The frames a pass holds between its two halves: the combs' sums per side.
constexpr int kPieceFrames = kMaxBlockFrames;

// Frames [0, run) of both sides' combs, where none of their lines wraps within the run: each
// line is read and written at its own base pointer plus the frame index, so the loops carry one
// index instead of eight positions with their wrap tests. Four frames at a time in lanes
// (combFrames), the run's last frames one at a time. The sums go to yl and yr.
[[gnu::always_inline]] inline bool combRun(float* const* at, float* s, int run, const float* in,
                                           float* yl, float* yr, const Settings& k) {
    using simd::F32x4;
    bool tiny = false;
    int i = 0;
    if (run >= 4) {
        const F32x4 gain[kReverbCombs] = {F32x4::set1(k.g1), F32x4::set1(k.g2), F32x4::set1(k.g3),
                                          F32x4::set1(k.g4)};
        const F32x4 damping = F32x4::set1(k.damp), inGain = F32x4::set1(k.inGain);
        const F32x4 offset = F32x4::set1(kDenormalOffset), sign = F32x4::set1(-0.0f);
        F32x4 sl = F32x4::load(s), sr = F32x4::load(s + kReverbCombs);
        for (; i + 4 <= run; i += 4) {
            const F32x4 x = multiply(F32x4::load(in + i), inGain, tiny) + offset;
            // -x: the sign bit flipped, as negation does (x ^ sign).
            const F32x4 negated = andNot(x & sign, x | sign);
            float* const left[kReverbCombs] = {at[0] + i, at[1] + i, at[2] + i, at[3] + i};
            float* const right[kReverbCombs] = {at[6] + i, at[7] + i, at[8] + i, at[9] + i};
            combFrames(left, sl, x, negated, gain, damping, tiny).store(yl + i);
            combFrames(right, sr, x, negated, gain, damping, tiny).store(yr + i);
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
    auto lowCut = [&](int i, float l, float r) {
        ol = ol + multiply(l - ol, k.cut, tiny);
        orr = orr + multiply(r - orr, k.cut, tiny);
        out[2 * i] += l - ol;
        out[2 * i + 1] += r - orr;
    };
    int i = 0;
    if (run >= 4) {
        alignas(16) float late[2][4];
        auto lowCuts = [&](int first) {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) lowCut(first + j, late[0][j], late[1][j]);
        };
        for (; i + 4 <= run; i += 4) {
            F32x4 l = F32x4::load(yl + i), r = F32x4::load(yr + i);
            l = allpass(at[4] + i, l, k.a1, tiny);
            r = allpass(at[10] + i, r, k.a1, tiny);
            l = allpass(at[5] + i, l, k.a2, tiny);
            r = allpass(at[11] + i, r, k.a2, tiny);
            if (i > 0) lowCuts(i - 4);
            l.store(late[0]);
            r.store(late[1]);
        }
        lowCuts(i - 4);
    }
    for (; i < run; ++i) {
        const float l = allpass(at[5] + i, allpass(at[4] + i, yl[i], k.a1, tiny), k.a2, tiny);
        const float r = allpass(at[11] + i, allpass(at[10] + i, yr[i], k.a1, tiny), k.a2, tiny);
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
