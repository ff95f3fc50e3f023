#include "synth/voice/Oscillator.h"

#include <emmintrin.h>

#include <cmath>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"
#include "synth/voice/ApproxSin.h"

namespace vantorelle {

namespace {

constexpr uint32_t kQuarterCycle = 0x40000000u;
constexpr uint32_t kHalfCycle = 0x80000000u;

// How a mode's sample y meets the buffer.
struct Add {
    static float apply(float b, float y) { return b + y; }
    static __m128 apply(__m128 b, __m128 y) { return _mm_add_ps(b, y); }
};
struct Multiply {
    static float apply(float b, float y) { return b * y; }
    static __m128 apply(__m128 b, __m128 y) { return _mm_mul_ps(b, y); }
};
struct Replace {
    static float apply(float, float y) { return y; }
    static __m128 apply(__m128, __m128 y) { return y; }
};

// The interval [p - f, p] swept since the previous sample, classified by three flags:
// 4 * (previous phase in the first segment) + 2 * (wrapped through 0) + (phase in the first
// segment). 1 and 6 need a width change within one sample and take the plain formulas.
inline int edgeCase(uint32_t phase, uint32_t increment, uint32_t width) {
    const int prevLow = (phase - increment) < width;
    const int wrapped = phase < increment;
    const int low = phase < width;
    return (prevLow << 2) | (wrapped << 1) | low;
}

// Below an increment of 512 the 23-bit f is 0: no edge can be averaged, so every sample takes
// the plain value of the segment it lies in (case 0 or 1), and 1/f is never formed.
struct EdgeSetup {
    float f;
    float invF;
    int caseMask;
};
inline EdgeSetup edgeSetup(uint32_t increment) {
    const float f = phaseFraction(increment);
    if (f > 0.0f) return {f, 1.0f / f, 7};
    return {f, 0.0f, 1};
}

// The band-limited modes and the sine take four consecutive samples side by side, one per lane
// (phase, phase + increment, ...), with the operations of the one-sample code, so the samples
// come out bit for bit as one at a time. A chunk of four that neither wraps nor crosses the width
// takes one plain formula; otherwise each lane computes every case formula and keeps the one its
// interval selects, with no branch per sample.
inline __m128i unsignedLess(__m128i x, __m128i y) {
    const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(kHalfCycle));
    return _mm_cmplt_epi32(_mm_xor_si128(x, sign), _mm_xor_si128(y, sign));
}

inline __m128 phaseFractionLanes(__m128i phase) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(phase, 9)), _mm_set1_ps(kFraction23));
}

inline __m128 select(__m128 mask, __m128 ifSet, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
}

inline __m128i phaseLanes(uint32_t phase, uint32_t increment) {
    return _mm_setr_epi32(static_cast<int32_t>(phase), static_cast<int32_t>(phase + increment),
                          static_cast<int32_t>(phase + 2 * increment),
                          static_cast<int32_t>(phase + 3 * increment));
}

// True when the four intervals starting at phase - increment all lie on one side of the width
// and none wraps through 0: every sample of the chunk is in case 0, or every one in case 5 (low
// is set). Then the chunk needs no masks.
inline bool plainChunk(uint32_t phase, uint32_t increment, uint32_t width, bool& low) {
    constexpr uint64_t kCycle = uint64_t{1} << 32;
    const uint64_t start = static_cast<uint32_t>(phase - increment);
    const uint64_t end = start + 4 * uint64_t{increment};
    low = start < width;
    return end < kCycle && low == (end < width);
}

// The lanes' interval classes as selection masks (edgeCase & caseMask); 0 and 6 are what is
// left.
struct EdgeMasks {
    __m128 case15;
    __m128 case4;
    __m128 case3;
    __m128 case2;
    __m128 case7;
};
inline EdgeMasks edgeMasks(__m128i phase, __m128i increment, __m128i width, __m128i edges) {
    const __m128i prevLow =
        _mm_and_si128(unsignedLess(_mm_sub_epi32(phase, increment), width), edges);
    const __m128i wrapped = _mm_and_si128(unsignedLess(phase, increment), edges);
    const __m128i low = unsignedLess(phase, width);
    const __m128i notPrevLowWrapped = _mm_andnot_si128(prevLow, wrapped);
    const __m128i prevLowNotWrapped = _mm_andnot_si128(wrapped, prevLow);
    return {_mm_castsi128_ps(_mm_andnot_si128(wrapped, low)),
            _mm_castsi128_ps(_mm_andnot_si128(low, prevLowNotWrapped)),
            _mm_castsi128_ps(_mm_and_si128(notPrevLowWrapped, low)),
            _mm_castsi128_ps(_mm_andnot_si128(low, notPrevLowWrapped)),
            _mm_castsi128_ps(_mm_and_si128(_mm_and_si128(prevLow, wrapped), low))};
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
    const float f = edge.f;
    const float invF = edge.invF;
    const int caseMask = edge.caseMask;
    const float w = phaseFraction(width);
    const float a = -g / (1.0f - w);  // slope factor of the falling segment
    const float b = g / w;            // of the rising segment (infinite at W = 0, then unused)
    const float oneMinusF = 1.0f - f;
    const float aSpan = a * oneMinusF;
    const float bSpan = b * oneMinusF;
    uint32_t phase = o.phase;
    int i = 0;
    if (count >= 4) {
        const __m128 vg = _mm_set1_ps(g);
        const __m128 vf = _mm_set1_ps(f);
        const __m128 vInvF = _mm_set1_ps(invF);
        const __m128 vw = _mm_set1_ps(w);
        const __m128 va = _mm_set1_ps(a);
        const __m128 vb = _mm_set1_ps(b);
        const __m128 vaSpan = _mm_set1_ps(aSpan);
        const __m128 vbSpan = _mm_set1_ps(bSpan);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128i vIncrement = _mm_set1_epi32(static_cast<int32_t>(increment));
        const __m128i vWidth = _mm_set1_epi32(static_cast<int32_t>(width));
        const __m128i edges = _mm_set1_epi32(caseMask == 7 ? -1 : 0);
        const __m128i step = _mm_set1_epi32(static_cast<int32_t>(4 * increment));
        __m128i vPhase = phaseLanes(phase, increment);
        for (; i + 4 <= count; i += 4) {
            bool low;
            const bool plain = plainChunk(phase, increment, width, low);
            const __m128 e = _mm_sub_ps(phaseFractionLanes(vPhase), vw);
            const __m128 twoE = _mm_mul_ps(two, e);
            const __m128 slope = _mm_sub_ps(twoE, vf);
            __m128 y;
            if (plain) {
                y = _mm_add_ps(vg, _mm_mul_ps(low ? vb : va, slope));
            } else {
                const EdgeMasks m = edgeMasks(vPhase, vIncrement, vWidth, edges);
                const __m128 ee = _mm_mul_ps(e, e);
                const __m128 d4 = _mm_sub_ps(e, vf);
                const __m128 d3 = _mm_sub_ps(_mm_add_ps(one, e), vf);
                const __m128 span = _mm_sub_ps(_mm_add_ps(twoE, one), vf);
                // Cases 0/6 and 1/5, 2 and 7 differ only in a factor: select it, then multiply.
                y = _mm_add_ps(vg, _mm_mul_ps(select(m.case15, vb, va), slope));
                const __m128 wrapSpan = select(m.case7, vbSpan, vaSpan);
                y = select(
                    _mm_or_ps(m.case2, m.case7),
                    _mm_sub_ps(vg, _mm_mul_ps(_mm_add_ps(vg, _mm_mul_ps(wrapSpan, span)), vInvF)),
                    y);
                y = select(m.case4,
                           _mm_add_ps(vg, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(va, ee),
                                                                _mm_mul_ps(vb, _mm_mul_ps(d4, d4))),
                                                     vInvF)),
                           y);
                y = select(
                    m.case3,
                    _mm_sub_ps(
                        vg,
                        _mm_mul_ps(_mm_sub_ps(_mm_add_ps(vg, _mm_mul_ps(va, _mm_mul_ps(d3, d3))),
                                              _mm_mul_ps(vb, ee)),
                                   vInvF)),
                    y);
            }
            _mm_storeu_ps(buffer + i, Combine::apply(_mm_loadu_ps(buffer + i), y));
            vPhase = _mm_add_epi32(vPhase, step);
            phase += 4 * increment;
        }
    }
    for (; i < count; ++i) {
        const float p = phaseFraction(phase);
        const float e = p - w;
        float y;
        switch (edgeCase(phase, increment, width) & caseMask) {
            case 0:
            case 6:
                y = g + a * (2.0f * e - f);
                break;
            case 1:
            case 5:
                y = g + b * (2.0f * e - f);
                break;
            case 4: {
                const float d = e - f;
                y = g + (a * (e * e) - b * (d * d)) * invF;
                break;
            }
            case 3: {
                const float d = 1.0f + e - f;
                y = g - (g + a * (d * d) - b * (e * e)) * invF;
                break;
            }
            case 2:
                y = g - (g + aSpan * (2.0f * e + 1.0f - f)) * invF;
                break;
            default:  // 7
                y = g - (g + bSpan * (2.0f * e + 1.0f - f)) * invF;
                break;
        }
        buffer[i] = Combine::apply(buffer[i], y);
        phase += increment;
    }
    o.phase = phase;
}

// Pulse: +g below W, -g from W to 1, averaged like the morph.
template <class Combine>
void renderPulse(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    const uint32_t increment = o.increment;
    const uint32_t width = o.width;
    const EdgeSetup edge = edgeSetup(increment);
    const float invF = edge.invF;
    const int caseMask = edge.caseMask;
    const float w = phaseFraction(width);
    const float wholeLow = 2.0f * w * g * invF - g;            // case 2
    const float wholeHigh = g - 2.0f * (1.0f - w) * g * invF;  // case 7
    uint32_t phase = o.phase;
    int i = 0;
    if (count >= 4) {
        const __m128 vg = _mm_set1_ps(g);
        const __m128 vInvF = _mm_set1_ps(invF);
        const __m128 vw = _mm_set1_ps(w);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 negative = _mm_set1_ps(-g);
        const __m128 vWholeLow = _mm_set1_ps(wholeLow);
        const __m128 vWholeHigh = _mm_set1_ps(wholeHigh);
        const __m128i vIncrement = _mm_set1_epi32(static_cast<int32_t>(increment));
        const __m128i vWidth = _mm_set1_epi32(static_cast<int32_t>(width));
        const __m128i edges = _mm_set1_epi32(caseMask == 7 ? -1 : 0);
        const __m128i step = _mm_set1_epi32(static_cast<int32_t>(4 * increment));
        __m128i vPhase = phaseLanes(phase, increment);
        for (; i + 4 <= count; i += 4) {
            bool low;
            __m128 y;
            if (plainChunk(phase, increment, width, low)) {
                y = low ? vg : negative;
            } else {
                const EdgeMasks m = edgeMasks(vPhase, vIncrement, vWidth, edges);
                const __m128 p = phaseFractionLanes(vPhase);
                y = select(m.case15, vg, negative);
                y = select(
                    m.case4,
                    _mm_add_ps(
                        vg, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(two, _mm_sub_ps(vw, p)), vg), vInvF)),
                    y);
                y = select(m.case3,
                           _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(two, p), vg), vInvF), vg),
                           y);
                y = select(m.case2, vWholeLow, y);
                y = select(m.case7, vWholeHigh, y);
            }
            _mm_storeu_ps(buffer + i, Combine::apply(_mm_loadu_ps(buffer + i), y));
            vPhase = _mm_add_epi32(vPhase, step);
            phase += 4 * increment;
        }
    }
    for (; i < count; ++i) {
        const float p = phaseFraction(phase);
        float y;
        switch (edgeCase(phase, increment, width) & caseMask) {
            case 0:
            case 6:
                y = -g;
                break;
            case 1:
            case 5:
                y = g;
                break;
            case 4:
                y = g + 2.0f * (w - p) * g * invF;
                break;
            case 3:
                y = 2.0f * p * g * invF - g;
                break;
            case 2:
                y = wholeLow;
                break;
            default:  // 7
                y = wholeHigh;
                break;
        }
        buffer[i] = Combine::apply(buffer[i], y);
        phase += increment;
    }
    o.phase = phase;
}

template <class Combine>
void renderSine(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    const uint32_t increment = o.increment;
    uint32_t phase = o.phase;
    int i = 0;
    if (count >= 4) {
        // The one-sample arithmetic below, four samples side by side; the fold flips the bits of
        // the values with the top bit set.
        const __m128i quarter = _mm_set1_epi32(static_cast<int32_t>(kQuarterCycle));
        const __m128i step = _mm_set1_epi32(static_cast<int32_t>(4 * increment));
        const __m128 vg = _mm_set1_ps(g);
        const __m128 fraction = _mm_set1_ps(kFraction23);
        const __m128 pi = _mm_set1_ps(kSinPi);
        const __m128 halfPi = _mm_set1_ps(kSinHalfPi);
        const __m128 c0 = _mm_set1_ps(1.0f);
        const __m128 c1 = _mm_set1_ps(-0.16666f);
        const __m128 c2 = _mm_set1_ps(0.0083143f);
        const __m128 c3 = _mm_set1_ps(-0.00018542f);
        __m128i vPhase = phaseLanes(phase, increment);
        for (; i + 4 <= count; i += 4) {
            __m128i u = _mm_add_epi32(vPhase, quarter);
            u = _mm_xor_si128(u, _mm_srai_epi32(u, 31));
            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(u, 8)), fraction);
            const __m128 x = _mm_sub_ps(_mm_mul_ps(pi, t), halfPi);
            const __m128 x2 = _mm_mul_ps(x, x);
            const __m128 poly = _mm_mul_ps(
                x, _mm_add_ps(
                       c0, _mm_mul_ps(
                               x2, _mm_add_ps(
                                       c1, _mm_mul_ps(x2, _mm_add_ps(c2, _mm_mul_ps(x2, c3)))))));
            _mm_storeu_ps(buffer + i,
                          Combine::apply(_mm_loadu_ps(buffer + i), _mm_mul_ps(vg, poly)));
            vPhase = _mm_add_epi32(vPhase, step);
        }
        phase += static_cast<uint32_t>(i) * increment;
    }
    for (; i < count; ++i) {
        // A quarter cycle ahead, folded: u / 2^31 runs 0.5 -> 1 -> 0 -> 0.5 over one cycle.
        uint32_t u = phase + kQuarterCycle;
        if (u >= kHalfCycle) u = ~u;
        const float t = static_cast<float>(static_cast<int32_t>(u >> 8)) * kFraction23;
        const float x = kSinPi * t - kSinHalfPi;
        buffer[i] = Combine::apply(buffer[i], g * sinePoly(x));
        phase += increment;
    }
    o.phase = phase;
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

// approxSin of four angles, one per lane, with the one-angle operations: the reduction's floor
// by truncation and a step down (values of magnitude 2^23 and above, and NaN, are integral and
// pass), keeping the sign of the argument as floorExact does.
inline __m128 approxSinLanes(__m128 a) {
    const __m128 twoPi = _mm_set1_ps(kSinTwoPi);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 q = _mm_div_ps(a, twoPi);
    const __m128 magnitude = _mm_andnot_ps(signBit, q);
    const __m128 integral = _mm_cmpnlt_ps(magnitude, _mm_set1_ps(8388608.0f));
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(q));
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, q), _mm_set1_ps(1.0f)));
    t = _mm_or_ps(_mm_andnot_ps(signBit, t), _mm_and_ps(signBit, q));
    const __m128 floorQ = select(integral, q, t);
    const __m128 r = _mm_sub_ps(a, _mm_mul_ps(twoPi, floorQ));
    const __m128 folded = select(_mm_cmple_ps(r, _mm_set1_ps(kSinThreeHalfPi)),
                                 _mm_sub_ps(_mm_set1_ps(kSinPi), r), _mm_sub_ps(r, twoPi));
    const __m128 x = select(_mm_cmple_ps(r, _mm_set1_ps(kSinHalfPi)), r, folded);
    const __m128 x2 = _mm_mul_ps(x, x);
    const __m128 poly =
        _mm_add_ps(_mm_set1_ps(0.0083143f), _mm_mul_ps(x2, _mm_set1_ps(-0.00018542f)));
    return _mm_mul_ps(
        x, _mm_add_ps(_mm_set1_ps(1.0f),
                      _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(-0.16666f), _mm_mul_ps(x2, poly)))));
}

// Sine whose phase is shifted by twice the buffer so far: a buffer value of 0.5 is one cycle.
// Each sample depends only on its own phase and buffer value, so four go side by side.
template <class Combine>
void renderPhaseMod(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    const uint32_t increment = o.increment;
    uint32_t phase = o.phase;
    int i = 0;
    if (count >= 4) {
        const __m128 vg = _mm_set1_ps(g);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 twoPi = _mm_set1_ps(kSinTwoPi);
        const __m128i step = _mm_set1_epi32(static_cast<int32_t>(4 * increment));
        __m128i vPhase = phaseLanes(phase, increment);
        for (; i + 4 <= count; i += 4) {
            const __m128 m = _mm_loadu_ps(buffer + i);
            const __m128 angle = _mm_mul_ps(
                twoPi, _mm_add_ps(_mm_add_ps(one, phaseFractionLanes(vPhase)), _mm_mul_ps(two, m)));
            const __m128 y = _mm_mul_ps(vg, approxSinLanes(angle));
            _mm_storeu_ps(buffer + i, Combine::apply(m, y));
            vPhase = _mm_add_epi32(vPhase, step);
        }
        phase += static_cast<uint32_t>(i) * increment;
    }
    for (; i < count; ++i) {
        const float m = buffer[i];
        const float angle = kSinTwoPi * (1.0f + phaseFraction(phase) + 2.0f * m);
        buffer[i] = Combine::apply(m, g * approxSin(angle));
        phase += increment;
    }
    o.phase = phase;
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
