#include "synth/effects/ModulatedDelay.h"

#include <cmath>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

// LFO phase increment at parameter 128 and 44100 Hz: 20.27 Hz * 2^32 / 44100.
constexpr float kMaxRateStep = 1973915.5f;
constexpr float kMaxDepth = 1023.0f;                 // samples
constexpr float kFractionScale = 1.0f / 8388608.0f;  // 2^-23

// A tap's read position for the frames of a block: the triangle of phase u scaled by depth
// splits into whole samples (upper 32 bits) and a fraction f (top 23 of the lower 32 bits);
// the tap reads line slots i and i + 1 with i = (w - (whole + base) - extra) & mask, extra being
// the tap's fixed extra sample of delay (1 for the right tap, 0 for the left), and weighs them
// by 1 - f. Integer work only, so it runs four frames at a time ahead of the frame loop.
constexpr int kPlanFrames = 64;  // frames planned at a time

struct TapPlan {
    uint32_t index[kPlanFrames];
    float weight[kPlanFrames];  // 1 - f
};

inline void planTap(TapPlan& plan, int frames, uint32_t u, uint32_t step, uint32_t depth,
                    uint32_t w, uint32_t base, uint32_t extra, uint32_t mask) {
    using simd::U32x4;
    const simd::F32x4 scale = simd::F32x4::set1(kFractionScale), one = simd::F32x4::set1(1.0f);
    U32x4 phase = U32x4::ramp(u, step);
    const U32x4 phaseStep = U32x4::set1(4 * step);
    // The position of frame j is based at w + j.
    U32x4 start = U32x4::ramp(w - base - extra, 1);
    const U32x4 four = U32x4::set1(4), lineMask = U32x4::set1(mask);
    int j = 0;
    for (; j + 4 <= frames; j += 4) {
        const U32x4 tri = (phase + phase) ^ topBitMask(phase);
        U32x4 whole, fraction;
        simd::multiplyWide(tri, depth, whole, fraction);
        const simd::F32x4 f = toFloatSigned(fraction >> 9) * scale;
        (one - f).store(plan.weight + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.index + j),
                         ((start - whole) & lineMask).v);
        phase = phase + phaseStep;
        start = start + four;
    }
    for (; j < frames; ++j) {
        const uint32_t v = u + static_cast<uint32_t>(j) * step;
        uint32_t tri = v << 1;
        if (v & 0x80000000u) tri = ~tri;
        const uint64_t product = static_cast<uint64_t>(tri) * depth;
        const uint32_t whole = static_cast<uint32_t>(product >> 32);
        const float f = static_cast<float>(static_cast<uint32_t>(product) >> 9) * kFractionScale;
        plan.weight[j] = 1.0f - f;
        plan.index[j] = (w + static_cast<uint32_t>(j) - (whole + base) - extra) & mask;
    }
}

inline float readTap(const float* line, uint32_t mask, uint32_t i, float weight) {
    const float s0 = line[i];
    const float s1 = line[(i + 1) & mask];
    return s0 + weight * (s1 - s0);
}

// The per-frame core shared by both forms: input(i, xl, xr) supplies frame i, output(i, outL,
// outR) takes the result. The right tap reads one sample further back than the left.
template <typename Input, typename Output>
inline void runCore(ModulatedDelay& unit, float dryGain, int frames, Input input, Output output) {
    float* const left = unit.lineLeft;
    float* const right = unit.lineRight;
    const uint32_t m = unit.mask;
    const float fb = unit.feedback, wetGain = unit.wet;
    const uint32_t step = unit.phaseStep;
    uint32_t w = unit.writePos, ph = unit.phase;
    for (int start = 0; start < frames; start += kPlanFrames) {
        const int count = frames - start < kPlanFrames ? frames - start : kPlanFrames;
        // The taps' positions for the piece first; the frame loop then reads the lines in
        // frame order, after the previous frames' writes, as one frame at a time would.
        TapPlan planR, planL;
        planTap(planR, count, ph + unit.phaseOffset, step, unit.depth, w, unit.baseRight, 1, m);
        planTap(planL, count, ph, step, unit.depth, w, unit.baseLeft, 0, m);
        for (int j = 0; j < count; ++j) {
            const int i = start + j;
            float xl, xr;
            input(i, xl, xr);
            const float tapR = readTap(right, m, planR.index[j], planR.weight[j]);
            const float outR = dryGain * xr + wetGain * tapR;
            right[w] = xr + fb * tapR;
            const float tapL = readTap(left, m, planL.index[j], planL.weight[j]);
            const float outL = dryGain * xl + wetGain * tapL;
            left[w] = xl + fb * tapL;
            output(i, outL, outR);
            w = (w + 1) & m;
        }
        ph += static_cast<uint32_t>(count) * step;
    }
    unit.writePos = w;
    unit.phase = ph;
}

}  // namespace

void ModulatedDelay::init(float* left, float* right, uint32_t lineMask) {
    clearRecord(*this);
    attach(left, right, lineMask);
    reset();
}

void ModulatedDelay::reset() {
    writePos = 0;
    phase = 0;
    for (uint32_t i = 0; i <= mask; ++i) lineLeft[i] = lineRight[i] = 0.0f;
}

void ModulatedDelay::setup(ModDelayParams p, const RateConstants& rates) {
    const float a = (p.mix() - 64.0f) * (1.0f / 128.0f) * 2.0f;
    wet = a;
    dry = 1.0f - std::fabs(a);
    feedback = (p.feedback() - 64.0f) * (1.0f / 128.0f) * 2.0f;
    // 8 samples per step on the channel lines, 248 on the master lines.
    const float scale = static_cast<float>(static_cast<int32_t>(mask) - 1023) * (1.0f / 128.0f);
    baseLeft = static_cast<uint32_t>(toInt32(p.timeLeft() * scale));
    baseRight = static_cast<uint32_t>(toInt32(p.timeRight() * scale));
    const float rate = rateCurve(10.0f * (p.rate() * (1.0f / 128.0f) - 1.0f));
    phaseStep = static_cast<uint32_t>(toInt32(rate * kMaxRateStep * rates.rateScale));
    depth = static_cast<uint32_t>(toInt32(p.depth() * (1.0f / 128.0f) * kMaxDepth));
    // -64..64 maps to half a cycle back .. half a cycle ahead.
    phaseOffset = phaseFromParam(p.phase() - 64.0f);
}

void ModulatedDelay::renderChannel(float* buffer, int frames) {
    if (wet == 0.0f) return;
    runCore(
        *this, dry, frames,
        [buffer](int i, float& xl, float& xr) {
            xl = buffer[2 * i] + kDenormalOffset;
            xr = buffer[2 * i + 1] + kDenormalOffset;
        },
        [buffer](int i, float outL, float outR) {
            buffer[2 * i] = outL;
            buffer[2 * i + 1] = outR;
        });
}

void ModulatedDelay::renderSend(int frames, const float* in, float* out) {
    if (wet == 0.0f) return;
    const float kNoDry = 0.0f;  // the send form has no dry path; its output is added to out
    runCore(
        *this, kNoDry, frames,
        [in](int i, float& xl, float& xr) { xl = xr = in[i] + kDenormalOffset; },
        [out](int i, float outL, float outR) {
            out[2 * i] += outL;
            out[2 * i + 1] += outR;
        });
}

}  // namespace vantorelle
