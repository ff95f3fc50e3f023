#include "synth/effects/Compressor.h"

#include <cmath>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/effects/DcBlockerKernel.h"
#include "synth/effects/MasterCut.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

constexpr int32_t kModeOffBit = 4;
constexpr int32_t kPeakLinked = 0;
constexpr int32_t kRmsLinked = 1;
constexpr int32_t kPeakStereo = 2;
constexpr int32_t kRmsStereo = 3;
constexpr float kFramesPerMs = 44.1f;               // look-ahead is not scaled for other rates
constexpr float kRmsScale = 0.011048543266952038f;  // 1 / sqrt(8192)
constexpr uint32_t kRmsMask = kRmsWindow - 1;

// The frames a pass reads: the block as it is, or the block through the input DC blocker (whose
// output the pass also stores back into the block, as DcBlocker::process in place would).
struct Plain {
    float* block;
    [[gnu::always_inline]] void operator()(int i, float& xl, float& xr) const {
        xl = block[2 * i];
        xr = block[2 * i + 1];
    }
    void finish() const {}
};

struct ThroughDc {
    float* block;
    DcBlocker& dc;
    float pole;
    float x1l = dc.lastInLeft, y1l = dc.lastOutLeft, x1r = dc.lastInRight, y1r = dc.lastOutRight;
    [[gnu::always_inline]] void operator()(int i, float& xl, float& xr) {
        const float inL = block[2 * i], inR = block[2 * i + 1];
        xl = dcBlockStep(inL, x1l, y1l, pole, kDenormalOffset);
        xr = dcBlockStep(inR, x1r, y1r, pole, kDenormalOffset);
        block[2 * i] = xl;
        block[2 * i + 1] = xr;
        x1l = inL;
        y1l = xl;
        x1r = inR;
        y1r = xr;
    }
    void finish() const {
        dc.lastInLeft = x1l;
        dc.lastOutLeft = y1l;
        dc.lastInRight = x1r;
        dc.lastOutRight = y1r;
    }
};

// The master's DC blocker and cut filters ahead of its compressor: per frame and side the steps
// of DcBlocker::process and MasterCut::process, the result stored back into the block.
struct ThroughDcAndCut {
    float* block;
    DcBlocker& dc;
    MasterCut& cut;
    float pole;
    float x1l = dc.lastInLeft, y1l = dc.lastOutLeft, x1r = dc.lastInRight, y1r = dc.lastOutRight;
    float low = cut.lowCoeff, high = cut.highCoeff;
    float lol = cut.lowLeft, lor = cut.lowRight, hil = cut.highLeft, hir = cut.highRight;
    [[gnu::always_inline]] void operator()(int i, float& xl, float& xr) {
        const float inL = block[2 * i], inR = block[2 * i + 1];
        const float yl = dcBlockStep(inL, x1l, y1l, pole, kDenormalOffset);
        const float yr = dcBlockStep(inR, x1r, y1r, pole, kDenormalOffset);
        x1l = inL;
        y1l = yl;
        x1r = inR;
        y1r = yr;
        const float hl = yl - lol;
        lol = lol + hl * low;
        const float hr = yr - lor;
        lor = lor + hr * low;
        if (high == 1.0f) {
            xl = hl;
            xr = hr;
        } else {
            hil = hil + (hl - hil) * high;
            hir = hir + (hr - hir) * high;
            xl = hil;
            xr = hir;
        }
        block[2 * i] = xl;
        block[2 * i + 1] = xr;
    }
    void finish() const {
        dc.lastInLeft = x1l;
        dc.lastOutLeft = y1l;
        dc.lastInRight = x1r;
        dc.lastOutRight = y1r;
        cut.lowLeft = lol;
        cut.lowRight = lor;
        cut.highLeft = hil;
        cut.highRight = hir;
    }
};

// The RMS detectors' running sums, one (left, right) pair per frame (linked: the one sum in
// both); levels turns them into levels.
template <class Source>
void detectRms(Compressor& c, Source& frame, int frames, float* level) {
    uint32_t pos = static_cast<uint32_t>(c.rmsPos);
    float* ring = c.rmsRing;
    if ((c.modeValue & 3) == kRmsLinked) {
        float sum = c.sumLeft;
        for (int i = 0; i < frames; ++i) {
            float l, r;
            frame(i, l, r);
            sum = sum - ring[pos];
            const float m = (l + r) * 0.5f + kDenormalOffset;
            const float q = m * m;
            sum = sum + q;
            ring[pos] = q;
            level[2 * i] = level[2 * i + 1] = sum;
            pos = (pos + 1) & kRmsMask;
        }
        c.sumLeft = sum;
    } else {
        float sl = c.sumLeft, sr = c.sumRight;
        for (int i = 0; i < frames; ++i) {
            float xl, xr;
            frame(i, xl, xr);
            // Here the offset goes into the running sum once per frame.
            sl = (sl - ring[2 * pos]) + kDenormalOffset;
            const float ql = xl * xl;
            sl = sl + ql;
            ring[2 * pos] = ql;
            level[2 * i] = sl;
            sr = (sr - ring[2 * pos + 1]) + kDenormalOffset;
            const float qr = xr * xr;
            sr = sr + qr;
            ring[2 * pos + 1] = qr;
            level[2 * i + 1] = sr;
            pos = (pos + 1) & kRmsMask;
        }
        c.sumLeft = sl;
        c.sumRight = sr;
    }
    c.rmsPos = static_cast<int32_t>(pos);
}

// Running sums to levels in units of the threshold, sqrt(S) * r * input gain, four at a time
// (the square root is correctly rounded in both forms). A sum that dipped below zero gives NaN;
// then every level of the block becomes 0, so that the gain states never take a NaN.
void levels(float* level, int count, float gain) {
    const simd::F32x4 r = simd::F32x4::set1(kRmsScale), g = simd::F32x4::set1(gain);
    __m128 nan = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const simd::F32x4 v = simd::F32x4{_mm_sqrt_ps(_mm_loadu_ps(level + i))} * r * g;
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(v.v, v.v));
        v.store(level + i);
    }
    bool invalid = _mm_movemask_ps(nan) != 0;
    for (; i < count; ++i) {
        level[i] = sqrtf(level[i]) * kRmsScale * gain;
        invalid |= std::isnan(level[i]);
    }
    if (invalid)
        for (int k = 0; k < count; ++k) level[k] = 0.0f;
}

// The look-ahead line and gain smoothing of both sides. Each side touches only its own column,
// samples, levels and gain state, and both advance the position alike, so one loop over both
// gives what a pass over the left side and then one over the right gives, with the two gain
// recursions overlapped.
void applyGain(Compressor& c, float* samples, const float* level, int frames) {
    const float in = c.inputGain, out = c.outputGain, k = c.ratio, att = c.attack, rel = c.release;
    const int32_t length = c.lookahead;
    float* const line = c.lookaheadLine;
    int32_t pos = c.lookaheadPos;
    float gl = c.gainLeft, gr = c.gainRight;
    for (int i = 0; i < frames; ++i) {
        const float xl = samples[2 * i], xr = samples[2 * i + 1];
        const float delayedL = line[2 * pos], delayedR = line[2 * pos + 1];
        line[2 * pos] = xl * in;
        line[2 * pos + 1] = xr * in;
        const float ol = delayedL * out, orr = delayedR * out;
        pos = pos + 1;
        if (pos > length) pos = 0;
        const float lvlL = level[2 * i], lvlR = level[2 * i + 1];
        const float targetL = lvlL < 1.0f ? 1.0f : 1.0f / (1.0f + (lvlL - 1.0f) * k);
        const float targetR = lvlR < 1.0f ? 1.0f : 1.0f / (1.0f + (lvlR - 1.0f) * k);
        gl = gl + (targetL - gl) * (targetL < gl ? att : rel);
        gr = gr + (targetR - gr) * (targetR < gr ? att : rel);
        samples[2 * i] = ol * gl;
        samples[2 * i + 1] = orr * gr;
    }
    c.gainLeft = gl;
    c.gainRight = gr;
    c.lookaheadPos = pos;
}

// Peak detection and the gain stage in one pass. A peak level is never NaN (the hold only takes
// a value that compares greater, and the input gain is finite), so the block's levels need no
// check before the gain stage, and each frame's level can go to the gain at once: the two
// recursions then overlap instead of running one after the other. Per frame and side the
// operations are those of detect and applyGain.
template <bool kStereo, class Source>
void renderPeak(Compressor& c, float* samples, int frames, Source& frame) {
    const float in = c.inputGain, out = c.outputGain, k = c.ratio, att = c.attack, rel = c.release;
    const int32_t length = c.lookahead;
    float* const line = c.lookaheadLine;
    int32_t pos = c.lookaheadPos;
    float gl = c.gainLeft, gr = c.gainRight;
    float pl = c.peakLeft, pr = c.peakRight;
    for (int i = 0; i < frames; ++i) {
        float xl, xr;
        frame(i, xl, xr);
        float lvlL, lvlR;
        if constexpr (kStereo) {
            const float al = std::fabs(xl), ar = std::fabs(xr);
            const float hl = pl * kPeakDecay + kDenormalOffset;
            pl = al > hl ? al : hl;
            const float hr = pr * kPeakDecay + kDenormalOffset;
            pr = ar > hr ? ar : hr;
            lvlL = pl * in;
            lvlR = pr * in;
        } else {
            const float m = std::fabs((xl + xr) * 0.5f);
            const float h = pl * kPeakDecay + kDenormalOffset;
            pl = m > h ? m : h;
            lvlL = lvlR = pl * in;
        }
        const float delayedL = line[2 * pos], delayedR = line[2 * pos + 1];
        line[2 * pos] = xl * in;
        line[2 * pos + 1] = xr * in;
        const float ol = delayedL * out, orr = delayedR * out;
        pos = pos + 1;
        if (pos > length) pos = 0;
        const float targetL = lvlL < 1.0f ? 1.0f : 1.0f / (1.0f + (lvlL - 1.0f) * k);
        const float targetR = lvlR < 1.0f ? 1.0f : 1.0f / (1.0f + (lvlR - 1.0f) * k);
        gl = gl + (targetL - gl) * (targetL < gl ? att : rel);
        gr = gr + (targetR - gr) * (targetR < gr ? att : rel);
        samples[2 * i] = ol * gl;
        samples[2 * i + 1] = orr * gr;
    }
    c.gainLeft = gl;
    c.gainRight = gr;
    c.peakLeft = pl;
    if constexpr (kStereo) c.peakRight = pr;
    c.lookaheadPos = pos;
}

template <class Source>
void run(Compressor& c, float* block, int frames, float* scratch, Source& source) {
    if ((c.modeValue & 3) == kPeakLinked) {
        renderPeak<false>(c, block, frames, source);
    } else if ((c.modeValue & 3) == kPeakStereo) {
        renderPeak<true>(c, block, frames, source);
    } else {
        // A running RMS sum can dip below zero after a loud passage; its square root must
        // never reach the gain states.
        detectRms(c, source, frames, scratch);
        levels(scratch, 2 * frames, c.inputGain);
        applyGain(c, block, scratch, frames);
    }
    source.finish();
}

}  // namespace

void Compressor::init() {
    clearRecord(*this);
    modeValue = 2;
}

void Compressor::setup(CompressorParams p) {
    modeValue = ((toInt32(p.mode()) - 1) & 5) + 2 * toInt32(p.stereo());
    if (modeValue != previousMode) {
        previousMode = modeValue;
        peakLeft = peakRight = 0.0f;
        sumLeft = sumRight = 0.0f;
        for (float& q : rmsRing) q = 0.0f;
        gainLeft = gainRight = 1.0f;
    }
    lookahead = toInt32(p.lookahead() * kFramesPerMs);
    const float f = thresholdCurve(10.0f * (p.threshold() * (1.0f / 128.0f) - 1.0f));
    const float threshold = 8.0f * f;
    inputGain = 1.0f / threshold;
    const float base = toInt32(p.autoGain()) != 0 ? 1.0f : threshold;
    outputGain = base * outputCurve((p.outGain() - 64.0f) * (1.0f / 16.0f));
    ratio = p.ratio() * (1.0f / 128.0f);
    attack = attackCurve(p.attack() * (1.0f / 128.0f) * -12.0f);
    release = releaseCurve(p.release() * (1.0f / 128.0f) * -16.0f);
}

void Compressor::render(float* block, int frames, float* scratch) {
    if (modeValue & kModeOffBit) return;
    Plain source{block};
    run(*this, block, frames, scratch, source);
}

void Compressor::renderAfter(DcBlocker& dc, const RateConstants& rates, float* block, int frames,
                             float* scratch) {
    if (modeValue & kModeOffBit) return dc.process(block, block, frames, rates);
    ThroughDc source{block, dc, rates.dcCoeff};
    run(*this, block, frames, scratch, source);
}

void Compressor::renderAfter(DcBlocker& dc, MasterCut& cut, const RateConstants& rates,
                             float* block, int frames, float* scratch) {
    ThroughDcAndCut source{block, dc, cut, rates.dcCoeff};
    if (modeValue & kModeOffBit) {
        float x, y;
        for (int i = 0; i < frames; ++i) source(i, x, y);
        return source.finish();
    }
    run(*this, block, frames, scratch, source);
}

}  // namespace vantorelle
