#include "synth/effects/Compressor.h"

#include <cmath>

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/effects/MasterCut.h"
#include "synth/simd/Lanes.h"
#include "synth/units/DcBlockerKernel.h"
#include "synth/units/MeterLaw.h"

namespace vantorelle {

namespace {

constexpr float kFramesPerMs = 44.1f;               // look-ahead is not scaled for other rates
constexpr float kRmsScale = 0.011048543266952038f;  // 1 / sqrt(8192)
constexpr uint32_t kRmsMask = kRmsWindow - 1;

using simd::F32x4;

// The frames a pass reads, each as a (left, right) lane pair: the block as it is, or the block
// through the input DC blocker (and the master's cut filters), whose output the pass also
// stores back into the block as those units in place would. Per lane the units' operations.
struct Plain {
    float* block;
    [[gnu::always_inline]] F32x4 operator()(int i) const { return simd::loadPair(block + 2 * i); }
    void finish() const {}
};

struct ThroughDc {
    float* block;
    DcBlocker& dc;
    F32x4 pole;
    F32x4 x1 = F32x4{_mm_setr_ps(dc.lastInLeft, dc.lastInRight, 0.0f, 0.0f)};
    F32x4 y1 = F32x4{_mm_setr_ps(dc.lastOutLeft, dc.lastOutRight, 0.0f, 0.0f)};
    [[gnu::always_inline]] F32x4 operator()(int i) {
        const F32x4 x = simd::loadPair(block + 2 * i);
        const F32x4 y = dcBlockStep(x, x1, y1, pole, F32x4::set1(kDenormalOffset));
        simd::storePair(y, block + 2 * i);
        x1 = x;
        y1 = y;
        return y;
    }
    void finish() const {
        dc.lastInLeft = simd::lane0(x1);
        dc.lastInRight = simd::lane1(x1);
        dc.lastOutLeft = simd::lane0(y1);
        dc.lastOutRight = simd::lane1(y1);
    }
};

// Whether the cut's high coefficient is 1 (MasterCut): kHighBypassed 1 or 0 where that is
// decided once per block, so that the frame loop carries no test of it; -1 where each frame
// tests it. WebAssembly decides it per block (V8 kept the test's flag on the stack; the whole
// song rendered 1.3 % faster in node for 7 KB of module); natively the test is a predicted
// branch, and one copy of the master tail keeps the Windows player within its size.
#if defined(__wasm__)
constexpr bool kHighBypassPerBlock = true;
#else
constexpr bool kHighBypassPerBlock = false;
#endif

template <int kHighBypassed>
struct ThroughDcAndCut {
    ThroughDc dc;
    MasterCut& cut;
    bool bypassHigh = kHighBypassed < 0 ? cut.highCoeff == 1.0f : kHighBypassed == 1;
    F32x4 low = F32x4::set1(cut.lowCoeff), high = F32x4::set1(cut.highCoeff);
    F32x4 lo = F32x4{_mm_setr_ps(cut.lowLeft, cut.lowRight, 0.0f, 0.0f)};
    F32x4 hi = F32x4{_mm_setr_ps(cut.highLeft, cut.highRight, 0.0f, 0.0f)};
    [[gnu::always_inline]] F32x4 operator()(int i) {
        const F32x4 out = masterCutStep(dc(i), lo, hi, low, high, bypassHigh);
        simd::storePair(out, dc.block + 2 * i);
        return out;
    }
    void finish() const {
        dc.finish();
        cut.lowLeft = simd::lane0(lo);
        cut.lowRight = simd::lane1(lo);
        cut.highLeft = simd::lane0(hi);
        cut.highRight = simd::lane1(hi);
    }
};

// What a pass does with each frame it leaves in the block: nothing, or the master meter's
// step (synth/units/MeterLaw.h), both sides in lanes 0 and 1.
struct NoMeter {
    [[gnu::always_inline]] void operator()(F32x4) {}
    void finish(int) const {}
};

template <int32_t kMode>
struct Meter {
    float* meter;
    F32x4 m = kMode == 0 ? F32x4{_mm_setr_ps(meter[0], meter[1], 0.0f, 0.0f)} : F32x4::set1(0.0f);
    [[gnu::always_inline]] void operator()(F32x4 y) {
        m = kMode == 0 ? meterlaw::peak(m, y) : meterlaw::power(m, y);
    }
    void finish(int frames) const {
        const F32x4 v = kMode == 0 ? m : m / F32x4::set1(static_cast<float>(frames));
        meter[0] = simd::lane0(v);
        meter[1] = simd::lane1(v);
    }
};

// The look-ahead line and the gain smoothing of one frame, both sides in lanes 0 and 1: the
// line delays by lookahead + 1 frames, the target follows the soft ratio law, the gain moves
// towards it by the attack coefficient when it falls, else by the release coefficient.
struct GainStage {
    const F32x4 in, out, ratio, attack, release;
    float* const line;
    const int32_t length;
    int32_t pos;
    F32x4 gain;

    explicit GainStage(const Compressor& c)
        : in(F32x4::set1(c.inputGain)),
          out(F32x4::set1(c.outputGain)),
          ratio(F32x4::set1(c.ratio)),
          attack(F32x4::set1(c.attack)),
          release(F32x4::set1(c.release)),
          line(const_cast<float*>(c.lookaheadLine)),
          length(c.lookahead),
          pos(c.lookaheadPos),
          gain(F32x4{_mm_setr_ps(c.gainLeft, c.gainRight, 0.0f, 0.0f)}) {}

    [[gnu::always_inline]] F32x4 step(F32x4 x, F32x4 level) {
        const F32x4 delayed = simd::loadPair(line + 2 * pos);
        simd::storePair(x * in, line + 2 * pos);
        const F32x4 o = delayed * out;
        pos = compressorlaw::nextLookahead(pos, length);
        gain = compressorlaw::smoothGain(gain, level, ratio, attack, release);
        return o * gain;
    }
    void finish(Compressor& c) const {
        c.gainLeft = simd::lane0(gain);
        c.gainRight = simd::lane1(gain);
        c.lookaheadPos = pos;
    }
};

// The RMS detectors' running sums, one (left, right) pair per frame (linked: the one sum in
// both); levels turns them into levels.
template <class Source>
void detectRms(Compressor& c, Source& frame, int frames, float* level) {
    uint32_t pos = static_cast<uint32_t>(c.rmsPos);
    float* ring = c.rmsRing;
    if (!c.perSide()) {
        float sum = c.sumLeft;
        for (int i = 0; i < frames; ++i) {
            const F32x4 x = frame(i);
            const float l = simd::lane0(x), r = simd::lane1(x);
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
            const F32x4 x = frame(i);
            const float xl = simd::lane0(x), xr = simd::lane1(x);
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

template <class Tap = NoMeter>
void applyGain(Compressor& c, float* samples, const float* level, int frames, Tap&& tap = {}) {
    GainStage g(c);
    for (int i = 0; i < frames; ++i) {
        const F32x4 x = simd::loadPair(samples + 2 * i);
        const F32x4 y = g.step(x, simd::loadPair(level + 2 * i));
        simd::storePair(y, samples + 2 * i);
        tap(y);
    }
    g.finish(c);
}

// Peak detection and the gain stage in one pass. A peak level is never NaN (the hold only takes
// a value that compares greater, and the input gain is finite), so the block's levels need no
// check before the gain stage, and each frame's level can go to the gain at once: the two
// recursions then overlap instead of running one after the other. Linked, both lanes hold the
// one peak of (L + R) * 0.5.
template <bool kStereo, class Source, class Tap>
void renderPeak(Compressor& c, float* samples, int frames, Source& frame, Tap& tap) {
    GainStage g(c);
    const F32x4 in = F32x4::set1(c.inputGain);
    F32x4 peak{_mm_setr_ps(c.peakLeft, kStereo ? c.peakRight : c.peakLeft, 0.0f, 0.0f)};
    for (int i = 0; i < frames; ++i) {
        const F32x4 x = frame(i);
        const F32x4 m = kStereo ? absolute(x) : compressorlaw::linkedMagnitude(x);
        peak = compressorlaw::peakHold(m, peak);
        const F32x4 y = g.step(x, peak * in);
        simd::storePair(y, samples + 2 * i);
        tap(y);
    }
    g.finish(c);
    c.peakLeft = simd::lane0(peak);
    if constexpr (kStereo) c.peakRight = simd::lane1(peak);
}

template <class Source, class Tap = NoMeter>
void run(Compressor& c, float* block, int frames, float* scratch, Source& source, Tap tap = {}) {
    if (!c.detectsRms()) {
        if (c.perSide())
            renderPeak<true>(c, block, frames, source, tap);
        else
            renderPeak<false>(c, block, frames, source, tap);
    } else {
        // A running RMS sum can dip below zero after a loud passage; its square root must
        // never reach the gain states.
        detectRms(c, source, frames, scratch);
        levels(scratch, 2 * frames, c.inputGain);
        applyGain(c, block, scratch, frames, tap);
    }
    source.finish();
    tap.finish(frames);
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
    if (off()) return;
    Plain source{block};
    run(*this, block, frames, scratch, source);
}

void Compressor::renderAfter(DcBlocker& dc, const RateConstants& rates, float* block, int frames,
                             float* scratch) {
    if (off()) return dc.process(block, block, frames, rates);
    ThroughDc source{block, dc, F32x4::set1(rates.dcCoeff)};
    run(*this, block, frames, scratch, source);
}

namespace {

template <int kHighBypassed, class Tap>
void masterTail(Compressor& c, DcBlocker& dc, MasterCut& cut, const RateConstants& rates,
                float* block, int frames, float* scratch, Tap tap) {
    ThroughDcAndCut<kHighBypassed> source{{block, dc, F32x4::set1(rates.dcCoeff)}, cut};
    if (c.off()) {
        for (int i = 0; i < frames; ++i) tap(source(i));
        source.finish();
        tap.finish(frames);
        return;
    }
    run(c, block, frames, scratch, source, tap);
}

}  // namespace

void Compressor::renderAfter(DcBlocker& dc, MasterCut& cut, const RateConstants& rates,
                             float* block, int frames, float* scratch, int32_t meterMode,
                             float* meter) {
    if constexpr (!kHighBypassPerBlock) {
        if (meterMode == 0)
            masterTail<-1>(*this, dc, cut, rates, block, frames, scratch, Meter<0>{meter});
        else
            masterTail<-1>(*this, dc, cut, rates, block, frames, scratch, Meter<1>{meter});
        return;
    }
    const bool bypassHigh = cut.highCoeff == 1.0f;
    if (meterMode == 0 && bypassHigh)
        masterTail<1>(*this, dc, cut, rates, block, frames, scratch, Meter<0>{meter});
    else if (meterMode == 0)
        masterTail<0>(*this, dc, cut, rates, block, frames, scratch, Meter<0>{meter});
    else if (bypassHigh)
        masterTail<1>(*this, dc, cut, rates, block, frames, scratch, Meter<1>{meter});
    else
        masterTail<0>(*this, dc, cut, rates, block, frames, scratch, Meter<1>{meter});
}

}  // namespace vantorelle
