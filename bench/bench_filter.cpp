// Cost per sample of each filter kind and each distortion family over one control tick block,
// in place as the voice runs them. Items processed = samples (stereo: values).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/units/Distortion.h"
#include "synth/units/Filter.h"

namespace {

const vantorelle::RateConstants rates = vantorelle::RateConstants::forRate(44100);

using vantorelle::Distortion;
using vantorelle::Filter;
using vantorelle::kDistortionParamCount;
using vantorelle::kFilterParamCount;

constexpr int kBlock = 128;  // one control tick at 44100 Hz

std::vector<float> noiseBlock(int count) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(count);
    for (float& x : v) x = d(rng);
    return v;
}

// Items processed = samples, plus the time per sample as its own counter (shown in seconds
// with an SI prefix, e.g. 8.3n = 8.3 ns).
void countSamples(benchmark::State& state, int perIteration) {
    state.SetItemsProcessed(state.iterations() * perIteration);
    state.counters["time_per_sample"] = benchmark::Counter(
        perIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Source and work buffers: the work buffer is refreshed from the source each block so the
// filtered signal stays a plain noise input instead of decaying or growing.
struct Buffers {
    explicit Buffers(int count) : source(noiseBlock(count)), work(count) {}
    void refresh() { std::memcpy(work.data(), source.data(), source.size() * sizeof(float)); }
    std::vector<float> source;
    std::vector<float> work;
};

void BM_Filter(benchmark::State& state) {
    vantorelle::FpuGuard guard;
    Filter f;
    f.init();
    const float p[kFilterParamCount] = {static_cast<float>(state.range(0)), 90.0f, 64.0f};
    f.setup(p, rates);
    Buffers b(kBlock);
    for (auto _ : state) {
        b.refresh();
        f.render(b.work.data(), b.work.data(), kBlock);
        benchmark::DoNotOptimize(b.work.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, kBlock);
}
BENCHMARK(BM_Filter)
    ->ArgName("mode")
    ->Arg(0)   // bypass (in place: nothing)
    ->Arg(1)   // state-variable low-pass
    ->Arg(2)   // band-pass
    ->Arg(3)   // high-pass
    ->Arg(4)   // notch
    ->Arg(5)   // peak
    ->Arg(6)   // ladder low-pass
    ->Arg(7);  // ladder high-pass

// Bypass from one buffer into another (the parallel routing's copy).
void BM_FilterBypassCopy(benchmark::State& state) {
    vantorelle::FpuGuard guard;
    Filter f;
    f.init();
    const float p[kFilterParamCount] = {0.0f, 90.0f, 64.0f};
    f.setup(p, rates);
    Buffers b(kBlock);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        f.render(b.source.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, kBlock);
}
BENCHMARK(BM_FilterBypassCopy);

// The heavy voice's chain: two ladder filters in series over one block.
void BM_TwoLaddersInSeries(benchmark::State& state) {
    vantorelle::FpuGuard guard;
    Filter f1, f2;
    f1.init();
    f2.init();
    const float p1[kFilterParamCount] = {6.0f, 90.0f, 64.0f};
    const float p2[kFilterParamCount] = {7.0f, 40.0f, 30.0f};
    f1.setup(p1, rates);
    f2.setup(p2, rates);
    Buffers b(kBlock);
    for (auto _ : state) {
        b.refresh();
        f1.render(b.work.data(), b.work.data(), kBlock);
        f2.render(b.work.data(), b.work.data(), kBlock);
        benchmark::DoNotOptimize(b.work.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, kBlock);
}
BENCHMARK(BM_TwoLaddersInSeries);

// The same chain through the fused pair loop.
void BM_TwoLaddersFused(benchmark::State& state) {
    vantorelle::FpuGuard guard;
    Filter f1, f2;
    f1.init();
    f2.init();
    const float p1[kFilterParamCount] = {6.0f, 90.0f, 64.0f};
    const float p2[kFilterParamCount] = {7.0f, 40.0f, 30.0f};
    f1.setup(p1, rates);
    f2.setup(p2, rates);
    Buffers b(kBlock);
    for (auto _ : state) {
        b.refresh();
        Filter::renderSeries(f1, f2, b.work.data(), b.work.data(), kBlock);
        benchmark::DoNotOptimize(b.work.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, kBlock);
}
BENCHMARK(BM_TwoLaddersFused);

void runDistortion(benchmark::State& state, bool stereo) {
    vantorelle::FpuGuard guard;
    Distortion d;
    d.init();
    const float p[kDistortionParamCount] = {static_cast<float>(state.range(0)), 60.0f, 70.0f,
                                            50.0f};
    d.setup(p, rates);
    const int values = stereo ? 2 * kBlock : kBlock;
    Buffers b(values);
    for (auto _ : state) {
        b.refresh();
        if (stereo) {
            d.renderStereo(b.work.data(), b.work.data(), kBlock);
        } else {
            d.render(b.work.data(), b.work.data(), kBlock);
        }
        benchmark::DoNotOptimize(b.work.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, values);
}

void BM_Distortion(benchmark::State& state) {
    runDistortion(state, false);
}
void BM_DistortionStereo(benchmark::State& state) {
    runDistortion(state, true);
}

// off, saturator, clipper, crusher, reducer, a state-variable and a ladder filter mode.
#define DISTORTION_MODES(b) \
    b->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(10)
DISTORTION_MODES(BENCHMARK(BM_Distortion));
DISTORTION_MODES(BENCHMARK(BM_DistortionStereo));

}  // namespace
