#pragma once
// The oscillator's per-sample kernels, written once over a lane type V (float, F32x4, F32x8 in
// the AVX2 unit) with its integer lanes beside it. The phase modes take kLanes consecutive
// samples side by side, one per lane (phase, phase + increment, ...); the noise generators
// take one oscillator per lane. Every lane performs the operations of the one-sample code, so
// the samples come out bit for bit alike at every width and however a block is cut.
//
// The AVX2 unit includes this header: everything here is a template over V or always inlined,
// so that unit never defines a copy the others could link to.
#include <cstdint>

#include "synth/core/Block.h"
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"
#include "synth/voice/ApproxSin.h"
#include "synth/voice/Oscillator.h"

namespace vantorelle {

struct OscAdd {
    template <class V>
    [[gnu::always_inline]] static V apply(V b, V y) {
        return b + y;
    }
};
struct OscMultiply {
    template <class V>
    [[gnu::always_inline]] static V apply(V b, V y) {
        return b * y;
    }
};
struct OscReplace {
    template <class V>
    [[gnu::always_inline]] static V apply(V, V y) {
        return y;
    }
};

namespace oscillator_kernels {

template <class V>
using PhaseLanes = typename simd::UintLanesOf<V>::type;

// The block's settings splat across the lanes once, before the loop (the buffer the kernels
// write could alias the block's floats, so the compiler would reload them every chunk).
template <class V>
struct BlockLanes {
    using U = PhaseLanes<V>;
    V g, negG, f, invF, w, a, b, aSpan, bSpan, wholeLow, wholeHigh;
    U increment, width, slopeOffset;
    decltype(U{} < U{}) edges;

    [[gnu::always_inline]] explicit BlockLanes(const OscillatorBlock& c)
        : g(simd::splat<V>(c.g)),
          negG(simd::splat<V>(-c.g)),
          f(simd::splat<V>(c.f)),
          invF(simd::splat<V>(c.invF)),
          w(simd::splat<V>(c.w)),
          a(simd::splat<V>(c.a)),
          b(simd::splat<V>(c.b)),
          aSpan(simd::splat<V>(c.aSpan)),
          bSpan(simd::splat<V>(c.bSpan)),
          wholeLow(simd::splat<V>(c.wholeLow)),
          wholeHigh(simd::splat<V>(c.wholeHigh)),
          increment(simd::splatUint<U>(c.increment)),
          width(simd::splatUint<U>(c.width)),
          // 2 W + F, W and F the width's and the increment's top 23 bits (see morphPlain).
          slopeOffset(simd::splatUint<U>(2u * (c.width >> 9) + (c.increment >> 9))),
          edges(simd::uniformMask<U>(c.averaged)) {}
};

// phaseFraction per lane.
template <class V>
[[gnu::always_inline]] inline V phaseFractions(PhaseLanes<V> phase) {
    return simd::toFloatSigned(phase >> 9) * simd::splat<V>(kFraction23);
}

// How many samples from phase on are plain: their intervals [p - f, p] neither wrap through 0
// nor reach the width, so each is in case 0 throughout (low false) or case 5 (low true). At
// increment 0 every sample is.
[[gnu::always_inline]] inline uint32_t plainRun(uint32_t phase, uint32_t increment, uint32_t width,
                                                bool& low) {
    const uint32_t start = phase - increment;
    low = start < width;
    // The last phase allowed, the end of the segment minus the start: the segment ends at the
    // width or at 2^32, which wraps to 0 here.
    const uint32_t room = (low ? width : 0u) - 1u - start;
    return increment == 0 ? UINT32_MAX : room / increment;
}

// The interval [p - f, p] swept since the previous sample, classified by three flags:
// 4 * (previous phase in the first segment) + 2 * (wrapped through 0) + (phase in the first
// segment). Without averaging only the last counts (cases 0 and 1). Each lane's class as float
// selection masks; 0 and 6 are what is left.
template <class M>
struct EdgeMasks {
    M case15;
    M case4;
    M case3;
    M case2;
    M case7;
};
template <class V>
[[gnu::always_inline]] inline auto edgeMasks(PhaseLanes<V> phase, const BlockLanes<V>& c) {
    using simd::andNot;
    using IntMask = decltype(c.edges);
    const IntMask prevLow = (phase - c.increment < c.width) & c.edges;
    const IntMask wrapped = (phase < c.increment) & c.edges;
    const IntMask low = phase < c.width;
    const IntMask notPrevLowWrapped = andNot(prevLow, wrapped);
    const IntMask prevLowNotWrapped = andNot(wrapped, prevLow);
    const IntMask prevLowWrappedLow = prevLow & wrapped & low;
    return EdgeMasks<decltype(simd::floatMask(low))>{
        simd::floatMask(andNot(wrapped, low)), simd::floatMask(andNot(low, prevLowNotWrapped)),
        simd::floatMask(notPrevLowWrapped & low), simd::floatMask(andNot(low, notPrevLowWrapped)),
        simd::floatMask(prevLowWrappedLow)};
}

// Triangle/saw morph: -g at phase 0, rising to +g at W, falling back to -g at 1; each sample is
// the waveform's average over the interval swept since the previous one.
template <class V>
[[gnu::always_inline]] inline V morphSlope(PhaseLanes<V> phases, const BlockLanes<V>& c, V& e) {
    e = phaseFractions<V>(phases) - c.w;
    return simd::splat<V>(2.0f) * e - c.f;
}
// Samples in case 0 (factor a) or case 5 (factor b) throughout. morphSlope's 2 e - f is
// (2 (P - W) - F) 2^-23 rounded once, P, W and F the phase's, the width's and the increment's
// top 23 bits (e is exact, and so is 2 e): the integer 2 P - (2 W + F), below 2^25 in
// magnitude, converted (which rounds as the subtraction does) and scaled by the power of two
// gives its bits in five operations where morphSlope takes six.
template <class V>
[[gnu::always_inline]] inline V morphPlain(PhaseLanes<V> phases, const BlockLanes<V>& c, V factor) {
    const PhaseLanes<V> top = phases >> 9;
    const V slope = simd::toFloatSigned((top + top) - c.slopeOffset) * simd::splat<V>(kFraction23);
    return c.g + factor * slope;
}
template <class V>
[[gnu::always_inline]] inline V morphAny(PhaseLanes<V> phases, const BlockLanes<V>& c) {
    using simd::select;
    using simd::splat;
    const auto m = edgeMasks<V>(phases, c);
    const V one = splat<V>(1.0f);
    V e;
    const V slope = morphSlope<V>(phases, c, e);
    const V twoE = splat<V>(2.0f) * e;
    const V ee = e * e;
    const V d4 = e - c.f;
    const V d3 = (one + e) - c.f;
    const V span = (twoE + one) - c.f;
    // Cases 0/6 and 1/5, 2 and 7 differ only in a factor: select it, then multiply.
    V y = c.g + select(m.case15, c.b, c.a) * slope;
    const V wrapSpan = select(m.case7, c.bSpan, c.aSpan);
    y = select(m.case2 | m.case7, c.g - (c.g + wrapSpan * span) * c.invF, y);
    y = select(m.case4, c.g + (c.a * ee - c.b * (d4 * d4)) * c.invF, y);
    y = select(m.case3, c.g - ((c.g + c.a * (d3 * d3)) - c.b * ee) * c.invF, y);
    return y;
}

// Pulse: +g below W, -g from W to 1, averaged like the morph.
template <class V>
[[gnu::always_inline]] inline V pulseAny(PhaseLanes<V> phases, const BlockLanes<V>& c) {
    using simd::select;
    using simd::splat;
    const auto m = edgeMasks<V>(phases, c);
    const V p = phaseFractions<V>(phases);
    const V two = splat<V>(2.0f);
    V y = select(m.case15, c.g, c.negG);
    y = select(m.case4, c.g + two * (c.w - p) * c.g * c.invF, y);
    y = select(m.case3, two * p * c.g * c.invF - c.g, y);
    y = select(m.case2, c.wholeLow, y);
    return select(m.case7, c.wholeHigh, y);
}

// Sine: a quarter cycle ahead, folded (the bits flipped where the top bit is set): u / 2^31
// runs 0.5 -> 1 -> 0 -> 0.5 over one cycle. pi t is one product of u >> 8 (below 2^23, so t
// is it scaled by a power of two, exactly) and pi 2^-23, rounded as the two products are.
template <class V>
[[gnu::always_inline]] inline V sineAt(PhaseLanes<V> phases, const BlockLanes<V>& c) {
    using U = PhaseLanes<V>;
    using simd::splat;
    constexpr uint32_t kQuarterCycle = 0x40000000u;
    U u = phases + simd::splatUint<U>(kQuarterCycle);
    using simd::topBitMask;
    u = u ^ topBitMask(u);
    const V x = splat<V>(kSinPi * kFraction23) * simd::toFloatSigned(u >> 8) - splat<V>(kSinHalfPi);
    return c.g * sinePoly(x);
}

// Sine whose phase is shifted by twice the buffer so far: a buffer value of 0.5 is one cycle.
template <class V>
[[gnu::always_inline]] inline V phaseModAt(PhaseLanes<V> phases, const BlockLanes<V>& c, V m) {
    using simd::splat;
    const V angle =
        splat<V>(kSinTwoPi) * ((splat<V>(1.0f) + phaseFractions<V>(phases)) + splat<V>(2.0f) * m);
    return c.g * approxSin(angle);
}

// A phase mode's whole chunks from buffer[i] on; returns where they end. The sines take every
// chunk alike. The band-limited modes take runs of plain chunks with the segment's formula
// alone, and between them one chunk through the classification (it holds an edge, or the
// run's last samples and then an edge).
template <class V, class Combine, int kMode>
[[gnu::always_inline]] inline int phaseChunks(const OscillatorBlock& block, float* buffer, int i,
                                              int count, uint32_t& phaseOut) {
    using U = PhaseLanes<V>;
    const OscillatorBlock c = block;
    const BlockLanes<V> lanes(c);
    uint32_t phase = phaseOut;
    constexpr int kLanes = simd::kLaneCount<V>;
    const uint32_t chunkAdvance = kLanes * c.increment;
    const U step = simd::splatUint<U>(chunkAdvance);
    U phases = simd::rampLanes<U>(phase, c.increment);
    if constexpr (kMode == 3 || kMode == 5) {
        for (; i + kLanes <= count; i += kLanes) {
            const V b = simd::loadLanes<V>(buffer + i);
            const V y = kMode == 3 ? sineAt<V>(phases, lanes) : phaseModAt<V>(phases, lanes, b);
            simd::storeLanes(Combine::apply(b, y), buffer + i);
            phases = phases + step;
            phase += chunkAdvance;
        }
    } else {
        // Runs pay a division, and a mispredicted branch, per edge: worth it while a cycle spans
        // more than two chunks; faster tones take every chunk through the classification.
        constexpr uint64_t kRunsBelow = (uint64_t{1} << 32) / (2 * kLanes);
        const bool runs = c.increment < kRunsBelow;
        while (i + kLanes <= count) {
            bool low = false;
            const uint32_t run = runs ? plainRun(phase, c.increment, c.width, low) / kLanes : 0;
            const int left = (count - i) / kLanes;
            const int chunks = run < static_cast<uint32_t>(left) ? static_cast<int>(run) : left;
            if (chunks > 0) {
                const int end = i + chunks * kLanes;
                if constexpr (kMode == 1) {
                    const V factor = simd::splat<V>(low ? c.b : c.a);
                    for (; i < end; i += kLanes) {
                        const V b = simd::loadLanes<V>(buffer + i);
                        simd::storeLanes(Combine::apply(b, morphPlain<V>(phases, lanes, factor)),
                                         buffer + i);
                        phases = phases + step;
                    }
                } else {
                    const V y = simd::splat<V>(low ? c.g : -c.g);
                    for (; i < end; i += kLanes) {
                        const V b = simd::loadLanes<V>(buffer + i);
                        simd::storeLanes(Combine::apply(b, y), buffer + i);
                        phases = phases + step;
                    }
                }
                phase += static_cast<uint32_t>(chunks) * chunkAdvance;
                if (i + kLanes > count) break;
            }
            const V b = simd::loadLanes<V>(buffer + i);
            const V y = kMode == 1 ? morphAny<V>(phases, lanes) : pulseAny<V>(phases, lanes);
            simd::storeLanes(Combine::apply(b, y), buffer + i);
            phases = phases + step;
            phase += chunkAdvance;
            i += kLanes;
        }
    }
    phaseOut = phase;
    return i;
}

template <class V, class Combine>
[[gnu::always_inline]] inline int phaseModeChunks(const OscillatorBlock& c, float* buffer, int i,
                                                  int count, uint32_t& phase) {
    switch (c.mode) {
        case 1:
            return phaseChunks<V, Combine, 1>(c, buffer, i, count, phase);
        case 2:
            return phaseChunks<V, Combine, 2>(c, buffer, i, count, phase);
        case 3:
            return phaseChunks<V, Combine, 3>(c, buffer, i, count, phase);
        default:  // 5
            return phaseChunks<V, Combine, 5>(c, buffer, i, count, phase);
    }
}

}  // namespace oscillator_kernels

// The whole chunks of kLaneCount<V> samples of a phase mode from buffer[i] on; returns where
// they end and advances phase past them.
template <class V>
int renderPhaseChunks(const OscillatorBlock& c, float* buffer, int i, int count, uint32_t& phase) {
    using namespace oscillator_kernels;
    switch (c.combine) {
        case OscillatorCombine::kAdd:
            return phaseModeChunks<V, OscAdd>(c, buffer, i, count, phase);
        case OscillatorCombine::kMultiply:
            return phaseModeChunks<V, OscMultiply>(c, buffer, i, count, phase);
        default:
            return phaseModeChunks<V, OscReplace>(c, buffer, i, count, phase);
    }
}

// One sample of noise generators: white noise from the linear congruential generator through a
// state-variable filter; the output blends low, band and high so that damping k = 1 passes the
// noise nearly flat and small damping leaves a resonant band.
template <class V, class U>
[[gnu::always_inline]] inline V noiseStep(U& seed, V& low, V& band, V g, V f, V k) {
    using simd::splat;
    seed =
        simd::multiplyLow(seed, simd::splatUint<U>(0x0BB38435u)) + simd::splatUint<U>(0x3619636Bu);
    const V white =
        splat<V>(2.0f) * simd::toFloatSigned(seed >> 9) * splat<V>(kFraction23) - splat<V>(1.0f);
    low = low + f * band;
    const V high = white - k * band - low;
    band = band + f * high;
    return g * (k * (high + low) + band);
}

// kSets * kLaneCount<V> noise generators side by side, one per lane (the pointers padded with
// any oscillator up to that many; only the first count are written back): n samples of each,
// lane j's at out + j * kMaxBlockFrames, before they meet a buffer. The filter is a serial
// chain per generator (about 15 cycles a sample), so the lane sets interleave; each set's
// kLanes samples are transposed, so every lane's row takes them with one store.
template <class V, int kSets>
void renderNoiseLanes(Oscillator* const* oscillators, int count, float* out, int n) {
    using U = oscillator_kernels::PhaseLanes<V>;
    constexpr int kLanes = simd::kLaneCount<V>;
    constexpr int kStride = kSets * kLanes;
    U seed[kSets];
    V g[kSets], f[kSets], k[kSets], low[kSets], band[kSets];
    for (int s = 0; s < kSets; ++s) {
        Oscillator* const* set = oscillators + s * kLanes;
        seed[s] = simd::gatherUintFields<U>(set, &Oscillator::seed);
        g[s] = simd::gatherFields<V>(set, &Oscillator::level);
        f[s] = simd::gatherFields<V>(set, &Oscillator::noiseFreq);
        k[s] = simd::gatherFields<V>(set, &Oscillator::noiseDamp);
        low[s] = simd::gatherFields<V>(set, &Oscillator::noiseLow);
        band[s] = simd::gatherFields<V>(set, &Oscillator::noiseBand);
    }
    float* rows[kStride];
    for (int j = 0; j < kStride; ++j) rows[j] = out + j * kMaxBlockFrames;
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V r[kSets][kLanes];
        for (int t = 0; t < kLanes; ++t)
            for (int s = 0; s < kSets; ++s)
                r[s][t] = noiseStep(seed[s], low[s], band[s], g[s], f[s], k[s]);
        for (int s = 0; s < kSets; ++s) simd::storeTransposed(r[s], rows + s * kLanes, i);
    }
    for (; i < n; ++i)
        for (int s = 0; s < kSets; ++s)
            noiseStep(seed[s], low[s], band[s], g[s], f[s], k[s]).scatterAll(rows + s * kLanes, i);
    for (int s = 0; s < kSets; ++s) {
        const int inSet = count - s * kLanes < kLanes ? count - s * kLanes : kLanes;
        if (inSet <= 0) break;
        Oscillator* const* set = oscillators + s * kLanes;
        simd::scatterUintFields(seed[s], set, inSet, &Oscillator::seed);
        simd::scatterFields(low[s], set, inSet, &Oscillator::noiseLow);
        simd::scatterFields(band[s], set, inSet, &Oscillator::noiseBand);
    }
}

}  // namespace vantorelle
