#include "speech/SpeechVoice.h"

#include <bit>
#include <cmath>

#include "speech/ElementTable.h"
#include "speech/PhonemeReader.h"
#include "synth/ExactMath.h"
#include "synth/Numerics.h"

namespace vantorelle {

namespace {

// Shared by every speech voice: derived from the sample rate, and the output resonator.
struct SpeechShared {
    uint32_t sampleRate;
    float freqScale;  // 2 pi / R, radians per sample per Hz
    float bwScale;    // -pi / R, pole radius exponent per Hz of bandwidth
    float output[3];  // output resonator (a, b, c)
};
SpeechShared shared;

const char kEmptyText[] = "";

constexpr int kMaxSlot = kPhonemeElementSlots;
constexpr int kMaxGlideWeightDifference = 8;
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
inline void resonatorCoefficients(float* abc, float freq, float bw, float gain) {
    const float r = exact::exp(bw * shared.bwScale);
    const float cosine = exact::cos(freq * shared.freqScale);
    const float b = 2.0f * r * cosine;
    const float c = -(r * r);
    abc[0] = (1.0f - b - c) * gain;
    abc[1] = b;
    abc[2] = c;
}

inline float resonate(const float* abc, SpeechVoice::Resonator& state, float x) {
    const float y = abc[2] * state.y2 + abc[1] * state.y1 + abc[0] * x;
    state.y2 = state.y1;
    state.y1 = y;
    return y;
}

}  // namespace

void SpeechVoice::setRate(int32_t rate) {
    shared.sampleRate = static_cast<uint32_t>(rate);
    const float pi = 4.0f * exact::atan(1.0f);
    const float r = static_cast<float>(shared.sampleRate);
    shared.freqScale = 2.0f * pi / r;
    shared.bwScale = -pi / r;
}

void SpeechVoice::init() {
    expandElementTable();
    reset();
    formantScale = 1.0f;
    ticksPerFrame = 3;
    textStart = textCursor = texts[0] != nullptr ? texts[0] : kEmptyText;
    lastLowSample = 0.0f;
    resonatorCoefficients(shared.output, kOutputFreq, kOutputBw, kOutputGain);
}

void SpeechVoice::reset() {
    computeFrame(currentFrame, kPauseElement, kPauseElement, 0.0f);
    computeFrame(targetFrame, kPauseElement, kPauseElement, 0.0f);
    prevElement = curElement = kPauseElement;
    elementSlot = kMaxSlot;
}

void SpeechVoice::setTexts(const char* const* table) {
    for (int i = 0; i < kSpeechTextSlots; ++i) texts[i] = table[i];
    textStart = textCursor = texts[0];
}

void SpeechVoice::noteOn() {
    waitNoteOn = 0;
}

void SpeechVoice::noteOff() {
    waitNoteOff = 0;
}

void SpeechVoice::controller(int32_t number, int32_t value) {
    constexpr int32_t kController4Split = 63;  // texts below, frame length from here on
    if (number == 4) {
        if (value < kController4Split) {
            reset();
            const char* text = value >= 0 && texts[value] != nullptr ? texts[value] : kEmptyText;
            textStart = textCursor = text;
        } else {
            ticksPerFrame = value - kController4Split;
        }
    } else if (number == 5) {
        formantScale = exp2Exact(static_cast<float>(value - 64) * (1.0f / 128.0f));
    }
}

void SpeechVoice::computeFrame(float* frame, int element, int from, float position) const {
    const float* e = elementTable[element];
    const float* o = elementTable[from];
    auto value = [&](int p) { return e[p] + (o[p] - e[p]) * position; };
    for (int k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& m = kResonatorMap[k];
        const float gain = levelGain(value(m.level));
        const float bw = m.bw >= 0 ? value(m.bw) : m.fixedBw;
        const float freq = (m.freq >= 0 ? value(m.freq) : m.fixedFreq) * formantScale;
        resonatorCoefficients(&frame[3 * k], freq, bw, gain);
    }
    for (int g = 0; g < 4; ++g)
        frame[kSpeechVoiceGain + g] = levelGain(value(kBranchGainParams[g]));
}

void SpeechVoice::tick() {
    if (waitNoteOff != 0 || waitNoteOn != 0 || textCursor == nullptr) return;
    // A frame of 0 ticks (controller 4 at 63) would leave the glide undefined: run it as 1.
    const int32_t frameTicks = ticksPerFrame > 0 ? ticksPerFrame : 1;
    if (ticksLeft <= 0) {
        ticksLeft = frameTicks;
        if (framesLeft <= 0) {
            ++elementSlot;
            if (elementSlot >= kMaxSlot || phonemeTable[phoneme].elements[elementSlot] < 0) {
                PhonemeRead read = readPhoneme(textCursor);
                switch (read.item) {
                    case PhonemeItem::kWaitNoteOn:
                    case PhonemeItem::kWaitNoteOff:
                        textCursor = read.next;
                        if (read.item == PhonemeItem::kWaitNoteOn)
                            waitNoteOn = 1;
                        else
                            waitNoteOff = 1;
                        framesLeft = 0;
                        ticksLeft = 0;
                        return;
                    case PhonemeItem::kEnd: {
                        textCursor = textStart;
                        repeat = 1;
                        ticksLeft = 1;  // the wrapping frame lasts one tick
                        phoneme = kPausePhoneme;
                        elementSlot = 0;
                        // A mark at the start waits for the next element boundary.
                        const char first = *textStart;
                        if (first == 0 || first == '!' || first == '_') break;
                        read = readPhoneme(textStart);
                        [[fallthrough]];
                    }
                    case PhonemeItem::kPhoneme:
                        phoneme = read.phoneme;
                        repeat = read.repeat;
                        elementSlot = 0;
                        textCursor = read.next;
                        break;
                }
            }
            prevElement = curElement;
            curElement = phonemeTable[phoneme].elements[elementSlot];
            int32_t frames =
                toInt32(static_cast<float>(repeat) * elementTable[curElement][kDuration]);
            if (frames == 0) frames = 1;
            framesLeft = frames;
            tickStep = 1.0f / (static_cast<float>(frames) * static_cast<float>(frameTicks));
        }
        framesLeft -= 1;
    }
    ticksLeft -= 1;

    float w = static_cast<float>(framesLeft * frameTicks + ticksLeft) * tickStep;
    // A frame made longer in mid-element (controller 4) would carry w past 1 and the glide far
    // beyond the previous element, into unstable filters: hold it at the previous element.
    if (!(w <= 1.0f)) w = 1.0f;
    const float prevWeight = elementTable[prevElement][kWeight];
    const float curWeight = elementTable[curElement][kWeight];
    const float s = w == 0.0f ? 0.0f : powExact(w, prevWeight / curWeight);
    const bool noGlide = std::fabs(prevWeight - curWeight) > kMaxGlideWeightDifference;
    computeFrame(targetFrame, curElement, noGlide ? curElement : prevElement, s);
}

void SpeechVoice::render(float* buffer, int frames) {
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
    const float* outCoeffs = shared.output;
    float lastLow = lastLowSample;
    uint32_t seed = noiseSeed;
    float noise = noiseState;
    float dc1 = dcState1, dc2 = dcState2;

    auto draw = [&]() {
        constexpr uint32_t kMultiplier = 196314165u;
        constexpr uint32_t kIncrement = 907633515u;
        constexpr uint32_t kExponentTwo = 0x40000000u;  // float in [2, 4)
        seed = seed * kMultiplier + kIncrement;
        const float white = std::bit_cast<float>((seed >> 9) | kExponentTwo) - 3.0f;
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
