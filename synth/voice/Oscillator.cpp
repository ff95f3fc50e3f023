#include "synth/voice/Oscillator.h"

#include <cmath>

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
};
struct Multiply {
    static float apply(float b, float y) { return b * y; }
};
struct Replace {
    static float apply(float, float y) { return y; }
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
    for (int i = 0; i < count; ++i) {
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
    for (int i = 0; i < count; ++i) {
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
    for (int i = 0; i < count; ++i) {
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

// Sine whose phase is shifted by twice the buffer so far: a buffer value of 0.5 is one cycle.
template <class Combine>
void renderPhaseMod(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    const uint32_t increment = o.increment;
    uint32_t phase = o.phase;
    for (int i = 0; i < count; ++i) {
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
    static constexpr uint32_t kSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    seed = kSeeds[index];
}

void Oscillator::setup(const float* p) {
    constexpr float kCentre = 64.0f;
    constexpr float kFineSteps = 1.0f / 128.0f;  // fine: 1/128 semitone per step
    constexpr float kFullScale = 1.0f / 128.0f;
    mode = toInt32(p[0]);
    ring = toInt32(p[1]);
    detune = (p[2] - kCentre) + (p[3] - kCentre) * kFineSteps;
    updatePitch();
    level = p[5] * kFullScale;
    const float x = p[4] * kFullScale;
    width = phaseFromParam(p[4]);
    noiseDamp = 1.0f - std::sqrt(x);
}

void Oscillator::updatePitch() {
    constexpr float kSemitones = 12.0f;
    constexpr float kMiddleC = 60.0f;
    // noise: 2^(10 (v/128 - 1)) with v = detune + 64, 1/32 at no detune
    noiseFreq = exp2Exact(10.0f * ((detune + 64.0f) * (1.0f / 128.0f) - 1.0f)) * rates.rateScale;
    const float ratio = exp2Exact((note + detune - kMiddleC) / kSemitones);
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
