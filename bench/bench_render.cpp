// Whole-song render speed as a multiple of real time, the WAV stream included (as the renderer
// writes it, into a sink that drops the bytes), at 1, 2 and 4 render threads and chunks of 1, 8
// and 32 blocks, and at the default thread count (threads 0) (arguments: threads/chunk): the
// embedded song, and a dense workload of fourteen busy channels with about thirty voices
// sounding on average. Counters: x_realtime (song seconds per wall-clock second), cpu_s (CPU
// seconds of the process, every thread, per rendering), voices (the average number of voices
// in use per WAV chunk), threads, and per render thread t its working and waiting seconds
// (tN_busy_s, master sections included; tN_wait_s), and moved_chunks (the share of chunks
// rendered a block at a time because a voice moved between channels inside them).
//     build/bench/bench_render
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongImageWriter.h"
#include "player/SongPlayer.h"
#include "player/WaveWriter.h"
#include "synth/RenderWorkers.h"

namespace vantorelle {
namespace {

constexpr int32_t kRate = 44100;

// Oscillator o's field (o = 0, 1, 2) and channel-strip group fields in the patch record.
constexpr int osc(int o, int field) {
    return kParamOsc1 + kOscillatorParamCount * o + field;
}
constexpr int kChorus = kChannelModDelay, kComp = kChannelCompressor;

PatchRecord densePatch(int c) {
    PatchRecord p;
    p.voice.fill(0);
    p.channel.fill(0);
    p.voice[kParamPan] = static_cast<uint8_t>(24 + 6 * c);  // spread across the stereo field
    p.voice[kParamTranspose] = 76;
    for (int o = 0; o < 3; ++o) {
        p.voice[osc(o, kOscCoarse)] = 64;
        p.voice[osc(o, kOscFine)] = static_cast<uint8_t>(60 + 4 * o);
    }
    // Oscillator mixes and filter kinds vary over the channels, as in a real arrangement.
    const uint8_t modes[4][3] = {{1, 2, 0}, {1, 1, 3}, {2, 3, 0}, {1, 4, 5}};
    for (int o = 0; o < 3; ++o) {
        p.voice[osc(o, kOscMode)] = modes[c % 4][o];
        p.voice[osc(o, kOscColour)] = static_cast<uint8_t>(30 + 20 * o + c);
        p.voice[osc(o, kOscGain)] = 80;
    }
    const uint8_t filters[7][2] = {{1, 0}, {6, 0}, {1, 6}, {2, 3}, {6, 1}, {5, 0}, {1, 2}};
    p.voice[kParamFilter1 + kFilterMode] = filters[c % 7][0];
    p.voice[kParamFilter1 + kFilterCutoff] = static_cast<uint8_t>(60 + 3 * c);
    p.voice[kParamFilter1 + kFilterResonance] = 50;
    p.voice[kParamFilter2 + kFilterMode] = filters[c % 7][1];
    p.voice[kParamFilter2 + kFilterCutoff] = 90;
    p.voice[kParamFilter2 + kFilterResonance] = 30;
    p.voice[kParamFilterRouting] = static_cast<uint8_t>(c % 3 == 2 ? 2 : 1);  // parallel, serial
    p.voice[kParamFilterBalance] = 64;
    if (c % 3 == 0) {
        p.voice[kParamDistortion + kDistMode] = 1;  // saturate
        p.voice[kParamDistortion + kDistGain] = 70;
        p.voice[kParamDistortion + kDistParamA] = 64;
    }
    const uint8_t env1[kEnvelopeParamCount] = {10, 70, 90, 64, 60, 127};
    const uint8_t env2[kEnvelopeParamCount] = {0, 60, 40, 64, 50, 127};
    for (int i = 0; i < kEnvelopeParamCount; ++i) {
        p.voice[kParamEnv1 + i] = env1[i];
        p.voice[kParamEnv2 + i] = env2[i];
    }
    p.voice[kParamLfo1 + kLfoWave] = 1;  // triangle
    p.voice[kParamLfo1 + kLfoRate] = 60;
    p.voice[kParamLfo1 + kLfoAmount] = 30;
    p.routes = {{kSourceEnv2, 90, kParamFilter1 + kFilterCutoff},
                {kSourceLfo1, 80, osc(1, kOscColour)}};
    p.channel[kChannelVolume] = 90;
    p.channel[kChannelReverbSend] = static_cast<uint8_t>(20 + 2 * c);
    p.channel[kChannelDelaySend] = c % 2 ? 20 : 0;
    p.channel[kChannelAux1Send] = c < 6 ? 30 : 0;
    p.channel[kChorus + kModDelayMix] = c % 4 == 1 ? 90 : 64;  // chorus on every fourth channel
    p.channel[kChorus + kModDelayFeedback] = 64;
    p.channel[kChorus + kModDelayTimeL] = 20;
    p.channel[kChorus + kModDelayTimeR] = 30;
    p.channel[kChorus + kModDelayRate] = 40;
    p.channel[kChorus + kModDelayDepth] = 30;
    p.channel[kChorus + kModDelayPhase] = 64;
    p.channel[kComp + kCompMode] = c % 3 == 1 ? 1 : 0;  // compressor on every third channel
    p.channel[kComp + kCompThreshold] = 90;
    p.channel[kComp + kCompRatio] = 64;
    p.channel[kComp + kCompOutGain] = 64;
    p.channel[kChannelBassBoost] = c % 5 == 0 ? 60 : 0;
    if (c == 12) {
        // Hears the first channels through aux bus 1.
        p.voice[osc(0, kOscMode)] = 6;
        p.channel[kChannelAux1Return] = 60;
        p.channel[kChannelAux1Send] = 0;
    }
    p.polyphony = 3;
    return p;
}

// Fourteen channels, each playing a two-note chord every half note whose release rings into the
// next; a minute long.
std::vector<uint8_t> denseSong() {
    SongImageWriter w;
    w.ticksPerQuarter = 96;
    w.tempos.push_back({0, 500000});
    std::vector<PatchRecord> bank;
    for (int c = 0; c < 14; ++c) bank.push_back(densePatch(c));
    w.patchBank = SongImageWriter::buildPatchBank(bank);
    w.globals = {67,  118, 36, 96, 90, 70,  60, 62, 40, 20, 80, 10,
                 120, 1,   1,  1,  0,  109, 12, 0,  64, 32, 0};
    const uint32_t halfNote = 192;
    for (int c = 0; c < 14; ++c) {
        w.program(c, 0, static_cast<uint8_t>(c));
        for (uint32_t bar = 0; bar < 60; ++bar) {
            const uint32_t t = bar * halfNote + static_cast<uint32_t>(c) * 7;
            const int root = 36 + (c % 5) * 5 + static_cast<int>(bar % 4) * 2;
            for (int k : {0, 7}) {
                w.note(c, t, static_cast<uint8_t>(root + k), 100);
                w.note(c, t + halfNote - 40, static_cast<uint8_t>(root + k), 0);
            }
        }
    }
    w.sortByTick();
    w.setEndToLastEvent();
    return w.build().value();
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct DropBytes : ByteSink {
    bool write(const void*, size_t) override { return true; }
};

// The voices in use after each WAV chunk (the progress callback takes no context).
const SynthEngine* sampledEngine = nullptr;
double voiceChunks = 0.0, chunks = 0.0;
void sampleVoices(float) {
    int32_t counts[kChannelCount + 1];
    sampledEngine->voiceCounts(counts);
    voiceChunks += counts[kChannelCount];
    chunks += 1.0;
}

void renderSong(benchmark::State& state, const uint8_t* image, size_t size) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    if (!player->open(image, size, kRate, nullptr)) {
        state.SkipWithError("song image does not open");
        return;
    }
    // Exactly the asked threads, even beyond the allowed cores, so that runs compare; the
    // counter says how many ran. 0: the renderer's default.
    const int asked = static_cast<int>(state.range(0));
    RenderWorkers workers(asked, asked > 0);
    player->engine.setWorkers(&workers);
    player->engine.setChunkBlocks(static_cast<int32_t>(state.range(1)));
    sampledEngine = &player->engine;
    voiceChunks = chunks = 0.0;
    WaveProgress progress;
    progress.callback = &sampleVoices;
    DropBytes sink;
    double frames = 0.0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        player->rewind();
        const WaveResult result = writeWave(player->sequencer, player->engine, player->lengthFrames,
                                            kRate / 8, WaveOptions{}, progress, sink);
        frames = static_cast<double>(result.frames);
    }
    const double cpu = processCpuSeconds() - cpuStart;
    player->engine.setWorkers(nullptr);
    const double seconds = frames / kRate;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["voices"] = chunks > 0.0 ? voiceChunks / chunks : 0.0;
    state.counters["threads"] = workers.threads();
    // Where each render thread's time went in the last rendering (rewind clears the clocks),
    // and the share of its threaded chunks rendered a block at a time (a voice moved between
    // channels inside them).
    const RenderPipeline& pipeline = player->engine.pipeline;
    if (pipeline.threadedChunks > 0)
        state.counters["moved_chunks"] =
            double(pipeline.chunksWithMoves) / double(pipeline.threadedChunks);
    for (int t = 0; t < workers.threads(); ++t) {
        const std::string thread = "t" + std::to_string(t);
        state.counters[thread + "_busy_s"] = 1e-9 * double(pipeline.threadTime[t].busyNs);
        state.counters[thread + "_wait_s"] = 1e-9 * double(pipeline.threadTime[t].waitNs);
    }
}

void embeddedSong(benchmark::State& state) {
    renderSong(state, kEmbeddedSong, kEmbeddedSongSize);
}

void denseWorkload(benchmark::State& state) {
    static const std::vector<uint8_t> image = denseSong();
    renderSong(state, image.data(), image.size());
}

// Threads and chunk size; one thread renders block by block whatever the chunk.
void threadsAndChunks(benchmark::internal::Benchmark* b) {
    b->Args({1, 1});
    for (int threads : {2, 4})
        for (int chunk : {1, 8, 32}) b->Args({threads, chunk});
    b->Args({0, 0});
    b->ArgNames({"threads", "chunk"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(embeddedSong)->Apply(threadsAndChunks);
BENCHMARK(denseWorkload)->Apply(threadsAndChunks);

}  // namespace
}  // namespace vantorelle
