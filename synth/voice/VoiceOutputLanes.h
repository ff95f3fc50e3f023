#pragma once
// The voices' output stage — DC blocker, gain ramp, pan into the channel — for any number of
// voices in lanes of V, written once over the lane type: Voice.cpp instantiates it for four
// lanes, synth/voice/Avx2Voice.cpp for eight. Each lane computes what Voice::addToChannel
// computes for its voice, operation for operation, so every width gives the same bits.
//
// The blocker's recursion is a chain of about 15 cycles per sample; up to kRampSetsPerLoop lane
// sets step in one loop, one sample of each set after the other, so their chains overlap; their
// states are the loop's locals, kept in registers. The pan adds each chunk of a voice into its
// channel straight from the registers, in the order given (slot order within a channel).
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

// Up to W voices' DC blockers and gain ramps: each voice's ramped signal s = y * amp, which the
// pan then adds into its channel.
template <class V>
struct RampLanes {
    static constexpr int W = simd::kLaneCount<V>;
    V lastIn, lastOut, amp, ampStep;
    Voice* voices[W];
    int lanes;
    float* io[W];
    float* out[W];

    // spare: a buffer of at least n floats for the unused lanes, whose results are dropped.
    void load(Voice* const* v, float* const* main, float* const* channel, int count, float* spare) {
        // Every element written in the loop: an aggregate's zero-initialisation becomes a string
        // store, whose start-up costs more than the loop.
        alignas(32) float f[4][W];
        lanes = count;
        for (int j = 0; j < W; ++j) {
            const bool on = j < count;
            voices[j] = on ? v[j] : nullptr;
            io[j] = on ? main[j] : spare;
            out[j] = on ? channel[j] : nullptr;
            f[0][j] = on ? v[j]->dcLastIn : 0.0f;
            f[1][j] = on ? v[j]->dcLastOut : 0.0f;
            f[2][j] = on ? v[j]->amp : 0.0f;
            f[3][j] = on ? v[j]->ampStep : 0.0f;
        }
        lastIn = simd::loadLanes<V>(f[0]);
        lastOut = simd::loadLanes<V>(f[1]);
        amp = simd::loadLanes<V>(f[2]);
        ampStep = simd::loadLanes<V>(f[3]);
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

// W frames of a channel from `frame` on, held in registers while voices add their W ramped
// samples s into them one after the other (left += s * panLeft + 2^-18, right += s * panRight +
// 2^-18), and stored when the next voice belongs to another channel: consecutive voices of one
// channel then do not wait for each other's stores.
template <class V>
struct ChannelChunk {
    static constexpr int W = simd::kLaneCount<V>;
    float* frame = nullptr;
    V low = simd::splat<V>(0.0f), high = simd::splat<V>(0.0f);  // set before the first addition

    [[gnu::always_inline]] void add(V s, V left, V right, V offset, float* at) {
        if (at != frame) {
            flush();
            frame = at;
            low = V::load(at);
            high = V::load(at + W);
        }
        const V toLeft = s * left + offset;
        const V toRight = s * right + offset;
        low = low + interleaveLow(toLeft, toRight);
        high = high + interleaveHigh(toLeft, toRight);
    }
    [[gnu::always_inline]] void flush() {
        if (!frame) return;
        low.store(frame);
        high.store(frame + W);
    }
};

// One voice's ramped samples s[0 .. n) panned into its channel, W frames per step.
template <class V>
void panInto(const float* s, float left, float right, int n, float* out) {
    constexpr int W = simd::kLaneCount<V>;
    const V d = simd::splat<V>(kDenormalOffset);
    const V l = simd::splat<V>(left);
    const V rr = simd::splat<V>(right);
    int i = 0;
    for (; i + W <= n; i += W) {
        ChannelChunk<V> chunk;
        chunk.add(V::load(s + i), l, rr, d, out + 2 * i);
        chunk.flush();
    }
    for (; i < n; ++i) {
        out[2 * i] += s[i] * left + kDenormalOffset;
        out[2 * i + 1] += s[i] * right + kDenormalOffset;
    }
}

// Up to kRampSetsPerLoop lane sets step in one loop, one sample of each set after the other, so
// that their blockers' chains (about 15 cycles a sample) overlap.
constexpr int kRampSetsPerLoop = 4;

// kSets lane sets: their W-sample chunks are transposed in, ramped, transposed back and panned
// straight from the registers, voice after voice in the sets' order (each frame of a channel
// takes its voices' additions in slot order, as one pass per voice adds them). The last n % W
// samples are gathered one at a time into the voices' buffers and panned from there.
template <class V, int kSets>
void rampSets(RampLanes<V>* sets, int n, float dcCoeff) {
    constexpr int W = simd::kLaneCount<V>;
    const V pole = simd::splat<V>(dcCoeff);
    const V offset = simd::splat<V>(kDenormalOffset);
    V lastIn[kSets], lastOut[kSets], amp[kSets], ampStep[kSets];
    for (int s = 0; s < kSets; ++s) {
        lastIn[s] = sets[s].lastIn;
        lastOut[s] = sets[s].lastOut;
        amp[s] = sets[s].amp;
        ampStep[s] = sets[s].ampStep;
    }
    int c = 0;
    for (; c + W <= n; c += W) {
        // The steps below are unrolled over the samples and the sets, so that the chunk's
        // samples and the sets' states are registers, not array elements (WebAssembly keeps
        // the array in linear memory: a block of 22 voices took 3.64 us in node, unrolled
        // 3.52 us).
        V r[kSets][W];
        for (int s = 0; s < kSets; ++s) simd::loadTransposed(sets[s].io, c, r[s]);
#pragma GCC unroll 8
        for (int t = 0; t < W; ++t) {
#pragma GCC unroll 4
            for (int s = 0; s < kSets; ++s) {
                const V y = dcBlockStep(r[s][t], lastIn[s], lastOut[s], pole, offset);
                lastIn[s] = r[s][t];
                lastOut[s] = y;
                r[s][t] = y * amp[s];
                amp[s] = amp[s] + ampStep[s];
            }
        }
        ChannelChunk<V> chunk;
        for (int s = 0; s < kSets; ++s) {
            simd::transposeSquare(r[s]);
            for (int j = 0; j < sets[s].lanes; ++j) {
                const Voice& v = *sets[s].voices[j];
                chunk.add(r[s][j], simd::splat<V>(v.panLeft), simd::splat<V>(v.panRight), offset,
                          sets[s].out[j] + 2 * c);
            }
        }
        chunk.flush();
    }
    const int tail = c;
    for (; c < n; ++c) {
        for (int s = 0; s < kSets; ++s) {
            const V x = simd::gatherLanes<V>(sets[s].io, c);
            const V y = dcBlockStep(x, lastIn[s], lastOut[s], pole, offset);
            lastIn[s] = x;
            lastOut[s] = y;
            (y * amp[s]).scatterAll(sets[s].io, c);
            amp[s] = amp[s] + ampStep[s];
        }
    }
    for (int s = 0; s < kSets; ++s) {
        sets[s].lastIn = lastIn[s];
        sets[s].lastOut = lastOut[s];
        sets[s].amp = amp[s];
        if (tail == n) continue;
        for (int j = 0; j < sets[s].lanes; ++j) {
            const Voice& v = *sets[s].voices[j];
            panInto<V>(sets[s].io[j] + tail, v.panLeft, v.panRight, n - tail,
                       sets[s].out[j] + 2 * tail);
        }
    }
}

// The output stages of count voices from their buffers main[j], voice j adding into out[j];
// the voices of one channel come in slot order. main[j] is left holding whatever the stage
// needed it for.
template <class V>
void renderOutputs(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                   float* const* out) {
    constexpr int W = simd::kLaneCount<V>;
    alignas(32) float spare[kMaxBlockFrames];
    if (count % W != 0) std::memset(spare, 0, sizeof(float) * n);
    static_assert(kRampSetsPerLoop == 4, "the switch below renders one to four sets");
    RampLanes<V> sets[kRampSetsPerLoop];
    for (int start = 0; start < count;) {
        int setCount = 0;
        for (; setCount < kRampSetsPerLoop && start < count; ++setCount, start += W)
            sets[setCount].load(voices + start, main + start, out + start,
                                count - start < W ? count - start : W, spare);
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

}  // namespace outputlanes

}  // namespace
}  // namespace vantorelle
