
// Voice cost per sample: each oscillator mode alone, and whole voices as the engine drives them
// (set-up, tick and one block per control tick). items/s counts samples.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>

#include "rigs/TestBuses.h"
#include "rigs/VoiceParamSets.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/voice/Oscillator.h"
#include "synth/voice/Voice.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

constexpr int kBlock = 128;

void oscillatorMode(benchmark::State& state) {
    FpuGuard guard;
    const int mode = static_cast<int>(state.range(0));
    Oscillator o;
    o.init(0);
    o.note = 69.0f;
    const float params[kOscillatorParamCount] = {
        static_cast<float>(mode), 0.0f, 64.0f, 64.0f, 40.0f, 100.0f};
    o.setup(params, rates);
    auto buses = std::make_unique<test::TestBuses>();
    for (int i = 0; i < 2 * kMaxBlockFrames; ++i) {
        buses->auxBus1[i] = 0.001f * i;
        buses->auxBus2[i] = -0.001f * i;
    }
    float buffer[kBlock];
    for (auto _ : state) {
        std::memset(buffer, 0, sizeof buffer);
        o.render(buffer, kBlock, buses->auxBus1, buses->auxBus2);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(oscillatorMode)->DenseRange(0, 7)->ArgName("mode");

using Params = test::VoiceParamSet;

// The tests' plain voice, panned off centre.
Params basePatch() {
    return test::plainVoiceParams(40);
}

// Three band-limited oscillators, two ladder low-passes in series, the arctangent saturator.
Params heavyPatch() {
    Params p = basePatch();
    const float oscs[3][kOscillatorParamCount] = {
        {1, 0, 64, 64, 20, 80}, {2, 0, 64, 70, 50, 70}, {1, 0, 76, 58, 90, 60}};
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < kOscillatorParamCount; ++i)
            p[kParamOsc1 + kOscillatorParamCount * o + i] = oscs[o][i];
    p[kParamFilter1 + kFilterMode] = 6;  // ladder low-pass
    p[kParamFilter1 + kFilterCutoff] = 90;
    p[kParamFilter1 + kFilterResonance] = 60;
    p[kParamFilter2 + kFilterMode] = 6;
    p[kParamFilter2 + kFilterCutoff] = 100;
    p[kParamFilter2 + kFilterResonance] = 30;
    p[kParamFilterRouting] = 1;           // serial
    p[kParamDistortion + kDistMode] = 1;  // saturator
    p[kParamDistortion + kDistGain] = 48;
    p[kParamDistortion + kDistParamA] = 100;
    p[kParamDistortion + kDistParamB] = 64;
    return p;
}

// One sine, filters bypassed, distortion off: the fixed cost of the chain.
Params lightPatch() {
    Params p = basePatch();
    p[kParamOsc1 + kOscMode] = 3;
    p[kParamOsc1 + kOscGain] = 100;
    return p;
}

// Heavy oscillators without filters or distortion: the voice's own share of the heavy voice.
Params heavyOscillatorsOnly() {
    Params p = heavyPatch();
    p[kParamFilter1 + kFilterMode] = 0;  // bypass
    p[kParamFilter2 + kFilterMode] = 0;
    p[kParamDistortion + kDistMode] = 0;  // off
    return p;
}

void runVoice(benchmark::State& state, const Params& p) {
    FpuGuard guard;
    auto buses = std::make_unique<test::TestBuses>();
    *buses = test::TestBuses{};
    Voice v;
    v.init(0);
    v.setup(p.data(), rates);
    v.noteOn(57, 100, rates);
    for (auto _ : state) {
        v.setup(p.data(), rates);
        v.tick(rates);
        std::memset(buses->channelBuffer, 0, sizeof(float) * 2 * kBlock);
        v.render(kBlock, rates, buses->aux(), buses->channelBuffer, buses->scratch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// One ladder low-pass alone, as the heavy voice runs it twice (for attributing its cost).
void ladderFilter(benchmark::State& state) {
    FpuGuard guard;
    Filter f;
    f.init();
    const float params[kFilterParamCount] = {6.0f, 90.0f, 60.0f};
    f.setup(params, rates);
    float buffer[kBlock];
    for (int i = 0; i < kBlock; ++i) buffer[i] = (i & 31) < 16 ? 0.5f : -0.5f;
    for (auto _ : state) {
        f.render(buffer, buffer, kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(ladderFilter);

// Four voices of one patch rendered together as one channel's voices, each its own note
// and pan. items/s counts voice-samples, so the time per item compares with heavyVoice.
void runVoiceGroup(benchmark::State& state, const Params& patch) {
    FpuGuard guard;
    auto buses = std::make_unique<test::TestBuses>();
    *buses = test::TestBuses{};
    constexpr int kGroup = 4;
    Params p[kGroup];
    Voice v[kGroup];
    Voice* group[kGroup];
    for (int j = 0; j < kGroup; ++j) {
        p[j] = patch;
        p[j][kParamPan] = 30.0f + 20.0f * j;
        v[j] = Voice{};
        v[j].init(uint32_t(j));
        v[j].setup(p[j].data(), rates);
        v[j].noteOn(57 + 4 * j, 100, rates);
        group[j] = &v[j];
    }
    for (auto _ : state) {
        for (int j = 0; j < kGroup; ++j) {
            v[j].setup(p[j].data(), rates);
            v[j].tick(rates);
        }
        std::memset(buses->channelBuffer, 0, sizeof(float) * 2 * kBlock);
        Voice::renderGroup(group, kGroup, kBlock, rates, buses->aux(), buses->channelBuffer,
                           buses->scratch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGroup * kBlock);
}

void heavyVoice(benchmark::State& state) {
    runVoice(state, heavyPatch());
}
void heavyVoiceWithoutFilters(benchmark::State& state) {
    runVoice(state, heavyOscillatorsOnly());
}
void lightVoice(benchmark::State& state) {
    runVoice(state, lightPatch());
}
void heavyVoiceGroupOf4(benchmark::State& state) {
    runVoiceGroup(state, heavyPatch());
}
void lightVoiceGroupOf4(benchmark::State& state) {
    runVoiceGroup(state, lightPatch());
}
// The embedded song's average block: 14 voices with one state-variable filter (modes 1 to 5),
// one with a ladder, three with two state-variable filters in series, one with two in parallel
// and three with the filters bypassed, from four channels; oscillators and distortion off, so
// the sources are the filter stages. items/s counts voice-samples.
struct SongMix {
    static constexpr int kVoices = 22;
    Params p[kVoices];
    Voice v[kVoices];
    Voice* voices[kVoices];
    float main[kVoices][kMaxBlockFrames];
    float second[kVoices][kMaxBlockFrames];
    float* mainPtr[kVoices];
    float* secondPtr[kVoices];
    float channels[4][2 * kMaxBlockFrames];
    float* out[kVoices];

    explicit SongMix(int ladderMode) {
        for (int j = 0; j < kVoices; ++j) {
            Params& q = p[j];
            q = heavyOscillatorsOnly();
            q[kParamPan] = 20.0f + 4.0f * j;
            const int mode1 = j < 14 ? 1 + j % 5 : j == 14 ? ladderMode : j < 19 ? 1 + j % 3 : 0;
            q[kParamFilter1 + kFilterMode] = static_cast<float>(mode1);
            q[kParamFilter2 + kFilterMode] = static_cast<float>(j < 15 ? 0 : 2);
            q[kParamFilterRouting] = j < 15 || j >= 19 ? 0.0f : j < 18 ? 1.0f : 2.0f;
            q[kParamFilterBalance] = 64.0f;
            v[j] = Voice{};
            v[j].init(uint32_t(j));
            v[j].setup(q.data(), rates);
            v[j].noteOn(40 + 2 * j, 100, rates);
            v[j].tick(rates);
            voices[j] = &v[j];
            mainPtr[j] = main[j];
            secondPtr[j] = second[j];
            out[j] = channels[j % 4];
        }
    }
    // A square wave of its own period per voice (the oscillators are off).
    void fill() {
        for (int j = 0; j < kVoices; ++j)
            for (int i = 0; i < kBlock; ++i) main[j][i] = (i + 3 * j) % 37 < 18 ? 0.4f : -0.3f;
    }
};

// range(0): the ladder voice's filter-1 mode (6: a ladder, 1: one more state-variable filter).
void songMixSources(benchmark::State& state) {
    FpuGuard guard;
    auto mix = std::make_unique<SongMix>(static_cast<int>(state.range(0)));
    auto buses = std::make_unique<test::TestBuses>();
    *buses = test::TestBuses{};
    for (auto _ : state) {
        Voice::renderSources(mix->voices, SongMix::kVoices, kBlock, buses->aux(), mix->mainPtr,
                             mix->secondPtr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SongMix::kVoices * kBlock);
}
BENCHMARK(songMixSources)->ArgName("ladderMode")->Arg(6)->Arg(1);

void songMixOutputs(benchmark::State& state) {
    FpuGuard guard;
    auto mix = std::make_unique<SongMix>(6);
    mix->fill();
    for (auto _ : state) {
        std::memset(mix->channels, 0, sizeof mix->channels);
        Voice::renderOutputs(mix->voices, SongMix::kVoices, kBlock, rates, mix->mainPtr, mix->out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SongMix::kVoices * kBlock);
}
BENCHMARK(songMixOutputs);

// The filter stages and the output stages alone at lane width range(1) (2: the voices' own
// code, 4: SSE, 8: AVX2 where the CPU has it).
void songMixFilterWidth(benchmark::State& state) {
    FpuGuard guard;
    auto mix = std::make_unique<SongMix>(static_cast<int>(state.range(0)));
    mix->fill();
    const int width = static_cast<int>(state.range(1));
    for (auto _ : state) {
        Voice::renderFilterStages(mix->voices, SongMix::kVoices, mix->mainPtr, mix->secondPtr,
                                  kBlock, width);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SongMix::kVoices * kBlock);
}
BENCHMARK(songMixFilterWidth)->ArgNames({"ladderMode", "width"})->ArgsProduct({{6, 1}, {2, 4, 8}});

void songMixOutputWidth(benchmark::State& state) {
    FpuGuard guard;
    auto mix = std::make_unique<SongMix>(6);
    mix->fill();
    const int width = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::memset(mix->channels, 0, sizeof mix->channels);
        Voice::renderOutputs(mix->voices, SongMix::kVoices, kBlock, rates, mix->mainPtr, mix->out,
                             width);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SongMix::kVoices * kBlock);
}
BENCHMARK(songMixOutputWidth)->ArgName("width")->Arg(2)->Arg(4)->Arg(8);

// An aux-reading channel's pack of four voices: state-variable low-passes, filter 1 alone
// (routing 0) or two in series (routing 1), at lane width range(1). items/s counts
// voice-samples.
void fourVoiceFilters(benchmark::State& state) {
    FpuGuard guard;
    constexpr int kVoices = 4;
    const float routing = static_cast<float>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    auto v = std::make_unique<std::array<Voice, kVoices>>();
    static float main[kVoices][kMaxBlockFrames];
    static float second[kVoices][kMaxBlockFrames];
    Voice* voices[kVoices];
    float* mainPtr[kVoices];
    float* secondPtr[kVoices];
    for (int j = 0; j < kVoices; ++j) {
        Params q = heavyOscillatorsOnly();
        q[kParamFilter1 + kFilterMode] = 1.0f;
        q[kParamFilter2 + kFilterMode] = 1.0f;
        q[kParamFilterRouting] = routing;
        Voice& x = (*v)[j];
        x.init(uint32_t(j));
        x.setup(q.data(), rates);
        x.noteOn(40 + 5 * j, 100, rates);
        x.tick(rates);
        voices[j] = &x;
        mainPtr[j] = main[j];
        secondPtr[j] = second[j];
        for (int i = 0; i < kBlock; ++i) main[j][i] = (i + 3 * j) % 37 < 18 ? 0.4f : -0.3f;
    }
    for (auto _ : state) {
        Voice::renderFilterStages(voices, kVoices, mainPtr, secondPtr, kBlock, width);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVoices * kBlock);
}
BENCHMARK(fourVoiceFilters)->ArgNames({"routing", "width"})->ArgsProduct({{0, 1}, {4, 8}});

BENCHMARK(heavyVoice);
BENCHMARK(heavyVoiceGroupOf4);
BENCHMARK(lightVoiceGroupOf4);
BENCHMARK(heavyVoiceWithoutFilters);
BENCHMARK(lightVoice);

}  // namespace
}  // namespace vantorelle
