/*
 * Runs a stereo delay whose two read positions are swept by a triangle LFO. The lines must be
 * attached before setup, which scales the delay times by the mask. The render functions differ in
 * how frames enter and leave: each passes its own input and output steps to one shared loop, and
 * two of them run a DC blocker inside those steps. Write position, phase and line contents carry
 * over from block to block.
 */
#include "synth/effects/ModulatedDelay.h"

#include <cmath>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/RateConstants.h"
#include "synth/effects/DcBlockerKernel.h"

namespace vantorelle {

namespace {

// LFO phase increment at parameter 128 and 44100 Hz: 20.27 Hz * 2^32 / 44100.
constexpr float kMaxRateStep = 1973915.5f;
// setup takes the same 1023 off the mask to leave room in the line for the full sweep, so the two
// must change together.
constexpr float kMaxDepth = 1023.0f;                 // samples
constexpr float kFractionScale = 1.0f / 8388608.0f;  // 2^-23

// One tap read: the triangle of phase u scaled by depth splits into whole samples (upper
// 32 bits) and a fraction (top 23 of the lower 32 bits); `extra` is the tap's fixed extra
// sample of delay (1 for the right tap, 0 for the left).
inline float readTap(const float* line, uint32_t mask, uint32_t w, uint32_t base, uint32_t u,
                     uint32_t depth, uint32_t extra) {
    // Doubling the phase gives the rising half of the triangle, and inverting it past half a cycle
    // gives the falling half. At u = 0x40000000 and depth 100, tri is 0x80000000, so whole is 50
    // and the fraction 0.
    uint32_t tri = u << 1;
    if (u & 0x80000000u) tri = ~tri;
    const uint64_t product = static_cast<uint64_t>(tri) * depth;
    const uint32_t whole = static_cast<uint32_t>(product >> 32);
    const uint32_t fractionBits = static_cast<uint32_t>(product);
    const float f = static_cast<float>(fractionBits >> 9) * kFractionScale;
    // Unsigned wrap-around and the mask give a valid slot even when the delay exceeds w, as long
    // as the line length is a power of two: w 5, delay 10 and mask 2047 give slot 2043.
    const uint32_t i = (w - (whole + base) - extra) & mask;
    const float s0 = line[i];
    const float s1 = line[(i + 1) & mask];
    // Slot i + 1 holds the newer sample, so a growing fraction moves the read towards the older
    // one and stays continuous where whole steps up by one.
    return s0 + (1.0f - f) * (s1 - s0);
}

// The per-frame core shared by both forms: input(i, xl, xr) supplies frame i, output(i, outL,
// outR) takes the result. The right tap reads one sample further back than the left.
template <typename Input, typename Output>
inline void runCore(ModulatedDelay& unit, float dryGain, int frames, Input input, Output output) {
    float* const left = unit.lineLeft;
    float* const right = unit.lineRight;
    const uint32_t m = unit.mask, dl = unit.baseLeft, dr = unit.baseRight, step = unit.phaseStep,
                   offset = unit.phaseOffset, d = unit.depth;
    const float fb = unit.feedback, wetGain = unit.wet;
    uint32_t w = unit.writePos, ph = unit.phase;
    for (int i = 0; i < frames; ++i) {
        float xl, xr;
        input(i, xl, xr);
        // Each tap is read before slot w of its line is overwritten, because the new value
        // includes the tap as feedback.
        const float tapR = readTap(right, m, w, dr, ph + offset, d, 1);
        const float outR = dryGain * xr + wetGain * tapR;
        right[w] = xr + fb * tapR;
        const float tapL = readTap(left, m, w, dl, ph, d, 0);
        const float outL = dryGain * xl + wetGain * tapL;
        left[w] = xl + fb * tapL;
        output(i, outL, outR);
        ph += step;
        w = (w + 1) & m;
    }
    unit.writePos = w;
    unit.phase = ph;
}

}  // namespace

void ModulatedDelay::init(float* left, float* right, uint32_t lineMask) {
    // Clearing comes first because it would wipe the attached pointers; reset comes last because
    // it walks the lines by mask.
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
    // Mix 64 gives exactly 0, the value the render functions test for. Mix 32 gives wet -0.5 and
    // dry 0.5, so the lower half adds the taps inverted.
    const float a = (p.mix() - 64.0f) * (1.0f / 128.0f) * 2.0f;
    wet = a;
    dry = 1.0f - std::fabs(a);
    feedback = (p.feedback() - 64.0f) * (1.0f / 128.0f) * 2.0f;
    // 8 samples per step on the channel lines, 248 on the master lines.
    const float scale = static_cast<float>(static_cast<int32_t>(mask) - 1023) * (1.0f / 128.0f);
    // With mask 2047 the longest base is 128 * 8 = 1024; at most 1022 whole samples of sweep and
    // the right tap's extra one bring the reach to 2047, still inside the line.
    baseLeft = static_cast<uint32_t>(toInt32(p.timeLeft() * scale));
    baseRight = static_cast<uint32_t>(toInt32(p.timeRight() * scale));
    // The exponent runs from -10 to 0, so rate 0 still moves the LFO, at 1/1024 of the top speed;
    // rate 64 gives 2^-5, about 0.63 Hz.
    const float rate = rateCurve(10.0f * (p.rate() * (1.0f / 128.0f) - 1.0f));
    phaseStep = static_cast<uint32_t>(toInt32(rate * kMaxRateStep * rates.rateScale));
    depth = static_cast<uint32_t>(toInt32(p.depth() * (1.0f / 128.0f) * kMaxDepth));
    // -64..64 maps to half a cycle back .. half a cycle ahead.
    phaseOffset = phaseFromParam(p.phase() - 64.0f);
}

void ModulatedDelay::renderChannel(float* buffer, int frames) {
    // The lines, position and phase also stand still here, so a later nonzero wet resumes from the
    // old line contents.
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

void ModulatedDelay::renderChannelThen(DcBlocker& dc, const RateConstants& rates, float* buffer,
                                       int frames) {
    // The blocker still has to run when the delay is off, or its state would miss this block.
    if (wet == 0.0f) return dc.process(buffer, buffer, frames, rates);
    const float pole = rates.dcCoeff;
    float x1l = dc.lastInLeft, y1l = dc.lastOutLeft, x1r = dc.lastInRight, y1r = dc.lastOutRight;
    runCore(
        *this, dry, frames,
        [buffer](int i, float& xl, float& xr) {
            xl = buffer[2 * i] + kDenormalOffset;
            xr = buffer[2 * i + 1] + kDenormalOffset;
        },
        [&](int i, float outL, float outR) {
            const float yl = dcBlockStep(outL, x1l, y1l, pole, kDenormalOffset);
            const float yr = dcBlockStep(outR, x1r, y1r, pole, kDenormalOffset);
            buffer[2 * i] = yl;
            buffer[2 * i + 1] = yr;
            x1l = outL;
            y1l = yl;
            x1r = outR;
            y1r = yr;
        });
    // Stored back so that the next block continues the recursion, whichever form or plain
    // dc.process runs it.
    dc.lastInLeft = x1l;
    dc.lastOutLeft = y1l;
    dc.lastInRight = x1r;
    dc.lastOutRight = y1r;
}

void ModulatedDelay::renderChannelAfter(DcBlocker& dc, const RateConstants& rates, float* buffer,
                                        int frames) {
    if (wet == 0.0f) return dc.process(buffer, buffer, frames, rates);
    const float pole = rates.dcCoeff;
    float x1l = dc.lastInLeft, y1l = dc.lastOutLeft, x1r = dc.lastInRight, y1r = dc.lastOutRight;
    runCore(
        *this, dry, frames,
        [&](int i, float& xl, float& xr) {
            const float inL = buffer[2 * i], inR = buffer[2 * i + 1];
            const float yl = dcBlockStep(inL, x1l, y1l, pole, kDenormalOffset);
            const float yr = dcBlockStep(inR, x1r, y1r, pole, kDenormalOffset);
            x1l = inL;
            y1l = yl;
            x1r = inR;
            y1r = yr;
            // The delay adds its own offset to the blocker's output, as renderChannel would in a
            // separate pass.
            xl = yl + kDenormalOffset;
            xr = yr + kDenormalOffset;
        },
        [buffer](int i, float outL, float outR) {
            buffer[2 * i] = outL;
            buffer[2 * i + 1] = outR;
        });
    dc.lastInLeft = x1l;
    dc.lastOutLeft = y1l;
    dc.lastInRight = x1r;
    dc.lastOutRight = y1r;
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
