#pragma once
// The voices' output stage — DC blocker, gain ramp, pan into the channel — for any number of
// voices in lanes of V, written once over the lane type: Voice.cpp instantiates it for four
// lanes, synth/voice/Avx2Voice.cpp for eight. Each lane computes what Voice::addToChannel
// computes for its voice, operation for operation, so every width gives the same bits.
//
// The blocker's recursion is a chain of about 15 cycles per sample; up to kRampSetsPerLoop lane
// sets step in one loop, one sample of each set after the other, so their chains overlap. The
// pan then adds each voice into its channel in the order given (slot order within a channel).
//
// Everything here is in an anonymous namespace and templated on V: each unit has its own copy
// (the AVX2 unit must not define code the other units could link to).
#include <cstring>

#include "synth/core/Block.h"
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"
#include "synth/units/DcBlockerKernel.h"
#include "synth/voice/Voice.h"

namespace vantorelle {
namespace {

namespace outputlanes {

// Up to W voices' DC blockers and gain ramps: each voice's buffer becomes its ramped signal
// s = y * amp.
template <class V>
struct RampLanes {
    static constexpr int W = simd::kLaneCount<V>;
    V lastIn, lastOut, amp, ampStep;
    Voice* voices[W];
    int lanes;
    float* io[W];

    // spare: a buffer of at least n floats for the unused lanes, whose results are dropped.
    void load(Voice* const* v, float* const* main, int count, float* spare) {
        alignas(32) float f[4][W] = {};
        lanes = count;
        for (int j = 0; j < W; ++j) {
            voices[j] = j < count ? v[j] : nullptr;
            io[j] = j < count ? main[j] : spare;
            if (j >= count) continue;
            f[0][j] = v[j]->dcLastIn;
            f[1][j] = v[j]->dcLastOut;
            f[2][j] = v[j]->amp;
            f[3][j] = v[j]->ampStep;
        }
        lastIn = simd::loadLanes<V>(f[0]);
        lastOut = simd::loadLanes<V>(f[1]);
        amp = simd::loadLanes<V>(f[2]);
        ampStep = simd::loadLanes<V>(f[3]);
    }
    [[gnu::always_inline]] V step(V x, V pole, V offset) {
        const V y = dcBlockStep(x, lastIn, lastOut, pole, offset);
        lastIn = x;
        lastOut = y;
        const V s = y * amp;
        amp = amp + ampStep;
        return s;
    }
    void store() const {
        alignas(32) float f[3][W];
        simd::storeLanes(lastIn, f[0]);
        simd::storeLanes(lastOut, f[1]);
        simd::storeLanes(amp, f[2]);
        for (int j = 0; j < lanes; ++j) {
            voices[j]->dcLastIn = f[0][j];
            voices[j]->dcLastOut = f[1][j];
            voices[j]->amp = f[2][j];
        }
    }
};

constexpr int kRampSetsPerLoop = 4;

template <class V, int kSets>
void rampSets(RampLanes<V>* sets, int n, float dcCoeff) {
    constexpr int W = simd::kLaneCount<V>;
    const V pole = simd::splat<V>(dcCoeff);
    const V offset = simd::splat<V>(kDenormalOffset);
    int c = 0;
    for (; c + W <= n; c += W) {
        V r[kSets][W];
        for (int s = 0; s < kSets; ++s) simd::loadTransposed(sets[s].io, c, r[s]);
        for (int t = 0; t < W; ++t)
            for (int s = 0; s < kSets; ++s) r[s][t] = sets[s].step(r[s][t], pole, offset);
        for (int s = 0; s < kSets; ++s) simd::storeTransposed(r[s], sets[s].io, c);
    }
    for (; c < n; ++c)
        for (int s = 0; s < kSets; ++s)
            sets[s]
                .step(simd::gatherLanes<V>(sets[s].io, c), pole, offset)
                .scatterAll(sets[s].io, c);
}

// The DC blockers and gain ramps of count voices, in place on main[j].
template <class V>
void rampVoices(Voice* const* voices, int count, float* const* main, int n, float dcCoeff) {
    constexpr int W = simd::kLaneCount<V>;
    alignas(32) float spare[kMaxBlockFrames];
    if (count % W != 0) std::memset(spare, 0, sizeof(float) * n);
    static_assert(kRampSetsPerLoop == 4, "the switch below renders one to four sets");
    RampLanes<V> sets[kRampSetsPerLoop];
    for (int start = 0; start < count;) {
        int setCount = 0;
        for (; setCount < kRampSetsPerLoop && start < count; ++setCount, start += W)
            sets[setCount].load(voices + start, main + start, count - start < W ? count - start : W,
                                spare);
        switch (setCount) {
            case 1:
                rampSets<V, 1>(sets, n, dcCoeff);
                break;
            case 2:
                rampSets<V, 2>(sets, n, dcCoeff);
                break;
            case 3:
                rampSets<V, 3>(sets, n, dcCoeff);
                break;
            default:
                rampSets<V, 4>(sets, n, dcCoeff);
                break;
        }
        for (int s = 0; s < setCount; ++s) sets[s].store();
    }
}

// One voice's ramped signal panned and added into its channel: left += s * panLeft + 2^-18,
// right += s * panRight + 2^-18, W frames per step.
template <class V>
void panInto(const float* s, float left, float right, int n, float* out) {
    constexpr int W = simd::kLaneCount<V>;
    const V d = simd::splat<V>(kDenormalOffset);
    const V l = simd::splat<V>(left);
    const V rr = simd::splat<V>(right);
    int i = 0;
    for (; i + W <= n; i += W) {
        const V x = V::load(s + i);
        const V toLeft = x * l + d;
        const V toRight = x * rr + d;
        float* const o = out + 2 * i;
        (V::load(o) + interleaveLow(toLeft, toRight)).store(o);
        (V::load(o + W) + interleaveHigh(toLeft, toRight)).store(o + W);
    }
    for (; i < n; ++i) {
        out[2 * i] += s[i] * left + kDenormalOffset;
        out[2 * i + 1] += s[i] * right + kDenormalOffset;
    }
}

// The output stages of count voices from their buffers main[j], voice j adding into out[j];
// the voices of one channel come in slot order.
template <class V>
void renderOutputs(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                   float* const* out) {
    rampVoices<V>(voices, count, main, n, dcCoeff);
    for (int j = 0; j < count; ++j)
        panInto<V>(main[j], voices[j]->panLeft, voices[j]->panRight, n, out[j]);
}

}  // namespace outputlanes

}  // namespace
}  // namespace vantorelle
