#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "speech/ElementTable.h"
#include "speech/PhonemeReader.h"
#include "speech/SpeechVoice.h"
#include "synth/SynthEngine.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 128;

struct Speaker {
    std::unique_ptr<SpeechVoice> voice = std::make_unique<SpeechVoice>();  // zeroed
    const char* texts[kSpeechTextSlots] = {};

    explicit Speaker(std::vector<const char*> slots, int rate = kRate) {
        for (size_t i = 0; i < slots.size(); ++i) texts[i] = slots[i];
        voice->setRate(rate);
        voice->init();
        voice->setTexts(texts);
    }
    SpeechVoice* operator->() { return voice.get(); }
};

using Runs = std::vector<std::pair<int, int>>;  // (element, ticks)

// The element glided to at each of `ticks` frame updates, as runs.
Runs elementRuns(SpeechVoice& v, int ticks) {
    Runs runs;
    for (int i = 0; i < ticks; ++i) {
        v.tick();
        if (runs.empty() || runs.back().first != v.sequencer.curElement)
            runs.push_back({v.sequencer.curElement, 0});
        ++runs.back().second;
    }
    return runs;
}

// A bright band-limited-enough excitation: a naive saw at `pitch` Hz, amplitude 0.5.
struct Saw {
    float phase = 0.0f;
    float step;
    explicit Saw(float pitch) : step(pitch / kRate) {}
    void fill(float* stereo, int frames) {
        for (int i = 0; i < frames; ++i) {
            stereo[2 * i] = phase - 0.5f;
            stereo[2 * i + 1] = 0.0f;
            phase += step;
            if (phase >= 1.0f) phase -= 1.0f;
        }
    }
};

// Ticks and renders `blocks` blocks; returns the peak output and checks the output is finite
// and the same on both sides.
float speak(SpeechVoice& v, Saw& saw, int blocks, int blockSize = kBlock) {
    std::vector<float> buffer(2 * blockSize);
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        v.tick();
        saw.fill(buffer.data(), blockSize);
        v.render(buffer.data(), blockSize);
        for (int i = 0; i < blockSize; ++i) {
            EXPECT_TRUE(std::isfinite(buffer[2 * i]));
            EXPECT_EQ(buffer[2 * i], buffer[2 * i + 1]);
            peak = std::fmax(peak, std::fabs(buffer[2 * i]));
        }
    }
    return peak;
}

TEST(SpeechVoice, ElementSequenceAndWrap) {
    FpuGuard fpu;
    struct Case {
        const char* text;
        Runs runs;
    };
    // Default 3 ticks per frame; the frame in which the text wraps lasts one tick.
    const Case cases[] = {
        {"aaiy", {{4, 45}, {17, 21}, {4, 43}, {17, 21}, {4, 43}}},
        {"3aaiy", {{4, 135}, {17, 21}, {4, 133}}},
        // Element 8 has duration 0 and lasts one frame.
        {"b", {{6, 36}, {7, 3}, {8, 3}, {6, 34}, {7, 3}, {8, 3}}},
        // The q element (51) also lasts one frame.
        {"qaa", {{51, 3}, {4, 45}, {51, 1}, {4, 45}}},
        {"v", {{62, 12}, {51, 3}, {62, 12}, {62, 10}, {51, 3}}},
        // Only the pause, the wrap frame always one tick.
        {"", {{18, 200}}},
        // A count right before the end speaks the pause that many times.
        {"aa2", {{4, 45}, {18, 30}, {4, 43}}},
    };
    for (const Case& c : cases) {
        Speaker s({c.text});
        int total = 0;
        for (auto& r : c.runs) total += r.second;
        Runs got = elementRuns(*s.voice, total);
        // Adjacent equal runs (an element following itself) merge in the observation.
        Runs want;
        for (auto& r : c.runs) {
            if (!want.empty() && want.back().first == r.first)
                want.back().second += r.second;
            else
                want.push_back(r);
        }
        EXPECT_EQ(got, want) << '"' << c.text << '"';
    }
}

// A count too long for 32 bits of ticks saturates: the element is held for the longest count.
TEST(SpeechVoice, LongCountHoldsTheElement) {
    FpuGuard fpu;
    Speaker s({"99999999999aa"});
    const int64_t frames = int64_t{kMaxRepeatCount} * 15;  // aa lasts 15 frames
    for (int64_t i = 1; i <= 1000; ++i) {
        s->tick();
        ASSERT_EQ(s->sequencer.curElement, 4);
        EXPECT_EQ(int64_t{s->sequencer.framesLeft} * 3 + s->sequencer.ticksLeft, frames * 3 - i);
    }
    EXPECT_FLOAT_EQ(s->sequencer.tickStep, 1.0f / static_cast<float>(frames * 3));
}

TEST(SpeechVoice, PauseLengthWithEmptyText) {
    FpuGuard fpu;
    Speaker s({""});
    // Wrap frame of one tick, then four frames of three: the pause element repeats every 13.
    for (int i = 0; i < 13 * 5; ++i) {
        s->tick();
        EXPECT_EQ(s->sequencer.framesLeft * 3 + s->sequencer.ticksLeft, 12 - i % 13) << i;
    }
}

TEST(SpeechVoice, WaitForNoteOnIsReleasedOnlyByALaterNoteOn) {
    FpuGuard fpu;
    Speaker s({"!aa"});
    s->noteOn();  // arrives before the text reaches '!': does not count
    EXPECT_EQ(elementRuns(*s.voice, 50), (Runs{{18, 50}}));
    EXPECT_EQ(s->sequencer.waitNoteOn, 1);
    s->noteOff();  // the other message does not release it either
    EXPECT_EQ(elementRuns(*s.voice, 10), (Runs{{18, 10}}));
    s->noteOn();
    // aa, then the wrap plays one pause element (first character '!') and waits again.
    EXPECT_EQ(elementRuns(*s.voice, 45 + 13 + 40), (Runs{{4, 45}, {18, 13 + 40}}));
    EXPECT_EQ(s->sequencer.waitNoteOn, 1);
    EXPECT_EQ(s->sequencer.textCursor, s->sequencer.textStart + 1);
}

TEST(SpeechVoice, WaitForNoteOffIsReleasedOnlyByALaterNoteOff) {
    FpuGuard fpu;
    Speaker s({"iy_aa"});
    EXPECT_EQ(elementRuns(*s.voice, 21), (Runs{{17, 21}}));
    s->noteOff();  // early: the '_' is still ahead
    EXPECT_EQ(elementRuns(*s.voice, 30), (Runs{{17, 30}}));
    EXPECT_EQ(s->sequencer.waitNoteOff, 1);
    // While waiting the target does not move.
    float frozen[kSpeechFrameSize];
    for (int i = 0; i < kSpeechFrameSize; ++i) frozen[i] = s->bank.targetFrame[i];
    s->noteOn();
    s->tick();
    for (int i = 0; i < kSpeechFrameSize; ++i) EXPECT_EQ(s->bank.targetFrame[i], frozen[i]);
    s->noteOff();
    EXPECT_EQ(elementRuns(*s.voice, 45), (Runs{{4, 45}}));
}

TEST(SpeechVoice, NullTextKeepsTheVoiceStill) {
    FpuGuard fpu;
    Speaker s({nullptr, "aa"});
    EXPECT_EQ(s->sequencer.textCursor, nullptr);
    EXPECT_EQ(elementRuns(*s.voice, 20), (Runs{{18, 20}}));
    EXPECT_EQ(s->sequencer.ticksLeft, 0);
    s->controller(4, 1);
    EXPECT_EQ(elementRuns(*s.voice, 45), (Runs{{4, 45}}));
    // A null slot selects the empty text.
    s->controller(4, 2);
    ASSERT_NE(s->sequencer.textCursor, nullptr);
    EXPECT_EQ(*s->sequencer.textCursor, 0);
}

TEST(SpeechVoice, Controller4SetsTicksPerFrame) {
    FpuGuard fpu;
    const std::pair<int, int> cases[] = {{66, 3}, {70, 7}, {64, 1}, {127, 64}};
    for (auto [value, ticks] : cases) {
        Speaker s({"aaiy"});
        s->controller(4, value);
        EXPECT_EQ(s->sequencer.ticksPerFrame, ticks);
        EXPECT_EQ(elementRuns(*s.voice, 15 * ticks + 7 * ticks),
                  (Runs{{4, 15 * ticks}, {17, 7 * ticks}}))
            << value;
    }
}

TEST(SpeechVoice, Controller4SelectsTextAfterTheRunningElement) {
    FpuGuard fpu;
    Speaker s({"aa", "b", "ch", "iy"});
    elementRuns(*s.voice, 10);  // 10 ticks into aa (45 ticks)
    s->controller(4, 3);
    EXPECT_EQ(s->sequencer.textStart, s.texts[3]);
    EXPECT_EQ(s->sequencer.curElement, kPauseElement);
    EXPECT_EQ(s->sequencer.prevElement, kPauseElement);
    // Both frames are the pause element's at once.
    Speaker silent({""});
    silent->controller(4, 0);
    for (int i = 0; i < kSpeechFrameSize; ++i) {
        EXPECT_EQ(s->bank.currentFrame[i], silent->bank.currentFrame[i]);
        EXPECT_EQ(s->bank.targetFrame[i], silent->bank.targetFrame[i]);
    }
    // aa's remaining 35 ticks run as the pause element, then the new text begins.
    EXPECT_EQ(elementRuns(*s.voice, 35 + 21), (Runs{{18, 35}, {17, 21}}));
}

// With the default frame length and the no-glide rule, rendering stays finite whatever the frame
// length does, including 0 ticks per frame and a longer frame set in mid-element.
TEST(SpeechVoice, FrameLengthChangesStayFinite) {
    FpuGuard fpu;
    const int sequences[][3] = {{63, 63, 63}, {66, 127, 63}, {127, 63, 127}, {64, 127, 70}};
    for (const auto& seq : sequences) {
        Speaker s({"aaiybsh!"});
        Saw saw(110.0f);
        speak(*s.voice, saw, 7);
        for (int value : seq) {
            s->controller(4, value);
            speak(*s.voice, saw, 23);
            s->noteOn();
            for (int i = 0; i < kSpeechFrameSize; ++i)
                ASSERT_TRUE(std::isfinite(s->bank.targetFrame[i])) << value;
        }
    }
    // 0 ticks per frame runs one tick per frame: aa lasts 15 ticks.
    Speaker s({"aaiy"});
    s->controller(4, 63);
    EXPECT_EQ(s->sequencer.ticksPerFrame, 0);
    EXPECT_EQ(elementRuns(*s.voice, 15 + 7), (Runs{{4, 15}, {17, 7}}));
}

// Reference coefficient b = 2 r cos(2 pi f / R) for resonator k of the frame.
double referenceB(double freq, double bw) {
    const double pi = 3.14159265358979;
    return 2.0 * std::exp(-pi * bw / kRate) * std::cos(2.0 * pi * freq / kRate);
}

TEST(SpeechVoice, Controller5ScalesEveryFormantFrequency) {
    FpuGuard fpu;
    const std::pair<int, double> cases[] = {
        {64, 1.0}, {0, std::pow(2.0, -0.5)}, {127, std::pow(2.0, 63.0 / 128.0)}};
    for (auto [value, factor] : cases) {
        Speaker s({"aa"});
        s->controller(5, value);
        EXPECT_NEAR(s->bank.formantScale, factor, 1e-6);
        elementRuns(*s.voice, 44);  // last tick of aa: the target is aa itself
        const float* e = s->elements[4];
        const double freqs[7] = {e[kFreqNasal], e[kFreq1], e[kFreq2], e[kFreq3], 3200, 4000, 6000};
        const double bws[7] = {100, e[kBw1], e[kBw2], e[kBw3], 200, 500, 800};
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(s->bank.targetFrame[3 * k + 1], referenceB(freqs[k] * factor, bws[k]), 2e-6)
                << "value " << value << " resonator " << k;
    }
    // At 64 the frame is bit-identical to one never given controller 5.
    Speaker a({"aa"}), b({"aa"});
    b->controller(5, 64);
    elementRuns(*a.voice, 20);
    elementRuns(*b.voice, 20);
    for (int i = 0; i < kSpeechFrameSize; ++i)
        EXPECT_EQ(a->bank.targetFrame[i], b->bank.targetFrame[i]);
}

// The steady frame of aa (the pause before it has a weight too far off to glide from), against
// the resonator formulas written out in single precision.
TEST(SpeechVoice, SteadyFrameMatchesTheResonatorFormulas) {
    FpuGuard fpu;
    Speaker s({"aa"});
    elementRuns(*s.voice, 30);
    ASSERT_EQ(s->sequencer.prevElement, kPauseElement);
    const float* e = s->elements[4];
    const float pi = 4.0f * static_cast<float>(std::atan(1.0));
    const float freqScale = 2.0f * pi / 44100.0f, bwScale = -pi / 44100.0f;
    auto gain = [](float level) {
        return static_cast<float>(std::exp2(static_cast<double>((level - 70.0f) / 6.0f)));
    };
    const float freqs[7] = {e[kFreqNasal], e[kFreq1], e[kFreq2], e[kFreq3], 3200, 4000, 6000};
    const float bws[7] = {100, e[kBw1], e[kBw2], e[kBw3], 200, 500, 800};
    const float levels[7] = {e[kLevelNasal], e[kLevel1],  e[kLevel2], e[kLevel3],
                             e[kLevel4],     e[kLevel56], e[kLevel56]};
    for (int k = 0; k < 7; ++k) {
        const float r = static_cast<float>(std::exp(static_cast<double>(bws[k] * bwScale)));
        const float b = 2.0f * r * static_cast<float>(std::cos(double{freqs[k] * freqScale}));
        const float c = -(r * r);
        EXPECT_EQ(s->bank.targetFrame[3 * k], (1.0f - b - c) * gain(levels[k])) << k;
        EXPECT_EQ(s->bank.targetFrame[3 * k + 1], b) << k;
        EXPECT_EQ(s->bank.targetFrame[3 * k + 2], c) << k;
    }
    const int branches[4] = {kVoiceLevel, kNoiseLevelLow, kNoiseLevelHigh, kBypassLevel};
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(s->bank.targetFrame[kSpeechVoiceGain + g], gain(e[branches[g]]));
}

TEST(SpeechVoice, GlideAndNoGlide) {
    FpuGuard fpu;
    // Steady frames of aa and iy: the targets at the last tick of each element.
    Speaker steady({"aaiy"});
    float aa[kSpeechFrameSize], iy[kSpeechFrameSize];
    elementRuns(*steady.voice, 45);
    std::copy(steady->bank.targetFrame, steady->bank.targetFrame + kSpeechFrameSize, aa);
    elementRuns(*steady.voice, 21);
    std::copy(steady->bank.targetFrame, steady->bank.targetFrame + kSpeechFrameSize, iy);

    // From the pause element (weight 31) into aa (weight 2): no glide, aa from the first tick.
    Speaker s({"aaiy"});
    s->tick();
    EXPECT_EQ(s->sequencer.prevElement, kPauseElement);
    for (int i = 0; i < kSpeechFrameSize; ++i) EXPECT_EQ(s->bank.targetFrame[i], aa[i]) << i;

    // aa to iy (both weight 2): a linear glide over iy's 21 ticks, from aa towards iy.
    elementRuns(*s.voice, 44);
    const int b2 = 3 * 2 + 1;  // coefficient b of formant 2
    float previous = aa[b2];
    for (int t = 1; t <= 21; ++t) {
        s->tick();
        ASSERT_EQ(s->sequencer.curElement, 17);
        const float b = s->bank.targetFrame[b2];
        EXPECT_LT(b, previous) << t;  // F2 rises from 880 to 2320 Hz: b falls
        // Equal weights: the position falls linearly, (21 - t) / 21 of the way back to aa.
        if (t == 11) {
            EXPECT_NEAR(b, referenceB(2320.0 + (880.0 - 2320.0) * (10.0 / 21.0), 90), 2e-6);
        }
        previous = b;
    }
    for (int i = 0; i < kSpeechFrameSize; ++i) EXPECT_EQ(s->bank.targetFrame[i], iy[i]) << i;
}

// Each voice owns its element table and rate scales: a voice set up and run at another rate in
// between does not change a word of the first one's output.
TEST(SpeechVoice, VoicesAtOtherRatesStandAlone) {
    FpuGuard fpu;
    auto run = [](bool beside) {
        Speaker s({"aaiybsh"});
        // Set up after the first voice, so its rate is the last one set.
        std::optional<Speaker> other;
        if (beside) other.emplace(std::vector<const char*>{"iyuw"}, 22050);
        Saw saw(110.0f), otherSaw(110.0f);
        std::vector<float> out, buffer(2 * kBlock);
        for (int b = 0; b < 80; ++b) {
            if (other) speak(*other->voice, otherSaw, 1);
            s->tick();
            saw.fill(buffer.data(), kBlock);
            s->render(buffer.data(), kBlock);
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        return out;
    };
    const std::vector<float> alone = run(false);
    const std::vector<float> beside = run(true);
    ASSERT_EQ(alone.size(), beside.size());
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(alone[i], beside[i]) << i;
}

TEST(SpeechVoice, RenderReachesTargetForAnyBlockSize) {
    FpuGuard fpu;
    for (int n : {1, 7, 64, 128, 280}) {
        Speaker s({"aaiy"});
        Saw saw(100.0f);
        for (int b = 0; b < 60; ++b) {
            speak(*s.voice, saw, 1, n);
            for (int i = 0; i < kSpeechFrameSize; ++i)
                ASSERT_NEAR(s->bank.currentFrame[i], s->bank.targetFrame[i],
                            1e-4f * std::fmax(1.0f, std::fabs(s->bank.targetFrame[i])))
                    << "block " << n << " value " << i;
        }
    }
}

// The filter bank one frame at a time as its steps are written: the coefficients glide by
// (target - current) / n per frame, two noise draws (low branch first), resonators 0 and 1 on
// the low branch and 2 to 6 on the high branch summed with alternating signs, the bypass, two
// DC blockers and the output resonator.
void referenceRender(FormantBank& f, float* buffer, int n) {
    float step[kSpeechFrameSize];
    for (int i = 0; i < kSpeechFrameSize; ++i)
        step[i] = (f.targetFrame[i] - f.currentFrame[i]) * (1.0f / static_cast<float>(n));
    auto resonate = [](const float* abc, FormantBank::Resonator& r, float x) {
        const float y = abc[2] * r.y2 + abc[1] * r.y1 + abc[0] * x;
        r.y2 = r.y1;
        r.y1 = y;
        return y;
    };
    auto draw = [&f]() {
        f.noiseSeed = f.noiseSeed * 196314165u + 907633515u;
        const uint32_t bits = (f.noiseSeed >> 9) | 0x40000000u;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        f.noiseState = (value - 3.0f) + 0.75f * f.noiseState;
        return 0.25f * f.noiseState;
    };
    float* const frame = f.currentFrame;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < kSpeechFrameSize; ++k) frame[k] += step[k];
        const float low =
            buffer[2 * i] * frame[kSpeechVoiceGain] + draw() * frame[kSpeechLowNoiseGain];
        float acc =
            resonate(frame, f.resonators[0], low) + resonate(frame + 3, f.resonators[1], low);
        const float high = draw() * frame[kSpeechHighNoiseGain] + low - f.lastLowSample;
        f.lastLowSample = low;
        for (int k = 2; k < kSpeechResonators; ++k)
            acc = resonate(frame + 3 * k, f.resonators[k], high) - acc;
        const float x = frame[kSpeechBypassGain] * high - acc;
        const float t = x - f.dcState1;
        f.dcState1 += 0.012f * t;
        const float u = t - f.dcState2;
        f.dcState2 += 0.012f * u;
        const float y = resonate(f.outputCoeffs, f.outputResonator, u) - u;
        buffer[2 * i] = buffer[2 * i + 1] = y;
    }
}

// The bank's render against the frame-by-frame steps, bit for bit in the output and in every
// field, over gliding elements, block sizes from 1 to 280 and a loud excitation.
TEST(SpeechVoice, RenderIsTheFrameByFrameFilterBank) {
    FpuGuard fpu;
    Speaker s({"hehlow wurld aaiy"});
    Saw saw(180.0f);
    auto reference = std::make_unique<FormantBank>(s->bank);
    std::vector<float> a(2 * 280), b(2 * 280);
    for (int round = 0; round < 60; ++round) {
        const int n = round % 6 == 5 ? 280 : 1 + (round * 37) % 128;
        s->tick();
        std::memcpy(reference->targetFrame, s->bank.targetFrame, sizeof reference->targetFrame);
        saw.fill(a.data(), n);
        for (int i = 0; i < 2 * n; ++i) a[i] *= 4.0f;
        b = a;
        s->bank.render(a.data(), n);
        referenceRender(*reference, b.data(), n);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * 2 * n)) << "block " << n;
        ASSERT_EQ(0, std::memcmp(&s->bank, reference.get(), sizeof(FormantBank))) << "block " << n;
    }
}

TEST(SpeechVoice, SilentTextsStaySilent) {
    FpuGuard fpu;
    for (const char* text : {"", "_", "!", "sil", " "}) {
        Speaker s({text});
        Saw saw(55.0f);
        EXPECT_LT(speak(*s.voice, saw, 400), 1e-3f) << '"' << text << '"';
        // Excitation at full scale and beyond changes nothing audible.
        std::vector<float> loud(2 * kBlock, 1.0f);
        for (int b = 0; b < 50; ++b) {
            for (int i = 0; i < kBlock; ++i) loud[2 * i] = (i & 16) ? 4.0f : -4.0f;
            s->tick();
            s->render(loud.data(), kBlock);
            for (int i = 0; i < kBlock; ++i) ASSERT_LT(std::fabs(loud[2 * i]), 2e-3f) << text;
        }
    }
    // Against that, a vowel is loud.
    Speaker s({"aa"});
    Saw saw(55.0f);
    EXPECT_GT(speak(*s.voice, saw, 100), 0.05f);
}

// Channel 16 playing a loud chord of saws through the engine: the empty text and a text that
// only waits keep it practically silent, a vowel does not.
// A chord of bright saws held on channel 16 under a speech text.
SongImageWriter channel16Song(const char* text) {
    SongImageWriter w = test::simpleSong();
    PatchRecord saw = test::neutralPatch();
    saw.voice[kParamOsc1 + kOscMode] = 1;
    saw.voice[kParamOsc1 + kOscColour] = 127;
    saw.voice[kParamOsc1 + kOscGain] = 127;
    w.patchBank = SongImageWriter::buildPatchBank({saw});
    w.speechTexts = {text};
    for (uint8_t note : {28, 40, 47, 52, 59}) {
        w.note(15, 0, note, 127);
        w.note(15, 200, note, 0);
    }
    w.sortByTick();
    w.setEndToLastEvent();
    return w;
}

float channel16Peak(const char* text) {
    auto player = test::openPlayer(channel16Song(text));
    player->play(0);
    std::vector<float> out(2 * 44100);
    player->render(out.data(), 44100, 0);
    float peak = 0.0f;
    for (float x : out) peak = std::fmax(peak, std::fabs(x));
    return peak;
}

// Each engine owns its speech voice's tables and rate scales: an engine at 48000 Hz set up and
// rendered in between does not change a sample of the one at 44100 Hz.
TEST(SpeechVoice, EnginesAtOtherRatesSpeakAsTheyDoAlone) {
    const SongImageWriter song = channel16Song("hehlow wurld");
    constexpr uint32_t kFrames = 44100, kChunk = 1000;
    auto render = [&](bool beside) {
        auto player = test::openPlayer(song, 44100);
        player->play(0);
        // Opened after the first, so its set-up comes last.
        std::optional<test::OpenedPlayer> other;
        if (beside) {
            other = test::openPlayer(song, 48000);
            (*other)->play(0);
        }
        std::vector<float> out(2 * kFrames), scratch(2 * kChunk);
        for (uint32_t done = 0; done < kFrames; done += kChunk) {
            if (other) (*other)->render(scratch.data(), kChunk, 0);
            player->render(out.data() + 2 * done, std::min(kChunk, kFrames - done), 0);
        }
        return out;
    };
    const std::vector<float> alone = render(false);
    const std::vector<float> beside = render(true);
    EXPECT_EQ(test::hashFloats(alone.data(), alone.size()),
              test::hashFloats(beside.data(), beside.size()));
    EXPECT_GT(channel16Peak("hehlow wurld"), 0.05f);
}

TEST(SpeechVoice, EmptyTextKeepsChannel16SilentInTheEngine) {
    EXPECT_LT(channel16Peak(""), 1e-3f);
    EXPECT_LT(channel16Peak("_"), 1e-3f);
    EXPECT_GT(channel16Peak("aa"), 0.05f);
}

TEST(SpeechVoice, NoiseGeneratorSequence) {
    FpuGuard fpu;
    // A fricative with no voice: the output depends only on the noise, so two voices with the
    // same seed agree and a third with another seed differs.
    Speaker a({"s"}), b({"s"}), c({"s"});
    c->bank.noiseSeed = 12345u;
    std::vector<float> ba(2 * kBlock, 0.0f), bb(2 * kBlock, 0.0f), bc(2 * kBlock, 0.0f);
    float energy = 0.0f;
    for (int k = 0; k < 20; ++k) {
        a->tick(), b->tick(), c->tick();
        std::fill(ba.begin(), ba.end(), 0.3f);  // excitation is ignored (voice level 0)
        std::fill(bb.begin(), bb.end(), -0.7f);
        a->render(ba.data(), kBlock);
        b->render(bb.data(), kBlock);
        c->render(bc.data(), kBlock);
        for (int i = 0; i < 2 * kBlock; ++i) {
            EXPECT_NEAR(ba[i], bb[i], 1e-4f);
            energy += ba[i] * ba[i];
        }
    }
    EXPECT_GT(energy, 1e-3f);
    EXPECT_NE(ba[0], bc[0]);
    // The generator's recurrence: seed' = seed * 196314165 + 907633515.
    EXPECT_EQ(a->bank.noiseSeed, b->bank.noiseSeed);
    uint32_t seed = 0;
    for (int i = 0; i < 20 * kBlock * 2; ++i) seed = seed * 196314165u + 907633515u;
    EXPECT_EQ(a->bank.noiseSeed, seed);
}

}  // namespace
}  // namespace vantorelle

namespace vantorelle {
namespace {

// The engine forwards channel 16's messages to its speech voice.
class SpeechInEngine : public ::testing::Test {
  protected:
    void start(const char* text) {
        bank = SongImageWriter::buildPatchBank({test::sinePatch()});
        engine = std::make_unique<SynthEngine>();
        engine->init(bank.data(), kRate);
        globals = test::neutralGlobals();
        engine->setGlobals(globals.data());
        texts[0] = text;
        texts[1] = "iy";
        engine->setSpeechTexts(texts);
    }
    void send(std::vector<uint8_t> bytes) {
        bytes.push_back(kEventBufferEnd);
        engine->processEvents(bytes.data());
    }
    // Runs `ticks` control ticks; returns the output's peak.
    float run(int ticks) {
        std::vector<float> out(2 * kBlock * ticks);
        engine->render(out.data(), kBlock * ticks, nullptr, 0);
        float peak = 0.0f;
        for (float x : out) peak = std::fmax(peak, std::fabs(x));
        return peak;
    }
    SpeechVoice& speech() { return engine->speechVoice; }

    std::vector<uint8_t> bank, globals;
    const char* texts[kSpeechTextSlots] = {};
    std::unique_ptr<SynthEngine> engine;
};

TEST_F(SpeechInEngine, NoteMessagesEndOnlyTheirOwnPause) {
    start("iy_aa!");
    run(22);  // iy lasts 21 ticks, then '_'
    ASSERT_EQ(speech().sequencer.waitNoteOff, 1);
    send({0x9F, 60, 100, 0xBE, 123, 0, 0x8E, 60, 0});  // a note-on; channel 15's notes off
    EXPECT_EQ(speech().sequencer.waitNoteOff, 1);
    send({0x9F, 60, 0});  // velocity 0 is a note-off
    EXPECT_EQ(speech().sequencer.waitNoteOff, 0);
    run(46);  // aa, then '!'
    ASSERT_EQ(speech().sequencer.waitNoteOn, 1);
    send({0x8F, 60, 0, 0x9F, 62, 0, 0xBF, 123, 0, 0x9E, 60, 100});
    EXPECT_EQ(speech().sequencer.waitNoteOn, 1);
    send({0x9F, 64, 100});
    EXPECT_EQ(speech().sequencer.waitNoteOn, 0);

    // All notes off on channel 16 ends a '_' pause as well.
    start("_aa");
    run(2);
    ASSERT_EQ(speech().sequencer.waitNoteOff, 1);
    send({0xBF, 125, 0});
    EXPECT_EQ(speech().sequencer.waitNoteOff, 0);
}

TEST_F(SpeechInEngine, ControllersReachTheVoiceOnlyFromChannel16) {
    start("aa");
    send({0xBE, 4, 1, 0xBE, 5, 0});
    EXPECT_EQ(speech().sequencer.textStart, texts[0]);
    EXPECT_EQ(speech().bank.formantScale, 1.0f);
    EXPECT_EQ(engine->channelControls[14][4], 1);
    send({0xBF, 4, 1, 0xBF, 5, 0, 0xBF, 4, 70});
    EXPECT_EQ(speech().sequencer.textStart, texts[1]);
    EXPECT_EQ(speech().bank.formantScale, exp2Exact(-0.5f));
    EXPECT_EQ(speech().sequencer.ticksPerFrame, 7);
    // The values stay stored as channel 16's controllers.
    EXPECT_EQ(engine->channelControls[15][4], 70);
    EXPECT_EQ(engine->channelControls[15][5], 0);
    // A reset message clears the texts: the voice falls back to the empty text.
    send({0xFF});
    ASSERT_NE(speech().sequencer.textStart, nullptr);
    EXPECT_EQ(*speech().sequencer.textStart, 0);
    EXPECT_EQ(speech().sequencer.ticksPerFrame, 3);
    EXPECT_EQ(speech().bank.formantScale, 1.0f);
}

TEST_F(SpeechInEngine, SilentWithoutVoicesWhileTheTextRuns) {
    start("aaiy");
    bool sawIy = false;
    for (int t = 0; t < 60; ++t) {
        EXPECT_EQ(run(1), 0.0f) << t;
        sawIy = sawIy || speech().sequencer.curElement == 17;
    }
    EXPECT_TRUE(sawIy);  // aa's 45 ticks are over
    send({0x9F, 48, 127});
    EXPECT_GT(run(40), 0.01f);
    // All sound off: channel 16 has no voice again, its strip and the speech voice are skipped
    // (the master section's tail of the earlier sound remains).
    send({0xBF, 120, 0});
    run(1);
    float left = 1.0f, right = 1.0f;
    engine->channelMeter(15, &left, &right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
}

}  // namespace
}  // namespace vantorelle
