#include "synth/voice/Oscillator.h"

#include <cmath>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"
#include "synth/simd/Lanes.h"
#include "synth/voice/ApproxSin.h"

namespace vantorelle {

namespace {

using simd::andNot;
using simd::select;
using simd::splat;
using simd::topBitMask;

constexpr uint32_t kQuarterCycle = 0x40000000u;

// How a mode's sample y meets the buffer (V: float or a lane type).
struct Add {
    template <class V>
    static V apply(V b, V y) {
        return b + y;
    }
};
struct Multiply {
    template <class V>
    static V apply(V b, V y) {
        return b * y;
    }
};
struct Replace {
    template <class V>
    static V apply(V, V y) {
        return y;
    }
};

// The band-limited modes and the sines take four consecutive samples side by side, one per lane
// (phase, phase + increment, ...), and the last count % 4 samples one at a time: the same kernel
// on U32x4/F32x4 and on uint32_t/float, so the samples come out bit for bit alike whichever
// way a block is cut. kernel(phases, first phase, buffer values) gives the lanes' samples.
template <class Combine, class V, class Kernel>
inline int renderChunks(float* buffer, int i, int count, uint32_t& phase, uint32_t increment,
                        const Kernel& kernel) {
    using U = simd::UintLanes<V>;
    constexpr uint32_t kLanes = simd::kLaneCount<V>;
    const U step = simd::splatUint<U>(kLanes * increment);
    U phases = simd::rampLanes<U>(phase, increment);
    for (; i + static_cast<int>(kLanes) <= count; i += kLanes) {
        const V b = simd::loadLanes<V>(buffer + i);
        simd::storeLanes(Combine::apply(b, kernel(phases, phase, b)), buffer + i);
        phases = phases + step;
        phase += kLanes * increment;
    }
    return i;
}
template <class Combine, class Kernel>
inline void renderInLanes(Oscillator& o, float* buffer, int count, const Kernel& kernel) {
    uint32_t phase = o.phase;
    const int i = renderChunks<Combine, simd::F32x4>(buffer, 0, count, phase, o.increment, kernel);
    renderChunks<Combine, float>(buffer, i, count, phase, o.increment, kernel);
    o.phase = phase;
}

// phaseFraction per lane.
template <class U>
inline auto phaseFractions(U phase) {
    auto p = simd::toFloatSigned(phase >> 9);
    return p * splat<decltype(p)>(kFraction23);
}

// Below an increment of 512 the 23-bit f is 0: no edge can be averaged, so every sample takes
// the plain value of the segment it lies in, and 1/f is never formed.
struct EdgeSetup {
    float f;
    float invF;
    bool averaged;
};
inline EdgeSetup edgeSetup(uint32_t increment) {
    const float f = phaseFraction(increment);
    if (f > 0.0f) return {f, 1.0f / f, true};
    return {f, 0.0f, false};
}

// True when the lanes' intervals, from first - increment on, all lie on one side of the width
// and none wraps through 0: every sample of the chunk is in case 0, or every one in case 5 (low
// is set). Then the chunk needs no masks.
inline bool plainChunk(uint32_t first, uint32_t increment, uint32_t width, int lanes, bool& low) {
    constexpr uint64_t kCycle = uint64_t{1} << 32;
    const uint64_t start = static_cast<uint32_t>(first - increment);
    const uint64_t end = start + static_cast<uint64_t>(lanes) * increment;
    low = start < width;
    return end < kCycle && low == (end < width);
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
template <class U>
inline auto edgeMasks(U phase, U increment, U width, bool averaged) {
    using IntMask = decltype(phase < width);
    const IntMask edges = simd::uniformMask<U>(averaged);
    const IntMask prevLow = (phase - increment < width) & edges;
    const IntMask wrapped = (phase < increment) & edges;
    const IntMask low = phase < width;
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
template <class Combine>
void renderMorph(Oscillator& o, float* buffer, int count) {
    // A corner below 512 (reachable only through modulation) has a 23-bit W of 0: the rising
    // segment is shorter than the phase resolution and its slope g / W infinite. Classifying
    // with width 0 plays the falling saw, which the rising segment's zero average tends to.
    constexpr uint32_t kSmallestCorner = 512;  // 2^-23 of a cycle
    const float g = o.level;
    const uint32_t increment = o.increment;
    const uint32_t width = o.width < kSmallestCorner ? 0 : o.width;
    const EdgeSetup edge = edgeSetup(increment);
    const float w = phaseFraction(width);
    const float a = -g / (1.0f - w);  // slope factor of the falling segment
    const float b = g / w;            // of the rising segment (infinite at W = 0, then unused)
    const float oneMinusF = 1.0f - edge.f;
    const float aSpan = a * oneMinusF;
    const float bSpan = b * oneMinusF;
    renderInLanes<Combine>(o, buffer, count, [&](auto phases, uint32_t first, auto) {
        using U = decltype(phases);
        using V = decltype(phaseFractions(phases));
        const V vg = splat<V>(g);
        const V vf = splat<V>(edge.f);
        const V va = splat<V>(a);
        const V vb = splat<V>(b);
        bool low;
        const bool plain = plainChunk(first, increment, width, simd::kLaneCount<V>, low);
        const V e = phaseFractions(phases) - splat<V>(w);
        const V twoE = splat<V>(2.0f) * e;
        const V slope = twoE - vf;
        if (plain) return vg + (low ? vb : va) * slope;  // case 0 or 5 throughout
        const auto m = edgeMasks(phases, simd::splatUint<U>(increment), simd::splatUint<U>(width),
                                 edge.averaged);
        const V one = splat<V>(1.0f);
        const V invF = splat<V>(edge.invF);
        const V ee = e * e;
        const V d4 = e - vf;
        const V d3 = (one + e) - vf;
        const V span = (twoE + one) - vf;
        // Cases 0/6 and 1/5, 2 and 7 differ only in a factor: select it, then multiply.
        V y = vg + select(m.case15, vb, va) * slope;
        const V wrapSpan = select(m.case7, splat<V>(bSpan), splat<V>(aSpan));
        y = select(m.case2 | m.case7, vg - (vg + wrapSpan * span) * invF, y);
        y = select(m.case4, vg + (va * ee - vb * (d4 * d4)) * invF, y);
        y = select(m.case3, vg - ((vg + va * (d3 * d3)) - vb * ee) * invF, y);
        return y;
    });
}

// Pulse: +g below W, -g from W to 1, averaged like the morph.
template <class Combine>
void renderPulse(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    const uint32_t increment = o.increment;
    const uint32_t width = o.width;
    const EdgeSetup edge = edgeSetup(increment);
    const float w = phaseFraction(width);
    const float wholeLow = 2.0f * w * g * edge.invF - g;            // case 2
    const float wholeHigh = g - 2.0f * (1.0f - w) * g * edge.invF;  // case 7
    renderInLanes<Combine>(o, buffer, count, [&](auto phases, uint32_t first, auto) {
        using U = decltype(phases);
        using V = decltype(phaseFractions(phases));
        const V vg = splat<V>(g);
        const V negative = splat<V>(-g);
        bool low;
        if (plainChunk(first, increment, width, simd::kLaneCount<V>, low)) {
            return low ? vg : negative;
        }
        const auto m = edgeMasks(phases, simd::splatUint<U>(increment), simd::splatUint<U>(width),
                                 edge.averaged);
        const V p = phaseFractions(phases);
        const V two = splat<V>(2.0f);
        const V invF = splat<V>(edge.invF);
        V y = select(m.case15, vg, negative);
        y = select(m.case4, vg + two * (splat<V>(w) - p) * vg * invF, y);
        y = select(m.case3, two * p * vg * invF - vg, y);
        y = select(m.case2, splat<V>(wholeLow), y);
        return select(m.case7, splat<V>(wholeHigh), y);
    });
}

template <class Combine>
void renderSine(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    renderInLanes<Combine>(o, buffer, count, [&](auto phases, uint32_t, auto) {
        using U = decltype(phases);
        using V = decltype(phaseFractions(phases));
        // A quarter cycle ahead, folded (the bits flipped where the top bit is set): u / 2^31
        // runs 0.5 -> 1 -> 0 -> 0.5 over one cycle.
        U u = phases + simd::splatUint<U>(kQuarterCycle);
        u = u ^ topBitMask(u);
        const V t = simd::toFloatSigned(u >> 8) * splat<V>(kFraction23);
        const V x = splat<V>(kSinPi) * t - splat<V>(kSinHalfPi);
        return splat<V>(g) * sinePoly(x);
    });
}

// White noise through a state-variable filter; the output blends low, band and high so that
// damping 1 passes the noise nearly flat and small damping leaves a resonant band.
template <class Combine>
void renderNoise(Oscillator& o, float* buffer, int count) {
    constexpr uint32_t kMultiplier = 0x0BB38435u;
    constexpr uint32_t kAddend = 0x3619636Bu;
    const float g = o.level;
    const float f = o.noiseFreq;
    const float k = o.noiseDamp;
    uint32_t seed = o.seed;
    float low = o.noiseLow;
    float band = o.noiseBand;
    for (int i = 0; i < count; ++i) {
        seed = seed * kMultiplier + kAddend;
        const float white =
            2.0f * static_cast<float>(static_cast<int32_t>(seed >> 9)) * kFraction23 - 1.0f;
        low += f * band;
        const float high = white - k * band - low;
        band += f * high;
        buffer[i] = Combine::apply(buffer[i], g * (k * (high + low) + band));
    }
    o.seed = seed;
    o.noiseLow = low;
    o.noiseBand = band;
}

// Sine whose phase is shifted by twice the buffer so far: a buffer value of 0.5 is one cycle.
// Each sample depends only on its own phase and buffer value, so four go side by side.
template <class Combine>
void renderPhaseMod(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    renderInLanes<Combine>(o, buffer, count, [&](auto phases, uint32_t, auto m) {
        using V = decltype(m);
        const V angle =
            splat<V>(kSinTwoPi) * ((splat<V>(1.0f) + phaseFractions(phases)) + splat<V>(2.0f) * m);
        return splat<V>(g) * approxSin(angle);
    });
}

template <class Combine>
void renderBusInput(const Oscillator& o, float* buffer, int count, const float* bus) {
    constexpr float kBusGain = 0.6f;
    const float gain = o.level * kBusGain;
    for (int i = 0; i < count; ++i) {
        buffer[i] = Combine::apply(buffer[i], gain * (bus[2 * i] + bus[2 * i + 1]));
    }
}

}  // namespace

void Oscillator::init(int index) {
    clearRecord(*this);
    reset(index);
}

void Oscillator::reset(int index) {
    static constexpr uint32_t kSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    seed = kSeeds[index];
}

void Oscillator::setup(OscillatorParams p, const RateConstants& rates) {
    constexpr float kCentre = 64.0f;
    constexpr float kFineSteps = 1.0f / 128.0f;  // fine: 1/128 semitone per step
    constexpr float kFullScale = 1.0f / 128.0f;
    mode = toInt32(p.mode());
    ring = toInt32(p.ring());
    detune = (p.coarse() - kCentre) + (p.fine() - kCentre) * kFineSteps;
    updatePitch(rates);
    level = p.gain() * kFullScale;
    const float x = p.colour() * kFullScale;
    width = phaseFromParam(p.colour());
    noiseDamp = 1.0f - std::sqrt(x);
}

void Oscillator::updatePitch(const RateConstants& rates) {
    constexpr float kSemitones = 12.0f;
    constexpr float kMiddleC = 60.0f;
    // noise: 2^(10 (v/128 - 1)) with v = detune + 64, 1/32 at no detune
    noiseFreq = noiseCurve(10.0f * ((detune + 64.0f) * (1.0f / 128.0f) - 1.0f)) * rates.rateScale;
    const float ratio = pitchCurve((note + detune - kMiddleC) / kSemitones);
    increment = static_cast<uint32_t>(toInt32(ratio * rates.pitchBase));
}

void Oscillator::render(float* buffer, int count, const float* aux1, const float* aux2) {
    const bool multiply = (ring & 1) != 0;
    switch (mode & 7) {
        case 0:
            break;
        case 1:
            multiply ? renderMorph<Multiply>(*this, buffer, count)
                     : renderMorph<Add>(*this, buffer, count);
            break;
        case 2:
            multiply ? renderPulse<Multiply>(*this, buffer, count)
                     : renderPulse<Add>(*this, buffer, count);
            break;
        case 3:
            multiply ? renderSine<Multiply>(*this, buffer, count)
                     : renderSine<Add>(*this, buffer, count);
            break;
        case 4:
            multiply ? renderNoise<Multiply>(*this, buffer, count)
                     : renderNoise<Add>(*this, buffer, count);
            break;
        case 5:
            multiply ? renderPhaseMod<Multiply>(*this, buffer, count)
                     : renderPhaseMod<Replace>(*this, buffer, count);
            break;
        case 6:
            multiply ? renderBusInput<Multiply>(*this, buffer, count, aux1)
                     : renderBusInput<Replace>(*this, buffer, count, aux1);
            break;
        default:  // 7
            multiply ? renderBusInput<Multiply>(*this, buffer, count, aux2)
                     : renderBusInput<Replace>(*this, buffer, count, aux2);
            break;
    }
}

}  // namespace vantorelle
