#include "synth/effects/ModulatedDelay.h"

#include <cmath>

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

// LFO phase increment at parameter 128 and 44100 Hz: 20.27 Hz * 2^32 / 44100.
constexpr float kMaxRateStep = 1973915.5f;
// setup takes the same 1023 off the mask to leave room in the line for the full sweep, so the two
// must change together.
constexpr float kMaxDepth = 1023.0f;                 // samples
constexpr float kFractionScale = 1.0f / 8388608.0f;  // 2^-23

// A tap's read position for the frames of a block: the triangle of phase u scaled by depth
// splits into whole samples (upper 32 bits) and a fraction f (top 23 of the lower 32 bits);
// the tap reads line slots i and i + 1 with i = (w - (whole + base) - extra) & mask, extra being
// the tap's fixed extra sample of delay (1 for the right tap, 0 for the left), and weighs them
// by 1 - f. Integer work only, so it runs four frames at a time ahead of the frame loop.
constexpr int kPlanFrames = 64;  // frames planned at a time

struct TapPlan {
    uint32_t index[kPlanFrames];  // i
    uint32_t next[kPlanFrames];   // (i + 1) & mask, for the groups of four where wraps is set
    float weight[kPlanFrames];    // 1 - f
    // Some frame among the whole groups of four reads the line's last slot, its i + 1 being
    // slot 0: then those groups gather their slots one at a time, else as adjacent pairs.
    bool wraps;
};

// Plans count frames from write position w. Returns whether some frame among the first whole
// groups of four reads a slot 1 to 4 frames back (slot i or i + 1 written by an earlier frame of
// its own group), which only the shortest delays do: then the groups cannot run in lanes. A
// slot lies (base + extra + whole) & mask back, whole < depth (or 0): with base + extra >= 5
// and base + extra + depth <= mask no frame can, and the lanes skip the test.
inline bool planTap(TapPlan& plan, int count, uint32_t u, uint32_t step, uint32_t depth, uint32_t w,
                    uint32_t base, uint32_t extra, uint32_t mask) {
    using simd::U32x4;
    const uint64_t back = uint64_t{base} + extra;
    const bool mayBeNear = back < 5 || back + depth > mask;
    const simd::F32x4 scale = simd::F32x4::set1(kFractionScale), one = simd::F32x4::set1(1.0f);
    U32x4 phase = U32x4::ramp(u, step);
    const U32x4 phaseStep = U32x4::set1(4 * step);
    // The position of frame j is based at w + j.
    U32x4 start = U32x4::ramp(w - base - extra, 1), writing = U32x4::ramp(w, 1);
    const U32x4 four = U32x4::set1(4), lineMask = U32x4::set1(mask), unit = U32x4::set1(1);
    U32x4 near = U32x4::set1(0);
    // All bits set in the lanes where every frame so far read below the last slot.
    U32x4 inside = U32x4::set1(~0u);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const U32x4 tri = (phase + phase) ^ topBitMask(phase);
        U32x4 whole, fraction;
        simd::multiplyWide(tri, depth, whole, fraction);
        const simd::F32x4 f = toFloatSigned(fraction >> 9) * scale;
        (one - f).store(plan.weight + j);
        const U32x4 index = (start - whole) & lineMask;
        simd::storeIntegers(index, plan.index + j);
        // index - mask is negative below the last slot (mask < 2^31).
        inside = inside & topBitMask(index - lineMask);
        // How far back slot i lies from the frame's own write slot: 1 to 4 means slot i or
        // slot i + 1 was written 1 to 3 frames before.
        if (mayBeNear) near = near | ((((writing - index) & lineMask) - unit) < four);
        phase = phase + phaseStep;
        start = start + four;
        writing = writing + four;
    }
    const int grouped = j;
    const bool hazard = _mm_movemask_epi8(near.v) != 0;
    plan.wraps = _mm_movemask_epi8(inside.v) != 0xffff;
    if (plan.wraps)
        for (int k = 0; k < grouped; ++k) plan.next[k] = (plan.index[k] + 1) & mask;
    for (; j < count; ++j) {
        const uint32_t v = u + static_cast<uint32_t>(j) * step;
        uint32_t tri = v << 1;
        if (v & 0x80000000u) tri = ~tri;
        const uint64_t product = static_cast<uint64_t>(tri) * depth;
        const uint32_t whole = static_cast<uint32_t>(product >> 32);
        const float f = static_cast<float>(static_cast<uint32_t>(product) >> 9) * kFractionScale;
        plan.weight[j] = 1.0f - f;
        plan.index[j] = (w + static_cast<uint32_t>(j) - (whole + base) - extra) & mask;
    }
    return hazard;
}

inline float readTap(const float* line, const TapPlan& plan, int j, uint32_t mask) {
    const float s0 = line[plan.index[j]];
    const float s1 = line[(plan.index[j] + 1) & mask];
    return s0 + plan.weight[j] * (s1 - s0);
}

inline simd::F32x4 readTaps(const float* line, const TapPlan& plan, int j) {
    simd::F32x4 s0, s1;
    if (plan.wraps) {
        s0 = simd::gatherIndexed(line, plan.index + j);
        s1 = simd::gatherIndexed(line, plan.next + j);
    } else {
        simd::gatherAdjacent(line, plan.index + j, s0, s1);
    }
    return s0 + simd::F32x4::load(plan.weight + j) * (s1 - s0);
}

// Four frames' line values into slots w .. w + 3 (wrapping at the mask).
inline void writeLine(float* line, uint32_t w, uint32_t mask, simd::F32x4 x) {
    if (w + 3 <= mask) {
        x.store(line + w);
        return;
    }
    float values[4];
    x.store(values);
    for (uint32_t k = 0; k < 4; ++k) line[(w + k) & mask] = values[k];
}

// The per-frame core shared by both forms: io.frame(i, xl, xr) supplies frame i and
// io.put(i, outL, outR) takes its result; io.frames and io.puts do the same for frames i .. i + 3
// in lanes. The right tap reads one sample further back than the left. Where no frame of a
// piece reads a slot an earlier frame of it writes, the frames are independent and run four
// at a time (reading before writing, as one frame at a time does); else one at a time.
template <typename Io>
inline void runCore(ModulatedDelay& unit, float dryGain, int frames, Io io) {
    using simd::F32x4;
    float* const left = unit.lineLeft;
    float* const right = unit.lineRight;
    const uint32_t m = unit.mask;
    const float fb = unit.feedback, wetGain = unit.wet;
    const F32x4 dryLanes = F32x4::set1(dryGain), wetLanes = F32x4::set1(wetGain),
                fbLanes = F32x4::set1(fb);
    const uint32_t step = unit.phaseStep;
    uint32_t w = unit.writePos, ph = unit.phase;
    for (int start = 0; start < frames; start += kPlanFrames) {
        const int count = frames - start < kPlanFrames ? frames - start : kPlanFrames;
        TapPlan planR, planL;
        const bool hazardR =
            planTap(planR, count, ph + unit.phaseOffset, step, unit.depth, w, unit.baseRight, 1, m);
        const bool hazardL = planTap(planL, count, ph, step, unit.depth, w, unit.baseLeft, 0, m);
        int j = 0;
        if (!hazardR && !hazardL) {
            for (; j + 4 <= count; j += 4) {
                F32x4 xl, xr;
                io.frames(start + j, xl, xr);
                const F32x4 tapR = readTaps(right, planR, j);
                const F32x4 outR = dryLanes * xr + wetLanes * tapR;
                writeLine(right, w, m, xr + fbLanes * tapR);
                const F32x4 tapL = readTaps(left, planL, j);
                const F32x4 outL = dryLanes * xl + wetLanes * tapL;
                writeLine(left, w, m, xl + fbLanes * tapL);
                io.puts(start + j, outL, outR);
                w = (w + 4) & m;
            }
        }
        for (; j < count; ++j) {
            const int i = start + j;
            float xl, xr;
            io.frame(i, xl, xr);
            const float tapR = readTap(right, planR, j, m);
            const float outR = dryGain * xr + wetGain * tapR;
            right[w] = xr + fb * tapR;
            const float tapL = readTap(left, planL, j, m);
            const float outL = dryGain * xl + wetGain * tapL;
            left[w] = xl + fb * tapL;
            io.put(i, outL, outR);
            w = (w + 1) & m;
        }
        ph += static_cast<uint32_t>(count) * step;
    }
    unit.writePos = w;
    unit.phase = ph;
}

// The channel form: in place on the interleaved buffer, 2^-18 added to the input.
struct ChannelIo {
    float* buffer;
    void frame(int i, float& xl, float& xr) const {
        xl = buffer[2 * i] + kDenormalOffset;
        xr = buffer[2 * i + 1] + kDenormalOffset;
    }
    void put(int i, float outL, float outR) const {
        buffer[2 * i] = outL;
        buffer[2 * i + 1] = outR;
    }
    void frames(int i, simd::F32x4& xl, simd::F32x4& xr) const {
        const simd::F32x4 a = simd::F32x4::load(buffer + 2 * i);
        const simd::F32x4 b = simd::F32x4::load(buffer + 2 * i + 4);
        const simd::F32x4 offset = simd::F32x4::set1(kDenormalOffset);
        xl = simd::evenLanes(a, b) + offset;
        xr = simd::oddLanes(a, b) + offset;
    }
    void puts(int i, simd::F32x4 outL, simd::F32x4 outR) const {
        interleaveLow(outL, outR).store(buffer + 2 * i);
        interleaveHigh(outL, outR).store(buffer + 2 * i + 4);
    }
};

// The send form: the mono bus in (both taps' input), the stereo result added to out.
struct SendIo {
    const float* in;
    float* out;
    void frame(int i, float& xl, float& xr) const { xl = xr = in[i] + kDenormalOffset; }
    void put(int i, float outL, float outR) const {
        out[2 * i] += outL;
        out[2 * i + 1] += outR;
    }
    void frames(int i, simd::F32x4& xl, simd::F32x4& xr) const {
        xl = xr = simd::F32x4::load(in + i) + simd::F32x4::set1(kDenormalOffset);
    }
    void puts(int i, simd::F32x4 outL, simd::F32x4 outR) const {
        (simd::F32x4::load(out + 2 * i) + interleaveLow(outL, outR)).store(out + 2 * i);
        (simd::F32x4::load(out + 2 * i + 4) + interleaveHigh(outL, outR)).store(out + 2 * i + 4);
    }
};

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
    if (wet == 0.0f) return;
    runCore(*this, dry, frames, ChannelIo{buffer});
}

void ModulatedDelay::renderSend(int frames, const float* in, float* out) {
    if (wet == 0.0f) return;
    const float kNoDry = 0.0f;  // the send form has no dry path; its output is added to out
    runCore(*this, kNoDry, frames, SendIo{in, out});
}

}  // namespace vantorelle
