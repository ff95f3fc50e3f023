// The control pass alone over the embedded song, block after block as the renderer's calling
// thread runs it (the song's steps, then SynthEngine::controlBlock: voice set-ups and ticks,
// the channel parameters, the speech frames and the block's kept control), with nothing
// rendered. At several threads the calling thread runs it serially, so it bounds their speed.
// Counters: x_realtime (song seconds per wall-clock second), us_per_block, voices (the average
// number of voices in use per block).
//     build/bench/bench_control
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"

namespace vantorelle {
namespace {

constexpr int32_t kRate = 44100;

void controlPass(benchmark::State& state) {
    auto player = std::make_unique<SongPlayer>();
    if (!player->open(kEmbeddedSong, kEmbeddedSongSize, kRate, nullptr)) {
        state.SkipWithError("song image does not open");
        return;
    }
    SynthEngine& engine = player->engine;
    auto control = std::make_unique<BlockControl>();
    const int32_t frames = engine.tickLength();
    const uint64_t blocks = (player->lengthFrames + uint64_t(frames) - 1) / uint64_t(frames);
    double voices = 0.0;
    for (auto _ : state) {
        player->rewind();
        Sequencer::CallSteps steps{&player->sequencer, 0};
        steps.start();
        uint64_t nextDue = 0;
        voices = 0.0;
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t at = b * uint64_t(frames);
            if (at >= nextDue) nextDue = Sequencer::CallSteps::take(&steps, engine, at);
            engine.controlBlock(*control);
            voices += control->voiceStart[kChannelCount];
        }
        benchmark::DoNotOptimize(control->voices[0].envelope);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(player->lengthFrames) / kRate * iterations,
                           benchmark::Counter::kIsRate);
    state.counters["us_per_block"] = benchmark::Counter(
        static_cast<double>(blocks) * iterations,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["voices"] = voices / static_cast<double>(blocks);
}
BENCHMARK(controlPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace vantorelle
