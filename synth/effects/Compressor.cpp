#include "synth/effects/Compressor.h"

#include <cmath>

#include "synth/ClearRecord.h"
#include "synth/Numerics.h"
#include "synth/effects/DcBlockerKernel.h"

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

// Detected levels, in units of the threshold, one (left, right) pair per frame.
template <class Source>
void detect(Compressor& c, Source& frame, int frames, float* level) {
    const float gain = c.inputGain;
    switch (c.modeValue & 3) {
        case kPeakLinked: {
            float peak = c.peakLeft;
            for (int i = 0; i < frames; ++i) {
                float l, r;
                frame(i, l, r);
                const float m = std::fabs((l + r) * 0.5f);
                const float h = peak * kPeakDecay + kDenormalOffset;
                peak = m > h ? m : h;
                level[2 * i] = level[2 * i + 1] = peak * gain;
            }
            c.peakLeft = peak;
            break;
        }
        case kRmsLinked: {
            float sum = c.sumLeft;
            uint32_t pos = static_cast<uint32_t>(c.rmsPos);
            float* ring = c.rmsRing;
            for (int i = 0; i < frames; ++i) {
                float l, r;
                frame(i, l, r);
                sum = sum - ring[pos];
                const float m = (l + r) * 0.5f + kDenormalOffset;
                const float q = m * m;
                sum = sum + q;
                ring[pos] = q;
                level[2 * i] = level[2 * i + 1] = sqrtf(sum) * kRmsScale * gain;
                pos = (pos + 1) & kRmsMask;
            }
            c.sumLeft = sum;
            c.rmsPos = static_cast<int32_t>(pos);
            break;
        }
        case kPeakStereo: {
            float pl = c.peakLeft, pr = c.peakRight;
            for (int i = 0; i < frames; ++i) {
                float l, r;
                frame(i, l, r);
                const float xl = std::fabs(l);
                const float xr = std::fabs(r);
                const float hl = pl * kPeakDecay + kDenormalOffset;
                pl = xl > hl ? xl : hl;
                const float hr = pr * kPeakDecay + kDenormalOffset;
                pr = xr > hr ? xr : hr;
                level[2 * i] = pl * gain;
                level[2 * i + 1] = pr * gain;
            }
            c.peakLeft = pl;
            c.peakRight = pr;
            break;
        }
        default: {  // kRmsStereo
            float sl = c.sumLeft, sr = c.sumRight;
            uint32_t pos = static_cast<uint32_t>(c.rmsPos);
            float* ring = c.rmsRing;
            for (int i = 0; i < frames; ++i) {
                float xl, xr;
                frame(i, xl, xr);
                // Here the offset goes into the running sum once per frame.
                sl = (sl - ring[2 * pos]) + kDenormalOffset;
                const float ql = xl * xl;
                sl = sl + ql;
                ring[2 * pos] = ql;
                level[2 * i] = sqrtf(sl) * kRmsScale * gain;
                sr = (sr - ring[2 * pos + 1]) + kDenormalOffset;
                const float qr = xr * xr;
                sr = sr + qr;
                ring[2 * pos + 1] = qr;
                level[2 * i + 1] = sqrtf(sr) * kRmsScale * gain;
                pos = (pos + 1) & kRmsMask;
            }
            c.sumLeft = sl;
            c.sumRight = sr;
            c.rmsPos = static_cast<int32_t>(pos);
            break;
        }
    }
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
        detect(c, source, frames, scratch);
        // A running RMS sum can dip below zero after a loud passage; its square root must
        // never reach the gain states.
        bool invalid = false;
        for (int i = 0; i < 2 * frames; ++i) invalid |= std::isnan(scratch[i]);
        if (invalid)
            for (int i = 0; i < 2 * frames; ++i) scratch[i] = 0.0f;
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

}  // namespace vantorelle
