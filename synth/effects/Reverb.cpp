#include "synth/effects/Reverb.h"

#include <cstring>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"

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

// One comb: the damping low-pass sits inside the loop, so what goes back into the line is
// already filtered and highs decay faster than lows.
inline float comb(float* line, int32_t& pos, int32_t length, float& state, float gain, float input,
                  float damping) {
    const float v = line[pos] * gain + input;
    float s = state;
    s = (v - s) * damping + s;
    state = s;
    line[pos] = s;
    if (++pos == length) pos = 0;
    return s;
}

inline float allpass(float* line, int32_t& pos, int32_t length, float gain, float x) {
    const float b = line[pos];
    const float w = x + b * gain;
    line[pos] = w;
    if (++pos == length) pos = 0;
    return b - w * gain;
}

// One side's network with its positions and states in locals for the length of a block.
struct Side {
    Side(Reverb& reverb, int side)
        : r(reverb),
          index(side),
          length(kLength[side]),
          c1(r.lines + kLayout[side].offset[0]),
          c2(r.lines + kLayout[side].offset[1]),
          c3(r.lines + kLayout[side].offset[2]),
          c4(r.lines + kLayout[side].offset[3]),
          ap1(r.lines + kLayout[side].offset[4]),
          ap2(r.lines + kLayout[side].offset[5]) {
        const int32_t* positions = r.position + side * kReverbStages;
        p1 = positions[0], p2 = positions[1], p3 = positions[2], p4 = positions[3];
        p5 = positions[4], p6 = positions[5];
        const float* states = r.combState + side * kReverbCombs;
        s1 = states[0], s2 = states[1], s3 = states[2], s4 = states[3];
        o = r.lowCutState[side];
    }
    // The side's output for the input x (already scaled and offset).
    [[gnu::always_inline]] float step(float x, float g1, float g2, float g3, float g4, float a1,
                                      float a2, float damp, float cut) {
        comb(c1, p1, length[0], s1, g1, x, damp);
        comb(c2, p2, length[1], s2, g2, -x, damp);
        comb(c3, p3, length[2], s3, g3, x, damp);
        comb(c4, p4, length[3], s4, g4, -x, damp);
        float y = ((s1 + s2) + s3) + s4;
        y = allpass(ap1, p5, length[4], a1, y);
        y = allpass(ap2, p6, length[5], a2, y);
        o = o + (y - o) * cut;
        return y - o;
    }
    void store() {
        int32_t* positions = r.position + index * kReverbStages;
        positions[0] = p1, positions[1] = p2, positions[2] = p3, positions[3] = p4;
        positions[4] = p5, positions[5] = p6;
        float* states = r.combState + index * kReverbCombs;
        states[0] = s1, states[1] = s2, states[2] = s3, states[3] = s4;
        r.lowCutState[index] = o;
    }

    Reverb& r;
    const int index;
    const int32_t* length;
    float *c1, *c2, *c3, *c4, *ap1, *ap2;
    int32_t p1, p2, p3, p4, p5, p6;
    float s1, s2, s3, s4, o;
};

}  // namespace

void Reverb::init() {
    clearRecord(*this);
}

void Reverb::setup(ReverbParams p, const RateConstants& rates) {
    const float q = kUnitTimeNumerator / (p.time() + 1.0f);
    const float t = q * q * rates.rateScale;
    for (int k = 0; k < kReverbCombs; ++k) combGain[k] = powExact(kCombBase[k], t);
    for (int k = 0; k < kReverbAllpasses; ++k) allpassGain[k] = powExact(kAllpassBase[k], t);
    damping = p.damping() * (1.0f / 128.0f) * rates.rateScale;
    inputGain = p.gain() * (1.0f / 128.0f);
    const float c = p.lowCut() * (1.0f / 128.0f);
    const float c2 = c * c;
    lowCut = c2 * c2 * rates.rateScale;
}

void Reverb::render(int frames, const float* in, float* out) {
    // The sides share nothing but the input and the settings, so one loop runs both: their
    // recursions overlap, and each side does exactly what it would do alone.
    Side left(*this, 0), right(*this, 1);
    const float g1 = combGain[0], g2 = combGain[1], g3 = combGain[2], g4 = combGain[3];
    const float a1 = allpassGain[0], a2 = allpassGain[1];
    const float inGain = inputGain, damp = damping, cut = lowCut;
    for (int i = 0; i < frames; ++i) {
        const float x = in[i] * inGain + kDenormalOffset;
        out[2 * i] += left.step(x, g1, g2, g3, g4, a1, a2, damp, cut);
        out[2 * i + 1] += right.step(x, g1, g2, g3, g4, a1, a2, damp, cut);
    }
    left.store();
    right.store();
}

void Reverb::clearState() {
    for (int32_t& p : position) p = 0;
    for (float& s : combState) s = 0.0f;
    lowCutState[0] = lowCutState[1] = 0.0f;
    std::memset(lines, 0, sizeof(lines));
}

}  // namespace vantorelle
