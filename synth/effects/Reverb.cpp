#include "synth/effects/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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

constexpr int32_t shortestLine() {
    int32_t shortest = kLength[0][0];
    for (const auto& side : kLength)
        for (int32_t length : side) shortest = length < shortest ? length : shortest;
    return shortest;
}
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
        constexpr int n = simd::kLaneCount<V>;
        float x[n], y[n], p[n];
        simd::storeLanes(a, x);
        simd::storeLanes(b, y);
        simd::storeLanes(product, p);
        bool any = false;
        for (int j = 0; j < n; ++j) any |= productUnderflows(x[j], y[j], p[j]);
        return any;
    }
}
// a * b, noting in `tiny` whether it underflowed.
[[gnu::always_inline]] inline float multiply(float a, float b, bool& tiny) {
    const float p = a * b;
    if constexpr (kCountUnderflow) tiny |= productUnderflows(a, b, p);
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

// All-pass over values y[i0 .. i0 + lanes) at once (V: float or four lanes): its line is read
// and written at the same slots and no frame of a run reads a slot another frame of the run
// writes, so the frames are independent; each value gets the one-frame steps.
template <class V>
[[gnu::always_inline]] inline bool allpass(float* line, float* y, int i, float gain) {
    const V g = simd::splat<V>(gain);
    const V b = simd::loadLanes<V>(line + i);
    const V bg = b * g;
    const V w = simd::loadLanes<V>(y + i) + bg;
    const V wg = w * g;
    simd::storeLanes(w, line + i);
    simd::storeLanes(b - wg, y + i);
    return anyUnderflows(b, g, bg) | anyUnderflows(w, g, wg);
}

bool allpassRun(float* line, float* y, int run, float gain) {
    bool tiny = false;
    int i = 0;
    for (; i + 4 <= run; i += 4) tiny |= allpass<simd::F32x4>(line, y, i, gain);
    for (; i < run; ++i) tiny |= allpass<float>(line, y, i, gain);
    return tiny;
}

struct Settings {
    float g1, g2, g3, g4, a1, a2, inGain, damp, cut;
};

// The longest run: no line wraps within it.
constexpr int kMaxRun = shortestLine();

// Frames [0, run) of both sides, where no line wraps within the run: each line is read and
// written at its own base pointer plus the frame index, so the loops carry one index instead
// of twelve positions with their wrap tests. The combs' recursions run first, frame by frame,
// into the sums; the all-passes, which recur only through lines longer than the run, then run
// four frames at a time; the output low cuts last. Returns whether a product underflowed.
[[gnu::always_inline]] inline bool renderRun(float* const* at, float* s, float* o, int run,
                                             const float* in, float* out, const Settings& k) {
    float* const l1 = at[0];
    float* const l2 = at[1];
    float* const l3 = at[2];
    float* const l4 = at[3];
    float* const r1 = at[6];
    float* const r2 = at[7];
    float* const r3 = at[8];
    float* const r4 = at[9];
    float sl1 = s[0], sl2 = s[1], sl3 = s[2], sl4 = s[3];
    float sr1 = s[4], sr2 = s[5], sr3 = s[6], sr4 = s[7];
    float yl[kMaxRun], yr[kMaxRun];
    bool tiny = false;
    for (int i = 0; i < run; ++i) {
        const float x = multiply(in[i], k.inGain, tiny) + kDenormalOffset;
        comb(l1, i, sl1, k.g1, x, k.damp, tiny);
        comb(l2, i, sl2, k.g2, -x, k.damp, tiny);
        comb(l3, i, sl3, k.g3, x, k.damp, tiny);
        comb(l4, i, sl4, k.g4, -x, k.damp, tiny);
        comb(r1, i, sr1, k.g1, x, k.damp, tiny);
        comb(r2, i, sr2, k.g2, -x, k.damp, tiny);
        comb(r3, i, sr3, k.g3, x, k.damp, tiny);
        comb(r4, i, sr4, k.g4, -x, k.damp, tiny);
        yl[i] = ((sl1 + sl2) + sl3) + sl4;
        yr[i] = ((sr1 + sr2) + sr3) + sr4;
    }
    s[0] = sl1, s[1] = sl2, s[2] = sl3, s[3] = sl4;
    s[4] = sr1, s[5] = sr2, s[6] = sr3, s[7] = sr4;
    tiny |= allpassRun(at[4], yl, run, k.a1);
    tiny |= allpassRun(at[10], yr, run, k.a1);
    tiny |= allpassRun(at[5], yl, run, k.a2);
    tiny |= allpassRun(at[11], yr, run, k.a2);
    float ol = o[0], orr = o[1];
    for (int i = 0; i < run; ++i) {
        ol = ol + multiply(yl[i] - ol, k.cut, tiny);
        orr = orr + multiply(yr[i] - orr, k.cut, tiny);
        out[2 * i] += yl[i] - ol;
        out[2 * i + 1] += yr[i] - orr;
    }
    o[0] = ol, o[1] = orr;
    return tiny;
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
    // The sides share nothing but the input and the settings, so one loop runs both: their
    // recursions overlap, and each side does exactly what it would do alone. The block is cut
    // where the next line wraps; in between, every stage steps through its line without tests.
    const Settings k{combGain[0],    combGain[1], combGain[2], combGain[3], allpassGain[0],
                     allpassGain[1], inputGain,   damping,     lowCut};
    float states[2 * kReverbCombs];
    for (int c = 0; c < 2 * kReverbCombs; ++c) states[c] = combState[c];
    float outStates[2] = {lowCutState[0], lowCutState[1]};
    bool tiny = false;
    int done = 0;
    while (done < frames) {
        int run = frames - done;
        float* at[2 * kReverbStages];
        for (int side = 0; side < 2; ++side) {
            for (int stage = 0; stage < kReverbStages; ++stage) {
                const int line = side * kReverbStages + stage;
                const int left = kLength[side][stage] - position[line];
                run = left < run ? left : run;
                at[line] = lines + kLayout[side].offset[stage] + position[line];
            }
        }
        tiny |= renderRun(at, states, outStates, run, in + done, out + 2 * done, k);
        for (int side = 0; side < 2; ++side) {
            for (int stage = 0; stage < kReverbStages; ++stage) {
                int32_t& p = position[side * kReverbStages + stage];
                p += run;
                if (p == kLength[side][stage]) p = 0;
            }
        }
        done += run;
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
