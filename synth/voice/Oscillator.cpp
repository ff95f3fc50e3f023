#include "synth/voice/Oscillator.h"

#include <cmath>

#include "synth/core/BitCast.h"
#include "synth/core/Block.h"
#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/LaneWidth.h"
#include "synth/simd/Lanes.h"
#include "synth/voice/Avx2Voice.h"
#include "synth/voice/OscillatorKernels.h"

namespace vantorelle {

namespace {

// The block's settings of a phase mode.
OscillatorBlock blockFor(const Oscillator& o, int mode, OscillatorCombine combine) {
    OscillatorBlock c{};
    c.mode = mode;
    c.combine = combine;
    c.g = o.level;
    c.increment = o.increment;
    if (mode != 1 && mode != 2) return c;
    // Below an increment of 512 the 23-bit f is 0: no edge can be averaged, so every sample
    // takes the plain value of the segment it lies in, and 1/f is never formed.
    c.f = phaseFraction(o.increment);
    c.averaged = c.f > 0.0f ? 1 : 0;
    c.invF = c.averaged ? 1.0f / c.f : 0.0f;
    if (mode == 1) {
        // A corner below 512 (reachable only through modulation) has a 23-bit W of 0: the
        // rising segment is shorter than the phase resolution and its slope g / W infinite.
        // Classifying with width 0 plays the falling saw, which the rising segment's zero
        // average tends to.
        constexpr uint32_t kSmallestCorner = 512;  // 2^-23 of a cycle
        c.width = o.width < kSmallestCorner ? 0 : o.width;
        c.w = phaseFraction(c.width);
        c.a = -c.g / (1.0f - c.w);  // slope factor of the falling segment
        c.b = c.g / c.w;            // of the rising segment (infinite at W = 0, then unused)
        const float oneMinusF = 1.0f - c.f;
        c.aSpan = c.a * oneMinusF;
        c.bSpan = c.b * oneMinusF;
    } else if (mode == 2) {
        c.width = o.width;
        c.w = phaseFraction(c.width);
        c.wholeLow = 2.0f * c.w * c.g * c.invF - c.g;
        c.wholeHigh = c.g - 2.0f * (1.0f - c.w) * c.g * c.invF;
    }
    return c;
}

// The band-limited modes and the sines: whole chunks of eight (AVX2) or four samples, the last
// few one at a time.
void renderPhaseMode(Oscillator& o, int mode, OscillatorCombine combine, float* buffer, int count,
                     int laneWidth) {
    OscillatorBlock& c = o.lastBlock;
    if (c.mode != mode || c.combine != combine || c.increment != o.increment ||
        o.lastBlockWidth != o.width || bitCast<uint32_t>(c.g) != bitCast<uint32_t>(o.level)) {
        c = blockFor(o, mode, combine);
        o.lastBlockWidth = o.width;
    }
    uint32_t phase = o.phase;
    int i = 0;
    if (laneWidth >= 8 && count >= 8) i = simd::oscillatorChunksAvx2(c, buffer, count, phase);
    if (laneWidth >= 4 && count - i >= 4)
        i = renderPhaseChunks<simd::F32x4>(c, buffer, i, count, phase);
    if (i < count) renderPhaseChunks<float>(c, buffer, i, count, phase);
    o.phase = phase;
}

template <class Combine>
void renderNoise(Oscillator& o, float* buffer, int count) {
    const float g = o.level;
    const float f = o.noiseFreq;
    const float k = o.noiseDamp;
    uint32_t seed = o.seed;
    float low = o.noiseLow;
    float band = o.noiseBand;
    for (int i = 0; i < count; ++i) {
        const float y = noiseStep(seed, low, band, g, f, k);
        buffer[i] = Combine::apply(buffer[i], y);
    }
    o.seed = seed;
    o.noiseLow = low;
    o.noiseBand = band;
}

// Four frames at a time: their left and right values apart by two shuffles (the compiler's own
// vectorisation built each from four scalar loads and inserts), then the one-sample sum.
template <class Combine>
void renderBusInput(const Oscillator& o, float* buffer, int count, const float* bus) {
    using simd::F32x4;
    constexpr float kBusGain = 0.6f;
    const float gain = o.level * kBusGain;
    const F32x4 gains = F32x4::set1(gain);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const F32x4 a = F32x4::load(bus + 2 * i), b = F32x4::load(bus + 2 * i + 4);
        const F32x4 y = gains * (simd::evenLanes(a, b) + simd::oddLanes(a, b));
        Combine::apply(F32x4::load(buffer + i), y).store(buffer + i);
    }
    for (; i < count; ++i) {
        buffer[i] = Combine::apply(buffer[i], gain * (bus[2 * i] + bus[2 * i + 1]));
    }
}

// Samples computed ahead into the buffer.
template <class Combine>
void combineFrom(const float* y, float* buffer, int count) {
    for (int i = 0; i < count; ++i) buffer[i] = Combine::apply(buffer[i], y[i]);
}

constexpr int kModeNoise = 4;

bool isNoise(const Oscillator& o) {
    return (o.mode & 7) == kModeNoise;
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
    render(buffer, count, aux1, aux2, simd::supportedLaneWidth());
}

void Oscillator::render(float* buffer, int count, const float* aux1, const float* aux2,
                        int laneWidth) {
    const bool multiply = (ring & 1) != 0;
    const int m = mode & 7;
    switch (m) {
        case 0:
            break;
        case 1:
        case 2:
        case 3:
            renderPhaseMode(*this, m,
                            multiply ? OscillatorCombine::kMultiply : OscillatorCombine::kAdd,
                            buffer, count, laneWidth);
            break;
        case 4:
            multiply ? renderNoise<OscMultiply>(*this, buffer, count)
                     : renderNoise<OscAdd>(*this, buffer, count);
            break;
        case 5:
            renderPhaseMode(*this, m,
                            multiply ? OscillatorCombine::kMultiply : OscillatorCombine::kReplace,
                            buffer, count, laneWidth);
            break;
        case 6:
            multiply ? renderBusInput<OscMultiply>(*this, buffer, count, aux1)
                     : renderBusInput<OscReplace>(*this, buffer, count, aux1);
            break;
        default:  // 7
            multiply ? renderBusInput<OscMultiply>(*this, buffer, count, aux2)
                     : renderBusInput<OscReplace>(*this, buffer, count, aux2);
            break;
    }
}

void Oscillator::renderGroup(Oscillator* const* oscillators, int perBuffer, float* const* buffers,
                             int count, int n, const float* aux1, const float* aux2,
                             int laneWidth) {
    // Up to eight noise generators at a time: as many buffers as bring at most that many.
    constexpr int kMaxNoise = 8;
    if (laneWidth < 4 || perBuffer > kMaxNoise) {
        for (int j = 0; j < count; ++j)
            for (int k = 0; k < perBuffer; ++k)
                oscillators[j * perBuffer + k]->render(buffers[j], n, aux1, aux2, laneWidth);
        return;
    }
    alignas(32) float noise[kMaxNoise * kMaxBlockFrames];
    for (int first = 0; first < count;) {
        Oscillator* lanes[kMaxNoise];
        int noiseCount = 0;
        int last = first;
        for (; last < count; ++last) {
            int here = 0;
            for (int k = 0; k < perBuffer; ++k) here += isNoise(*oscillators[last * perBuffer + k]);
            if (noiseCount + here > kMaxNoise) break;
            for (int k = 0; k < perBuffer; ++k) {
                Oscillator* o = oscillators[last * perBuffer + k];
                if (isNoise(*o)) lanes[noiseCount++] = o;
            }
        }
        // The lanes: four, two sets of four, or eight on CPUs with AVX2; the spare ones
        // compute a copy of the first generator and are dropped.
        int stride = 0;
        if (noiseCount >= 2) {
            stride = noiseCount <= 4 ? 4 : 8;
            for (int j = noiseCount; j < stride; ++j) lanes[j] = lanes[0];
            if (stride == 4)
                renderNoiseLanes<simd::F32x4, 1>(lanes, noiseCount, noise, n);
            else if (laneWidth >= 8)
                simd::noiseLanesAvx2(lanes, noiseCount, noise, n);
            else
                renderNoiseLanes<simd::F32x4, 2>(lanes, noiseCount, noise, n);
        }
        int lane = 0;
        for (int j = first; j < last; ++j) {
            for (int k = 0; k < perBuffer; ++k) {
                Oscillator& o = *oscillators[j * perBuffer + k];
                if (stride == 0 || !isNoise(o)) {
                    o.render(buffers[j], n, aux1, aux2, laneWidth);
                    continue;
                }
                const float* row = noise + lane * kMaxBlockFrames;
                if ((o.ring & 1) != 0)
                    combineFrom<OscMultiply>(row, buffers[j], n);
                else
                    combineFrom<OscAdd>(row, buffers[j], n);
                ++lane;
            }
        }
        first = last;
    }
}

}  // namespace vantorelle
