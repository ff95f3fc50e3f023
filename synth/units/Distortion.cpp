/*
 * Bends, quantises, decimates or filters audio according to the low four bits of mode. Setup turns
 * the parameters into the fields of the selected mode, and the two render methods read those
 * fields, so setup comes before rendering and again whenever a parameter changes. Saturation,
 * clipping and crushing keep nothing between samples, so one routine serves mono and interleaved
 * stereo. The reducer and the filters carry state from call to call, which reset clears.
 */
#include "synth/units/Distortion.h"

#include <cmath>

#include "synth/core/BitCast.h"
#include "synth/core/ClearRecord.h"
#include "synth/core/ExactMath.h"
#include "synth/core/Numerics.h"
#include "synth/simd/LaneWidth.h"
#include "synth/simd/Lanes.h"
#include "synth/units/ApproxAtan.h"
#include "synth/units/Avx2Units.h"
#include "synth/units/SaturatorKernel.h"

namespace vantorelle {

namespace {

// Higher bits of mode are ignored: 17 & 15 = 1 selects the same case as 1.
constexpr int32_t kModeMask = 15;
constexpr int32_t kFilterModeOffset = 4;  // distortion mode 5 is filter mode 1
constexpr int32_t kCrushLimit = 32767;    // 16-bit range after the step multiply
constexpr float kFromCrush = 1.0f / 32768.0f;

// Stateless modes over a run of values (mono samples or interleaved stereo values alike), eight
// (AVX2) or four values per step and the rest one at a time; each value is computed as the
// scalar code does.
void renderSaturate(const Distortion& d, const float* in, float* out, int count) {
    const float drive = d.drive;
    const float bias = d.bias;
    const float gain = d.outGain;
    // Each stage reports how many values it finished and the next starts there. On an AVX2 CPU a
    // count of 15 is split into 8, then 4, then 3 scalar values.
    int i =
        simd::supportedLaneWidth() >= 8 ? simd::saturateAvx2(in, out, count, drive, bias, gain) : 0;
    i += saturateLanes<simd::F32x4>(in + i, out + i, count - i, drive, bias, gain);
    for (; i < count; ++i) out[i] = gain * approxAtan(in[i] * drive + bias);
}

void renderClip(const Distortion& d, const float* in, float* out, int count) {
    const float drive = d.drive;
    const float bias = d.bias;
    const float gain = d.outGain;
    for (int i = clipLanes<simd::F32x4>(in, out, count, drive, bias, gain); i < count; ++i) {
        float v = in[i] * drive + bias;
        v = v < -1.0f ? -1.0f : v;
        v = v > 1.0f ? 1.0f : v;
        out[i] = gain * v;
    }
}

void renderCrush(const Distortion& d, const float* in, float* out, int count) {
    const float scale = d.crushScale;
    // Unsigned, because the product may exceed 32 bits: unsigned wrapping is defined, signed
    // overflow is not.
    const uint32_t step = static_cast<uint32_t>(d.crushStep);
    const int32_t mask = d.crushMask;
    // Four values per step: the same conversion, wrapping multiply, clamp and XOR per lane.
    const simd::F32x4 scaleLanes = simd::F32x4::set1(scale),
                      fromCrush = simd::F32x4::set1(kFromCrush);
    const simd::U32x4 maskLanes = simd::U32x4::set1(static_cast<uint32_t>(mask));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const simd::U32x4 v =
            simd::multiplyLow(simd::toInt32Lanes(simd::F32x4::load(in + i) * scaleLanes), step);
        // The XOR must follow the clamp, so its result is not limited to 16 bits: a mask of 32768
        // turns a zero sample into 32768, which leaves as 1.0.
        const simd::U32x4 c = simd::clampSigned(v, -kCrushLimit, kCrushLimit) ^ maskLanes;
        (toFloatSigned(c) * fromCrush).store(out + i);
    }
    for (; i < count; ++i) {
        // The step multiply wraps in 32 bits before the clamp.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(toInt32(in[i] * scale)) * step);
        v = v < -kCrushLimit ? -kCrushLimit : v;
        v = v > kCrushLimit ? kCrushLimit : v;
        out[i] = static_cast<float>(v ^ mask) * kFromCrush;
    }
}

}  // namespace

float AtanMemo::operator()(float x) {
    // Comparing bits instead of floats lets a NaN argument match itself and keeps -0 apart from
    // +0. Since 0 is also the pattern of 0.0f, valid has to tell an empty memo from a stored one.
    const uint32_t b = bitCast<uint32_t>(x);
    if (!valid || b != bits) {
        bits = b;
        value = exact::atan(x);
        valid = 1;
    }
    return value;
}

void Distortion::init() {
    // Clearing covers the whole object, filters included, so it has to come before their init.
    clearRecord(*this);
    filterA.init();
    filterB.init();
    reset();
}

// Touches running state only; mode and coefficients survive, so rendering can go on without
// another setup. The reducer then puts out zeros until its phase first wraps.
void Distortion::reset() {
    holdPhase = 0;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    filterA.reset();
    filterB.reset();
}

// Only the selected mode's fields are recomputed, the others keep their old values. The reducer's
// phase and held values are left alone, so a parameter change does not restart its cycle.
void Distortion::setup(DistortionParams p, const RateConstants& rates) {
    constexpr float kDriveCentre = 32.0f;  // distGain giving unit drive
    constexpr float kDriveStepsPerOctave = 16.0f;
    constexpr float kRateOctaves = 10.0f;          // reducer rate spans 2^-10 .. 1 per sample
    constexpr float kToHalfCycle = 2147483648.0f;  // 2^31
    mode = toInt32(p.mode());
    const float a = p.paramA();
    const float b = p.paramB();
    drive = driveCurve((p.gain() - kDriveCentre) * (1.0f / kDriveStepsPerOctave));
    const int32_t m = mode & kModeMask;
    if (m == kSaturate) {
        const float exactAtan = driveAtan(drive);
        // Dividing by the arctangent of the drive keeps the level steady as drive changes: with no
        // bias, an input of 1.0 comes out at about a / 128.
        outGain = a * (1.0f / 128.0f) / exactAtan;
        // Scaled by drive so that it acts as a shift of the input: b = 96 gives 0.5 * drive, and
        // in * drive + bias equals (in + 0.5) * drive.
        bias = (b - 64.0f) * (1.0f / 64.0f) * drive;
    } else if (m == kClip) {
        outGain = a * (1.0f / 128.0f);
        bias = (b - 64.0f) * (1.0f / 64.0f) * drive;
    } else if (m == kCrush) {
        // The added 1 keeps the divisor below from being zero at a = 0. With a = 127 and unit
        // drive, steps is 32513 and the scale about 1.008: an input of 1.0 becomes 1, is
        // multiplied back to 32513 and leaves as about 0.992.
        const float steps = 256.0f * a + 1.0f;
        crushStep = toInt32(steps);
        crushScale = drive * 32768.0f / steps;
        crushMask = toInt32(b) * 512;
    } else if (m == kReduce) {
        const float rate = rateCurve(kRateOctaves * (a * (1.0f / 128.0f) - 1.0f));
        // A full cycle is 2^32, too large for the signed conversion, hence half a cycle and then
        // doubling. At a = 64 the rate is 1/32, the increment 2^27, and the phase wraps every 32
        // samples.
        holdIncrement = static_cast<uint32_t>(toInt32(rate * kToHalfCycle)) * 2u;
    } else if (m >= kFirstFilter && m <= kLastFilter) {
        float filterParams[kFilterParamCount];
        filterParams[kFilterMode] = static_cast<float>(m - kFilterModeOffset);
        filterParams[kFilterCutoff] = a;
        filterParams[kFilterResonance] = b;
        filterA.setup(filterParams, rates);
        filterB.setup(filterParams, rates);
    }
}

void Distortion::render(const float* in, float* out, int count) {
    const int32_t m = mode & kModeMask;
    switch (m) {
        case kSaturate:
            renderSaturate(*this, in, out, count);
            return;
        case kClip:
            renderClip(*this, in, out, count);
            return;
        case kCrush:
            renderCrush(*this, in, out, count);
            return;
        case kReduce: {
            const uint32_t increment = holdIncrement;
            uint32_t phase = holdPhase;
            float held = heldLeft;
            for (int i = 0; i < count; ++i) {
                const uint32_t next = phase + increment;
                // A sum smaller than the old phase means the 32-bit addition wrapped, which is the
                // moment to take a new sample. The input is read before out[i] is written, so in
                // and out may be the same buffer.
                if (next < phase) held = in[i];
                phase = next;
                out[i] = held;
            }
            // Stored back so that splitting a run into blocks does not change the output.
            holdPhase = phase;
            heldLeft = held;
            return;
        }
        default:
            break;
    }
    if (m >= kFirstFilter && m <= kLastFilter) {
        // filterA serves both mono and stereo rendering, so each call sets the stride it needs.
        filterA.stride = 1;
        filterA.render(in, out, count);
        return;
    }
    // Modes matching no case pass the signal through; in place there is nothing to copy.
    if (in != out) {
        for (int i = 0; i < count; ++i) out[i] = in[i];
    }
}

void Distortion::renderStereo(const float* in, float* out, int frames) {
    const int32_t m = mode & kModeMask;
    switch (m) {
        case kSaturate:
            renderSaturate(*this, in, out, 2 * frames);
            return;
        case kClip:
            renderClip(*this, in, out, 2 * frames);
            return;
        case kCrush:
            renderCrush(*this, in, out, 2 * frames);
            return;
        case kReduce: {
            // One phase for both sides: a refresh takes the whole frame.
            const uint32_t increment = holdIncrement;
            uint32_t phase = holdPhase;
            float left = heldLeft;
            float right = heldRight;
            for (int i = 0; i < frames; ++i) {
                const uint32_t next = phase + increment;
                if (next < phase) {
                    left = in[2 * i];
                    right = in[2 * i + 1];
                }
                phase = next;
                out[2 * i] = left;
                out[2 * i + 1] = right;
            }
            holdPhase = phase;
            heldLeft = left;
            heldRight = right;
            return;
        }
        default:
            break;
    }
    if (m >= kFirstFilter && m <= kLastFilter) {
        filterA.stride = 2;
        filterB.stride = 2;
        Filter::renderStereo(filterA, filterB, in, out, frames);
        return;
    }
    if (in != out) {
        for (int i = 0; i < 2 * frames; ++i) out[i] = in[i];
    }
}

}  // namespace vantorelle
