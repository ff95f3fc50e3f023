#include "speech/FormantBank.h"

#include <cmath>

#include "synth/core/BitCast.h"
#include "synth/core/ExactMath.h"
#include "synth/core/Numerics.h"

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
constexpr int kBranchGainParams[4] = {kVoiceLevel, kNoiseLevelLow, kNoiseLevelHigh, kBypassLevel};

constexpr float kOutputFreq = 12000.0f;  // Hz
constexpr float kOutputBw = 4000.0f;     // Hz
constexpr float kOutputGain = 2.0f;

// Level steps to linear gain: 70 is unity, 6 steps per doubling.
inline float levelGain(float level) {
    return exp2Exact((level - 70.0f) / 6.0f);
}

// Two-pole resonator with unity gain at 0 Hz before the gain g.
inline void resonatorCoefficients(float* abc, float freqScale, float bwScale, float freq, float bw,
                                  float gain) {
    const float r = exact::exp(bw * bwScale);
    const float cosine = exact::cos(freq * freqScale);
    const float b = 2.0f * r * cosine;
    const float c = -(r * r);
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
    auto value = [&](int p) { return e[p] + (o[p] - e[p]) * t.position; };
    for (int k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& m = kResonatorMap[k];
        const float gain = levelGain(value(m.level));
        const float bw = m.bw >= 0 ? value(m.bw) : m.fixedBw;
        const float freq = (m.freq >= 0 ? value(m.freq) : m.fixedFreq) * formantScale;
        resonatorCoefficients(&frame[3 * k], freqScale, bwScale, freq, bw, gain);
    }
    for (int g = 0; g < 4; ++g)
        frame[kSpeechVoiceGain + g] = levelGain(value(kBranchGainParams[g]));
}

void FormantBank::render(float* buffer, int frames) {
    if (frames <= 0) return;
    float step[kSpeechFrameSize];
    const float invFrames = 1.0f / static_cast<float>(frames);
    for (int i = 0; i < kSpeechFrameSize; ++i)
        step[i] = (targetFrame[i] - currentFrame[i]) * invFrames;

    float frame[kSpeechFrameSize];
    for (int i = 0; i < kSpeechFrameSize; ++i) frame[i] = currentFrame[i];
    Resonator res[kSpeechResonators];
    for (int k = 0; k < kSpeechResonators; ++k) res[k] = resonators[k];
    Resonator out = outputResonator;
    float outCoeffs[3] = {outputCoeffs[0], outputCoeffs[1], outputCoeffs[2]};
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

    for (int n = 0; n < frames; ++n) {
        for (int i = 0; i < kSpeechFrameSize; ++i) frame[i] += step[i];
        const float excitation = buffer[2 * n];
        const float low =
            excitation * frame[kSpeechVoiceGain] + draw() * frame[kSpeechLowNoiseGain];
        float acc = resonate(&frame[0], res[0], low) + resonate(&frame[3], res[1], low);
        const float high = draw() * frame[kSpeechHighNoiseGain] + low - lastLow;
        lastLow = low;
        for (int k = 2; k < kSpeechResonators; ++k)
            acc = resonate(&frame[3 * k], res[k], high) - acc;
        const float x = frame[kSpeechBypassGain] * high - acc;
        const float t = x - dc1;
        dc1 += kDcCoeff * t;
        const float u = t - dc2;
        dc2 += kDcCoeff * u;
        const float y = resonate(outCoeffs, out, u) - u;
        buffer[2 * n] = y;
        buffer[2 * n + 1] = y;
    }

    for (int i = 0; i < kSpeechFrameSize; ++i) currentFrame[i] = frame[i];
    for (int k = 0; k < kSpeechResonators; ++k) resonators[k] = res[k];
    outputResonator = out;
    lastLowSample = lastLow;
    noiseSeed = seed;
    noiseState = noise;
    dcState1 = dc1;
    dcState2 = dc2;
}

}  // namespace vantorelle
