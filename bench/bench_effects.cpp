// Cost per frame of the effect units at 44100 Hz in 128-frame blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rigs/MasterChain.h"
#include "rigs/TestBuses.h"
#include "speech/SpeechVoice.h"
#include "synth/SynthEngine.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Channel.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/units/DcBlocker.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

// Counts frames, not values: a stereo buffer holds 2 * kBlock = 256 floats, while the render calls
// take the frame count 128.
constexpr int kBlock = 128;

// The song's master settings (GlobalParams bytes 0..21).
constexpr float kGlobals[kGlobalParamCount] = {67, 118, 36, 96, 115, 106, 84,  100, 44, 10, 58,
                                               15, 126, 1,  1,  1,   0,   109, 12,  0,  64, 32};

// Uniform values in [-0.5, 0.5). The seed alone decides the contents, so the variants of one
// benchmark all work on the same signal, and different seeds keep buffers from being copies of
// each other.
std::vector<float> noise(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

// Called after the timing loop, when iterations() is final. kIsRate divides the frames by the
// measured time and kInvert flips that into seconds per frame: 1000 iterations in 1 ms are 128000
// frames, shown as about 7.8 ns.
void perFrame(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ChannelStripEverythingOn(benchmark::State& state) {
    // Scoped guard: built before the units and alive until the function returns, so the whole
    // timed loop runs under it.
    FpuGuard guard;
    // Declared ahead of the channel, which is handed raw pointers into them, so they are destroyed
    // after it. init gets 2047, the last index, not the size.
    std::vector<float> left(2048), right(2048);
    // The for_overwrite form leaves members without initialisers indeterminate, so init has to run
    // before setup or any rendering.
    auto channel = std::make_unique_for_overwrite<Channel>();
    channel->init(left.data(), right.data(), 2047);
    // Aux returns and sends, shelf, saturator, chorus, RMS stereo compressor with look-ahead.
    const float p[kChannelParamCount] = {
        100, 40, 40, 50,  50, 60, 60, static_cast<float>(state.range(0)),
        80,  1,  40, 100, 64, 90, 80, 30,
        33,  70, 20, 40,  2,  1,  0,  3,
        90,  60, 10, 50,  70};
    // Sets the strip up before the first pass; the loop repeats the call with the same values, so
    // per_frame includes the cost of one setup per block.
    channel->setup(p, rates);
    auto buses = std::make_unique<test::TestBuses>();
    std::memset(static_cast<void*>(buses.get()), 0, sizeof(test::TestBuses));
    const std::vector<float> input = noise(2 * kBlock, 1);
    const std::vector<float> aux = noise(2 * kBlock, 2);
    std::memcpy(buses->auxBus1, aux.data(), sizeof(float) * 2 * kBlock);
    std::memcpy(buses->auxBus2, aux.data(), sizeof(float) * 2 * kBlock);
    for (auto _ : state) {
        // Restores the same input for each pass, whatever the last one left in the buffer. The
        // copy of 256 floats is inside the timed loop and counts towards per_frame.
        std::memcpy(buses->channelBuffer, input.data(), sizeof(float) * 2 * kBlock);
        channel->setup(p, rates);  // once per control tick, as the engine does
        test::renderStrip(*channel, kBlock, rates, *buses);
        // Makes the compiler treat the result as used, so that it can't drop the rendering as dead
        // work.
        benchmark::DoNotOptimize(buses->mainBus[0]);
    }
    perFrame(state);
}
BENCHMARK(ChannelStripEverythingOn)->Arg(0)->Arg(1)->ArgName("fxOrder");

// The song's aux-reading "wash" strip (RMS stereo compressor, flanger ahead of the distortion,
// aux 2 return): Channel::process (0), or its units one after the other over the block (1).
void WashStrip(benchmark::State& state) {
    FpuGuard guard;
    const bool unitByUnit = state.range(0) != 0;
    std::vector<float> left(2048), right(2048);
    auto channel = std::make_unique_for_overwrite<Channel>();
    channel->init(left.data(), right.data(), 2047);
    // Everything not set below stays 0; the chorus and compressor values go into consecutive slots
    // from their group's first index.
    float p[kChannelParamCount] = {};
    p[kChannelAux2Return] = 127;
    p[kChannelReverbSend] = 30;
    p[kChannelFxOrder] = 1;
    const float chorus[kModDelayParamCount] = {78, 80, 1, 2, 20, 8, 64};
    for (int k = 0; k < kModDelayParamCount; ++k) p[kChannelModDelay + k] = chorus[k];
    const float comp[kCompressorParamCount] = {2, 1, 0, 0, 70, 100, 40, 100, 80};
    for (int k = 0; k < kCompressorParamCount; ++k) p[kChannelCompressor + k] = comp[k];
    // Set up once, outside the loop, so unlike in ChannelStripEverythingOn the timing holds no
    // parameter work.
    channel->setup(p, rates);
    auto buses = std::make_unique<test::TestBuses>();
    std::memset(static_cast<void*>(buses.get()), 0, sizeof(test::TestBuses));
    const std::vector<float> aux = noise(2 * kBlock, 2);
    std::memcpy(buses->auxBus2, aux.data(), sizeof(float) * 2 * kBlock);
    float* const buffer = buses->channelBuffer;
    float* const levels = buses->scratch.levelScratch;
    for (auto _ : state) {
        // The strip's own input is silence, so the aux 2 return is the only signal that enters it.
        std::memset(buffer, 0, sizeof(float) * 2 * kBlock);
        if (unitByUnit) {
            // The unit calls below spell out by hand the order chosen by fxOrder 1, with the delay
            // ahead of the distortion. A change to kChannelFxOrder above needs the same change
            // here, or the two variants stop doing comparable work.
            for (int i = 0; i < 2 * kBlock; ++i) buffer[i] += aux[i] * channel->aux2Return;
            channel->inputDc.process(buffer, buffer, kBlock, rates);
            channel->compressor.render(buffer, kBlock, levels);
            channel->delay.renderChannel(buffer, kBlock);
            channel->distortion.renderStereo(buffer, buffer, kBlock);
            channel->postDistortionDc.process(buffer, buffer, kBlock, rates);
        } else {
            channel->process(buffer, kBlock, buses->aux(), levels, rates);
        }
        benchmark::DoNotOptimize(buffer[0]);
    }
    perFrame(state);
}
BENCHMARK(WashStrip)->Arg(0)->Arg(1)->ArgName("unitByUnit");

// Eight channels' DC blockers: one after the other (width 1), or side by side in lanes of 2
// (scalar), 4 (SSE) or 8 (AVX2) floats. per_frame counts frames of one channel.
void DcBlockers(benchmark::State& state) {
    FpuGuard guard;
    const int width = static_cast<int>(state.range(0));
    constexpr int kChannels = 8;
    DcBlocker blockers[kChannels] = {};
    std::vector<float> buffers[kChannels];
    DcBlocker* b[kChannels];
    float* buf[kChannels];
    for (int k = 0; k < kChannels; ++k) {
        // Seeds 10 to 17, so each channel filters its own noise.
        buffers[k] = noise(2 * kBlock, 10 + k);
        b[k] = &blockers[k];
        buf[k] = buffers[k].data();
    }
    for (auto _ : state) {
        // Both paths filter in place and the buffers are not refilled, so no copy is timed and
        // each pass takes the previous pass's output as its input.
        if (width == 1)
            for (int k = 0; k < kChannels; ++k) blockers[k].process(buf[k], buf[k], kBlock, rates);
        else
            DcBlocker::processGroup(b, buf, kChannels, kBlock, rates, width);
        benchmark::DoNotOptimize(buf[0][0]);
    }
    // One iteration covers 128 * 8 = 1024 channel frames. perFrame would count only 128 and report
    // the cost of all eight channels together.
    const double frames = static_cast<double>(state.iterations()) * kBlock * kChannels;
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DcBlockers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("width");

void ReverbRender(benchmark::State& state) {
    FpuGuard guard;
    auto reverb = std::make_unique_for_overwrite<Reverb>();
    reverb->init();
    reverb->setup(GlobalParamsView(kGlobals).reverb(), rates);
    // The send is mono, one value per frame, while the output has two.
    const std::vector<float> in = noise(kBlock, 3);
    std::vector<float> out(2 * kBlock);
    for (auto _ : state) {
        reverb->render(kBlock, in.data(), out.data());
        benchmark::DoNotOptimize(out[0]);
    }
    perFrame(state);
}
BENCHMARK(ReverbRender);

void GlobalDelaySend(benchmark::State& state) {
    FpuGuard guard;
    // Much longer lines than the channel strip's: 32768 samples are about 0.74 s at 44100 Hz,
    // against 46 ms for 2048.
    std::vector<float> left(32768), right(32768);
    ModulatedDelay delay;
    delay.init(left.data(), right.data(), 32767);
    delay.setup(GlobalParamsView(kGlobals).delay(), rates);
    const std::vector<float> in = noise(kBlock, 4);
    std::vector<float> out(2 * kBlock);
    for (auto _ : state) {
        delay.renderSend(kBlock, in.data(), out.data());
        benchmark::DoNotOptimize(out[0]);
    }
    perFrame(state);
}
BENCHMARK(GlobalDelaySend);

// Argument: detector (0 peak linked, 1 RMS linked, 2 peak stereo, 3 RMS stereo).
void MasterCompressor(benchmark::State& state) {
    FpuGuard guard;
    const int detector = static_cast<int>(state.range(0));
    float p[kCompressorParamCount];
    // Starts from the song's compressor settings. The size comes from p, so kGlobals must hold
    // kCompressorParamCount values from kGlobalCompressor on.
    std::memcpy(p, &kGlobals[kGlobalCompressor], sizeof(p));
    // Bit 0 picks the mode and bit 1 the stereo switch: detector 2 gives mode 1 (peak) with stereo
    // 1.
    p[kCompMode] = (detector & 1) ? 2.0f : 1.0f;
    p[kCompStereo] = (detector & 2) ? 1.0f : 0.0f;
    auto comp = std::make_unique_for_overwrite<Compressor>();
    comp->init();
    comp->setup(p);
    const std::vector<float> input = noise(2 * kBlock, 5);
    std::vector<float> block(2 * kBlock), scratch(2 * kBlock);
    for (auto _ : state) {
        // The compressor works in place; without the fresh copy it would compress its own output
        // again on every pass.
        std::memcpy(block.data(), input.data(), sizeof(float) * 2 * kBlock);
        comp->render(block.data(), kBlock, scratch.data());
        benchmark::DoNotOptimize(block[0]);
    }
    perFrame(state);
}
// DenseRange includes both ends, so this makes four runs, 0 to 3.
BENCHMARK(MasterCompressor)->DenseRange(0, 3)->ArgName("detector");

// The master's DC blocker, cuts, compressor and meter with the song's settings: the units in
// turn (0) or in one pass (1).
void MasterTail(benchmark::State& state) {
    FpuGuard guard;
    const bool onePass = state.range(0) != 0;
    // Built once, so the units' state carries on from block to block as in a continuous signal.
    test::MasterChain master(kGlobals, rates);
    const std::vector<float> mix = noise(2 * kBlock, 7);
    std::vector<float> bus(2 * kBlock), scratch(2 * kBlock);
    float meter[2] = {};
    for (auto _ : state) {
        std::memcpy(bus.data(), mix.data(), sizeof(float) * 2 * kBlock);
        if (onePass) {
            master.compressor->renderAfter(master.dc, master.cut, rates, bus.data(), kBlock,
                                           scratch.data(), 0, meter);
        } else {
            master.dc.process(bus.data(), bus.data(), kBlock, rates);
            master.cut.process(bus.data(), kBlock);
            master.compressor->render(bus.data(), kBlock, scratch.data());
            // renderAfter takes the meter too, so the separate path has to include this step for
            // the two timings to cover the same stages.
            SynthEngine::meterBlock(0, meter, bus.data(), kBlock);
        }
        benchmark::DoNotOptimize(bus[0]);
    }
    perFrame(state);
}
BENCHMARK(MasterTail)->Arg(0)->Arg(1)->ArgName("onePass");

// Reverb, stereo delay, DC blocker, cuts and compressor with the song's settings.
void MasterSection(benchmark::State& state) {
    FpuGuard guard;
    test::MasterChain master(kGlobals, rates);
    const std::vector<float> sends = noise(kBlock, 6);
    // The same seed as in MasterTail, so both benchmarks process the same mix.
    const std::vector<float> mix = noise(2 * kBlock, 7);
    std::vector<float> bus(2 * kBlock), scratch(2 * kBlock);
    for (auto _ : state) {
        std::memcpy(bus.data(), mix.data(), sizeof(float) * 2 * kBlock);
        master.render(kBlock, sends.data(), bus.data(), scratch.data(), rates);
        benchmark::DoNotOptimize(bus[0]);
    }
    perFrame(state);
}
BENCHMARK(MasterSection);

// The speech voice's filter bank over a block of channel 16's voices, gliding between the
// elements of a spoken text (one frame update per block, as the engine runs it).
void FormantBankRender(benchmark::State& state) {
    FpuGuard guard;
    auto voice = std::make_unique<SpeechVoice>();
    // Only the first slot gets a text; any further slots are null pointers.
    const char* texts[kSpeechTextSlots] = {"hehlow wurld aaiy"};
    voice->setRate(44100);
    voice->init();
    voice->setTexts(texts);
    const std::vector<float> excitation = noise(2 * kBlock, 8);
    std::vector<float> buffer(2 * kBlock);
    for (auto _ : state) {
        // Runs ahead of render in each pass, so per_frame includes one tick spread over 128
        // frames.
        voice->tick();
        std::memcpy(buffer.data(), excitation.data(), sizeof(float) * 2 * kBlock);
        voice->render(buffer.data(), kBlock);
        benchmark::DoNotOptimize(buffer[0]);
    }
    perFrame(state);
}
BENCHMARK(FormantBankRender);

}  // namespace
}  // namespace vantorelle
