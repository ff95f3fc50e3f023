#include "speech/FormantBank.h"

#include <cmath>

#include "synth/core/BitCast.h"
#include "synth/core/ExactMath.h"
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

namespace {

constexpr float kDcCoeff = 0.012f;  // DC blockers at the output, per sample

// The resonator map: where each resonator takes its settings from. -1: a fixed value.
struct ResonatorSource {
    int freq, bw, level;
    float fixedFreq, fixedBw;  // Hz
};
constexpr ResonatorSource kResonatorMap[kSpeechResonators] = {
    {kFreqNasal, -1, kLevelNasal, 0.0f, 100.0f},  // 0 nasal, low branch
    {kFreq1, kBw1, kLevel1, 0.0f, 0.0f},          // 1 formant 1, low branch
    {kFreq2, kBw2, kLevel2, 0.0f, 0.0f},          // 2 formant 2, high branch from here on
    {kFreq3, kBw3, kLevel3, 0.0f, 0.0f},          // 3 formant 3
    {-1, -1, kLevel4, 3200.0f, 200.0f},           // 4 fixed
    {-1, -1, kLevel56, 4000.0f, 500.0f},          // 5 fixed
    {-1, -1, kLevel56, 6000.0f, 800.0f},          // 6 fixed
};
// The order matches the frame slots: computeFrame stores entry g at kSpeechVoiceGain + g, and
// render reads them by slot name.
constexpr int kBranchGainParams[4] = {kVoiceLevel, kNoiseLevelLow, kNoiseLevelHigh, kBypassLevel};

constexpr float kOutputFreq = 12000.0f;  // Hz
constexpr float kOutputBw = 4000.0f;     // Hz
constexpr float kOutputGain = 2.0f;

// Level steps to linear gain: 70 is unity, 6 steps per doubling.
inline float levelGain(float level) {
    // Level 76 gives 2 and 64 gives 0.5; level 0 still gives about 0.0003, so a low level is quiet
    // but not zero.
    return exp2Exact((level - 70.0f) / 6.0f);
}

// Two-pole resonator with unity gain at 0 Hz before the gain g.
inline void resonatorCoefficients(float* abc, float freqScale, float bwScale, float freq, float bw,
                                  float gain) {
    // bwScale is negative, so a positive bandwidth gives a pole radius below 1 and a decaying
    // filter; a wider band shrinks it.
    const float r = exact::exp(bw * bwScale);
    const float cosine = exact::cos(freq * freqScale);
    const float b = 2.0f * r * cosine;
    const float c = -(r * r);
    // The gain at 0 Hz is a / (1 - b - c), so this choice of a cancels the denominator.
    abc[0] = (1.0f - b - c) * gain;
    abc[1] = b;
    abc[2] = c;
}

inline float resonate(const float* abc, FormantBank::Resonator& state, float x) {
    const float y = abc[2] * state.y2 + abc[1] * state.y1 + abc[0] * x;
    state.y2 = state.y1;
    state.y1 = y;
    return y;
}

}  // namespace

void FormantBank::setRate(int32_t rate) {
    const float pi = 4.0f * exact::atan(1.0f);
    const float r = static_cast<float>(static_cast<uint32_t>(rate));
    freqScale = 2.0f * pi / r;
    bwScale = -pi / r;
}

void FormantBank::clearStates() {
    for (Resonator& r : resonators) r = {0.0f, 0.0f};
    outputResonator = {0.0f, 0.0f};
    lastLowSample = 0.0f;
    noiseSeed = 0;
    noiseState = 0.0f;
    dcState1 = dcState2 = 0.0f;
    resonatorCoefficients(outputCoeffs, freqScale, bwScale, kOutputFreq, kOutputBw, kOutputGain);
}

void FormantBank::init(const ElementTable& elements) {
    clearStates();
    // The start-up frames are computed before the scale is set (resonators at 0 Hz); they are
    // silent either way, and the first element's glide starts from them.
    formantScale = 0.0f;
    silence(elements);
    formantScale = 1.0f;
}

void FormantBank::silence(const ElementTable& elements) {
    // Both ends are the same element, so the position has no effect, and two equal frames make
    // render's steps zero until the next aim.
    const SpeechTarget pause = {kPauseElement, kPauseElement, 0.0f};
    computeFrame(currentFrame, elements, pause);
    computeFrame(targetFrame, elements, pause);
}

void FormantBank::setFormantScale(int32_t value) {
    formantScale = exp2Exact(static_cast<float>(value - 64) * (1.0f / 128.0f));
}

void FormantBank::aim(const ElementTable& elements, const SpeechTarget& target) {
    computeFrame(targetFrame, elements, target);
}

void FormantBank::computeFrame(float* frame, const ElementTable& elements,
                               const SpeechTarget& t) const {
    const float* e = elements[t.element];
    const float* o = elements[t.from];
    // Position 0 is the element itself, 1 the one glided from: values 500 and 300 at 0.25 give
    // 450.
    auto value = [&](int p) { return e[p] + (o[p] - e[p]) * t.position; };
    for (int k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& m = kResonatorMap[k];
        const float gain = levelGain(value(m.level));
        const float bw = m.bw >= 0 ? value(m.bw) : m.fixedBw;
        // The scale applies to the fixed frequencies too, so all seven resonators shift together;
        // bandwidths stay.
        const float freq = (m.freq >= 0 ? value(m.freq) : m.fixedFreq) * formantScale;
        resonatorCoefficients(&frame[3 * k], freqScale, bwScale, freq, bw, gain);
    }
    for (int g = 0; g < 4; ++g)
        frame[kSpeechVoiceGain + g] = levelGain(value(kBranchGainParams[g]));
}

namespace {

// The seven resonators run side by side in two lane sets, resonators 0 to 3 (the low set) and
// 4 to 6 beside a spare lane (the high set; the spare's coefficients are zero and its output
// unused), with their coefficients by kind (a, b, c) across the lanes: every lane does the
// one-resonator steps, and only the sum that follows, the noise and the output stages stay one
// value at a time.
constexpr int kLanes = 2 * simd::F32x4::kLanes;

struct LaneSet {  // one set's coefficients, or their steps
    simd::F32x4 a, b, c;
};

// One frame's step of the glide, an add per value.
[[gnu::always_inline]] inline void glideStep(LaneSet& s, const LaneSet& step) {
    s.a = s.a + step.a;
    s.b = s.b + step.b;
    s.c = s.c + step.c;
}

// The set's resonator step: y = c * y2 + b * y1 + a * x per lane.
[[gnu::always_inline]] inline simd::F32x4 resonateLanes(const LaneSet& s, simd::F32x4& y1,
                                                        simd::F32x4& y2, simd::F32x4 x) {
    const simd::F32x4 y = s.c * y2 + s.b * y1 + s.a * x;
    y2 = y1;
    y1 = y;
    return y;
}

// The glide runs ahead of the filters, a piece of the block at a time: each frame's
// coefficients and branch gains, one step after the frame before. The filters then read them
// from here, which leaves the registers to their recursions.
constexpr int kGlideFrames = 32;
struct GlideFrame {
    LaneSet low, high;
    alignas(16) float gain[4];  // voice, low noise, high noise, bypass
};

}  // namespace

void FormantBank::render(float* buffer, int frames) {
    if (frames <= 0) return;
    using simd::F32x4;
    const float invFrames = 1.0f / static_cast<float>(frames);
    // Triples by kind across the lanes, and the block's steps.
    alignas(16) float now[3][kLanes] = {}, steps[3][kLanes] = {}, past[2][kLanes] = {};
    for (int k = 0; k < kSpeechResonators; ++k) {
        for (int t = 0; t < 3; ++t) {
            now[t][k] = currentFrame[3 * k + t];
            steps[t][k] = (targetFrame[3 * k + t] - currentFrame[3 * k + t]) * invFrames;
        }
        past[0][k] = resonators[k].y1;
        past[1][k] = resonators[k].y2;
    }
    alignas(16) float gains[4], gainSteps[4];
    for (int g = 0; g < 4; ++g) {
        gains[g] = currentFrame[kSpeechVoiceGain + g];
        gainSteps[g] = (targetFrame[kSpeechVoiceGain + g] - gains[g]) * invFrames;
    }
    auto setAt = [](float(&v)[3][kLanes], int at) {
        return LaneSet{F32x4::load(v[0] + at), F32x4::load(v[1] + at), F32x4::load(v[2] + at)};
    };
    constexpr int kHigh = F32x4::kLanes;
    LaneSet low = setAt(now, 0), high = setAt(now, kHigh);
    const LaneSet lowStep = setAt(steps, 0), highStep = setAt(steps, kHigh);
    F32x4 y1Low = F32x4::load(past[0]), y2Low = F32x4::load(past[1]);
    F32x4 y1High = F32x4::load(past[0] + kHigh), y2High = F32x4::load(past[1] + kHigh);
    F32x4 gain = F32x4::load(gains);
    const F32x4 gainStep = F32x4::load(gainSteps);
    // Resonators 0 and 1 hear the low branch, the others the high branch.
    constexpr bool kHearsLow[F32x4::kLanes] = {true, true, false, false};
    const F32x4 hearsLow = F32x4::mask(kHearsLow);
    Resonator out = outputResonator;
    const float outCoeffs[3] = {outputCoeffs[0], outputCoeffs[1], outputCoeffs[2]};
    float lastLow = lastLowSample;
    uint32_t seed = noiseSeed;
    float noise = noiseState;
    float dc1 = dcState1, dc2 = dcState2;

    auto draw = [&]() {
        constexpr uint32_t kMultiplier = 196314165u;
        constexpr uint32_t kIncrement = 907633515u;
        constexpr uint32_t kExponentTwo = 0x40000000u;  // float in [2, 4)
        seed = seed * kMultiplier + kIncrement;
        const float white = bitCast<float>((seed >> 9) | kExponentTwo) - 3.0f;
        noise = white + 0.75f * noise;
        return 0.25f * noise;
    };

    GlideFrame glide[kGlideFrames];
    float sum[kGlideFrames];
    for (int start = 0; start < frames; start += kGlideFrames) {
        const int count = frames - start < kGlideFrames ? frames - start : kGlideFrames;
        float* const block = buffer + 2 * start;
        for (int j = 0; j < count; ++j) {
            glideStep(low, lowStep);
            glideStep(high, highStep);
            gain = gain + gainStep;
            glide[j].low = low;
            glide[j].high = high;
            gain.store(glide[j].gain);
        }
        // The branches, the resonators and the bypass. The chain of the resonators' sum is
        // long; the output stages run as a pass of their own over its results rather than
        // lengthening each frame.
        for (int j = 0; j < count; ++j) {
            const GlideFrame& f = glide[j];
            const float l = block[2 * j] * f.gain[0] + draw() * f.gain[1];
            const float h = draw() * f.gain[2] + l - lastLow;
            lastLow = l;
            const F32x4 yLow = resonateLanes(f.low, y1Low, y2Low,
                                             select(hearsLow, F32x4::set1(l), F32x4::set1(h)));
            const F32x4 yHigh = resonateLanes(f.high, y1High, y2High, F32x4::set1(h));
            alignas(16) float y[kLanes];
            yLow.store(y);
            yHigh.store(y + kHigh);
            float acc = y[0] + y[1];
            for (int k = 2; k < kSpeechResonators; ++k) acc = y[k] - acc;
            sum[j] = f.gain[3] * h - acc;
        }
        // Two DC blockers and the output resonator, the result on both sides.
        for (int j = 0; j < count; ++j) {
            const float t = sum[j] - dc1;
            dc1 += kDcCoeff * t;
            const float u = t - dc2;
            dc2 += kDcCoeff * u;
            const float result = resonate(outCoeffs, out, u) - u;
            block[2 * j] = result;
            block[2 * j + 1] = result;
        }
    }

    auto store = [](const LaneSet& s, float(&v)[3][kLanes], int at) {
        s.a.store(v[0] + at), s.b.store(v[1] + at), s.c.store(v[2] + at);
    };
    store(low, now, 0);
    store(high, now, kHigh);
    y1Low.store(past[0]), y2Low.store(past[1]);
    y1High.store(past[0] + kHigh), y2High.store(past[1] + kHigh);
    for (int k = 0; k < kSpeechResonators; ++k) {
        for (int t = 0; t < 3; ++t) currentFrame[3 * k + t] = now[t][k];
        resonators[k] = {past[0][k], past[1][k]};
    }
    gain.store(gains);
    for (int g = 0; g < 4; ++g) currentFrame[kSpeechVoiceGain + g] = gains[g];
    outputResonator = out;
    lastLowSample = lastLow;
    noiseSeed = seed;
    noiseState = noise;
    dcState1 = dc1;
    dcState2 = dc2;
}

}  // namespace vantorelle
