// Oscillator cost per sample as the embedded song drives it: sixteen oscillators of one mode at
// the song's spread of pitches (most increments between 2^25 and 2^27, a few cycles per block)
// and colours, one 128-sample block each per pass, at each lane width (0: the CPU's widest,
// through the call without a width); and voices' noise generators one by one or side by side.
// items/s counts samples.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>

#include "rigs/TestBuses.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/LaneWidth.h"
#include "synth/voice/Oscillator.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

constexpr int kBlock = 128;
constexpr int kSpread = 16;

// The buffer cleared as the voice clears it, through the library's memset (a fixed-size memset
// inlined as 16-byte stores would stall the oscillators' 32-byte loads).
void* (*volatile clearBuffer)(void*, int, size_t) = std::memset;

Oscillator makeOscillator(int mode, float note, float colour, int index = 0) {
    Oscillator o;
    o.init(index);
    o.note = note;
    const float params[kOscillatorParamCount] = {
        static_cast<float>(mode), 0.0f, 64.0f, 64.0f, colour, 100.0f};
    o.setup(params, rates);
    return o;
}

void oscillatorSpread(benchmark::State& state) {
    FpuGuard guard;
    const int mode = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    if (width > simd::supportedLaneWidth()) {
        state.SkipWithError("lane width not supported by this CPU");
        return;
    }
    constexpr float kNotes[kSpread] = {55, 62, 67, 70, 72, 74, 76,  79,
                                       81, 83, 86, 88, 91, 95, 100, 110};
    constexpr float kColours[8] = {10, 30, 50, 64, 80, 100, 120, 40};
    std::array<Oscillator, kSpread> oscs;
    for (int k = 0; k < kSpread; ++k) oscs[k] = makeOscillator(mode, kNotes[k], kColours[k % 8]);
    auto buses = std::make_unique<test::TestBuses>();
    float buffer[kSpread][kBlock];
    for (auto _ : state) {
        for (int k = 0; k < kSpread; ++k) {
            clearBuffer(buffer[k], 0, sizeof buffer[k]);
            if (width == 0)
                oscs[k].render(buffer[k], kBlock, buses->auxBus1, buses->auxBus2);
            else
                oscs[k].render(buffer[k], kBlock, buses->auxBus1, buses->auxBus2, width);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSpread * kBlock);
}
// Sixteen oscillators of one mode with increments from 2^bits to about 1.5 * 2^bits (a cycle
// every 2^(32 - bits) samples or a little less): where the edges come often, where seldom.
void oscillatorAt(benchmark::State& state) {
    FpuGuard guard;
    const int mode = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int bits = static_cast<int>(state.range(2));
    if (width > simd::supportedLaneWidth()) {
        state.SkipWithError("lane width not supported by this CPU");
        return;
    }
    std::array<Oscillator, kSpread> oscs;
    constexpr float kColours[8] = {10, 30, 50, 64, 80, 100, 120, 40};
    for (int k = 0; k < kSpread; ++k) {
        oscs[k] = makeOscillator(mode, 60, kColours[k % 8]);
        oscs[k].increment = (1u << bits) + k * (1u << (bits - 5));
        oscs[k].phase = k * 0x12345678u;
    }
    auto buses = std::make_unique<test::TestBuses>();
    float buffer[kSpread][kBlock];
    for (auto _ : state) {
        for (int k = 0; k < kSpread; ++k) {
            clearBuffer(buffer[k], 0, sizeof buffer[k]);
            oscs[k].render(buffer[k], kBlock, buses->auxBus1, buses->auxBus2, width);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSpread * kBlock);
}
BENCHMARK(oscillatorAt)
    ->ArgNames({"mode", "width", "bits"})
    ->ArgsProduct({{1, 2}, {2, 4, 8}, {23, 25, 27, 28, 29}});
BENCHMARK(oscillatorSpread)->ArgNames({"mode", "width"})->ArgsProduct({{1, 2, 3, 5}, {0, 2, 4, 8}});

// count voices whose first oscillator is a noise generator (the others silent): one by one
// (width 0), or through Oscillator::renderGroup with lanes of that width.
void noiseVoices(benchmark::State& state) {
    FpuGuard guard;
    const int count = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    if (width > simd::supportedLaneWidth()) {
        state.SkipWithError("lane width not supported by this CPU");
        return;
    }
    constexpr int kMaxVoices = 8;
    constexpr int kPerVoice = 3;
    std::array<Oscillator, kMaxVoices * kPerVoice> oscs;
    Oscillator* pointers[kMaxVoices * kPerVoice];
    float buffer[kMaxVoices][kBlock];
    float* buffers[kMaxVoices];
    for (int j = 0; j < kMaxVoices; ++j) {
        for (int k = 0; k < kPerVoice; ++k) {
            oscs[j * kPerVoice + k] = makeOscillator(k == 0 ? 4 : 0, 60.0f, 20.0f + 10.0f * j, k);
            pointers[j * kPerVoice + k] = &oscs[j * kPerVoice + k];
        }
        buffers[j] = buffer[j];
    }
    auto buses = std::make_unique<test::TestBuses>();
    for (auto _ : state) {
        clearBuffer(buffer, 0, sizeof buffer);
        if (width > 0) {
            Oscillator::renderGroup(pointers, kPerVoice, buffers, count, kBlock, buses->auxBus1,
                                    buses->auxBus2, width);
        } else {
            for (int j = 0; j < count; ++j)
                for (int k = 0; k < kPerVoice; ++k)
                    pointers[j * kPerVoice + k]->render(buffers[j], kBlock, buses->auxBus1,
                                                        buses->auxBus2);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count * kBlock);
}
BENCHMARK(noiseVoices)->ArgNames({"voices", "width"})->ArgsProduct({{1, 2, 4, 6, 8}, {0, 4, 8}});

}  // namespace
}  // namespace vantorelle
