#include "synth/effects/ModulatedDelay.h"

#include <cmath>

#include "synth/Numerics.h"
#include "synth/RateConstants.h"

namespace vantorelle {

namespace {

// LFO phase increment at parameter 128 and 44100 Hz: 20.27 Hz * 2^32 / 44100.
constexpr float kMaxRateStep = 1973915.5f;
constexpr float kMaxDepth = 1023.0f;                 // samples
constexpr float kHalfCycle = 2147483648.0f;          // 2^31
constexpr float kFractionScale = 1.0f / 8388608.0f;  // 2^-23

// One tap read: the triangle of phase u scaled by depth splits into whole samples (upper
// 32 bits) and a fraction (top 23 of the lower 32 bits); `extra` is the tap's fixed extra
// sample of delay (1 for the right tap, 0 for the left).
inline float readTap(const float* line, uint32_t mask, uint32_t w, uint32_t base, uint32_t u,
                     uint32_t depth, uint32_t extra) {
    uint32_t tri = u << 1;
    if (u & 0x80000000u) tri = ~tri;
    const uint64_t product = static_cast<uint64_t>(tri) * depth;
    const uint32_t whole = static_cast<uint32_t>(product >> 32);
    const uint32_t fractionBits = static_cast<uint32_t>(product);
    const float f = static_cast<float>(fractionBits >> 9) * kFractionScale;
    const uint32_t i = (w - (whole + base) - extra) & mask;
    const float s0 = line[i];
    const float s1 = line[(i + 1) & mask];
    return s0 + (1.0f - f) * (s1 - s0);
}

}  // namespace

void ModulatedDelay::reset() {
    writePos = 0;
    phase = 0;
    for (uint32_t i = 0; i <= mask; ++i) lineLeft[i] = lineRight[i] = 0.0f;
}

void ModulatedDelay::setup(const float* p) {
    const float a = (p[0] - 64.0f) * (1.0f / 128.0f) * 2.0f;
    wet = a;
    dry = 1.0f - std::fabs(a);
    feedback = (p[1] - 64.0f) * (1.0f / 128.0f) * 2.0f;
    // 8 samples per step on the channel lines, 248 on the master lines.
    const float scale = static_cast<float>(static_cast<int32_t>(mask) - 1023) * (1.0f / 128.0f);
    baseLeft = static_cast<uint32_t>(toInt32(p[2] * scale));
    baseRight = static_cast<uint32_t>(toInt32(p[3] * scale));
    const float rate = exp2Exact(10.0f * (p[4] * (1.0f / 128.0f) - 1.0f));
    phaseStep = static_cast<uint32_t>(toInt32(rate * kMaxRateStep * rates.rateScale));
    depth = static_cast<uint32_t>(toInt32(p[5] * (1.0f / 128.0f) * kMaxDepth));
    phaseOffset =
        static_cast<uint32_t>(toInt32((p[6] - 64.0f) * (1.0f / 128.0f) * kHalfCycle)) * 2u;
}

void ModulatedDelay::renderChannel(float* buffer, int frames) {
    if (wet == 0.0f) return;
    float* const left = lineLeft;
    float* const right = lineRight;
    const uint32_t m = mask, dl = baseLeft, dr = baseRight, step = phaseStep, offset = phaseOffset,
                   d = depth;
    const float fb = feedback, dryGain = dry, wetGain = wet;
    uint32_t w = writePos, ph = phase;
    for (int i = 0; i < frames; ++i) {
        const float xl = buffer[2 * i] + kDenormalOffset;
        const float xr = buffer[2 * i + 1] + kDenormalOffset;
        const float tapR = readTap(right, m, w, dr, ph + offset, d, 1);
        buffer[2 * i + 1] = dryGain * xr + wetGain * tapR;
        right[w] = xr + fb * tapR;
        const float tapL = readTap(left, m, w, dl, ph, d, 0);
        buffer[2 * i] = dryGain * xl + wetGain * tapL;
        left[w] = xl + fb * tapL;
        ph += step;
        w = (w + 1) & m;
    }
    writePos = w;
    phase = ph;
}

void ModulatedDelay::renderSend(int frames, const float* in, float* out) {
    if (wet == 0.0f) return;
    float* const left = lineLeft;
    float* const right = lineRight;
    const uint32_t m = mask, dl = baseLeft, dr = baseRight, step = phaseStep, offset = phaseOffset,
                   d = depth;
    const float fb = feedback, wetGain = wet;
    const float dryGain = 0.0f;  // the send form has no dry path
    uint32_t w = writePos, ph = phase;
    for (int i = 0; i < frames; ++i) {
        const float x = in[i] + kDenormalOffset;
        const float tapR = readTap(right, m, w, dr, ph + offset, d, 1);
        const float outR = dryGain * x + wetGain * tapR;
        right[w] = x + fb * tapR;
        const float tapL = readTap(left, m, w, dl, ph, d, 0);
        const float outL = dryGain * x + wetGain * tapL;
        left[w] = x + fb * tapL;
        out[2 * i] += outL;
        out[2 * i + 1] += outR;
        ph += step;
        w = (w + 1) & m;
    }
    writePos = w;
    phase = ph;
}

}  // namespace vantorelle
