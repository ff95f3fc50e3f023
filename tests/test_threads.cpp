// The threaded render against the one-thread render: the same bits in every case.
//
// The song is made for the render threads' cases: channels that feed the aux buses, a channel
// that hears one through its return and feeds the other, one whose oscillator hears that one,
// sends to the reverb and the delay, voices stolen within a channel and across channels (all 64
// in use, so a channel's latest voice may sound on another channel), channel routes from voice
// sources, a program change that frees sounding voices, a muted channel, the speech channel,
// all sound off, the speech voice silenced and a reset, all delivered between render calls or
// through the calls' control source, in calls of many sizes.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "player/Sequencer.h"
#include "synth/RenderWorkers.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

constexpr int kOsc1 = kParamOsc1, kOsc2 = kParamOsc2, kFilter1 = kParamFilter1;

void osc(PatchRecord& p, int at, int mode, int coarse, int colour, int gain) {
    p.voice[at + kOscMode] = uint8_t(mode);
    p.voice[at + kOscCoarse] = uint8_t(coarse);
    p.voice[at + kOscFine] = 64;
    p.voice[at + kOscColour] = uint8_t(colour);
    p.voice[at + kOscGain] = uint8_t(gain);
}

void env1(PatchRecord& p, int attack, int release) {
    p.voice[kParamEnv1 + 0] = uint8_t(attack);
    p.voice[kParamEnv1 + 1] = 70;   // decay
    p.voice[kParamEnv1 + 2] = 100;  // sustain
    p.voice[kParamEnv1 + 3] = 64;
    p.voice[kParamEnv1 + 4] = uint8_t(release);
    p.voice[kParamEnv1 + 5] = 127;
}

std::vector<PatchRecord> patches() {
    std::vector<PatchRecord> bank;
    // 0: a lead feeding aux bus 1, the reverb and the delay; three voices, so it steals.
    PatchRecord lead = neutralPatch();
    osc(lead, kOsc1, 1, 64, 100, 90);
    lead.voice[kFilter1 + kFilterMode] = 1;
    lead.voice[kFilter1 + kFilterCutoff] = 80;
    env1(lead, 10, 60);
    lead.channel[kChannelAux1Send] = 70;
    lead.channel[kChannelReverbSend] = 50;
    lead.channel[kChannelDelaySend] = 40;
    lead.polyphony = 3;
    bank.push_back(lead);
    // 1: noise hits feeding aux bus 2, with a compressor.
    PatchRecord perc = neutralPatch();
    osc(perc, kOsc1, 4, 90, 50, 110);
    env1(perc, 0, 20);
    perc.channel[kChannelAux2Send] = 60;
    perc.channel[kChannelCompressor + kCompMode] = 1;
    perc.channel[kChannelCompressor + kCompThreshold] = 80;
    perc.channel[kChannelCompressor + kCompRatio] = 90;
    perc.polyphony = 2;
    bank.push_back(perc);
    // 2: hears aux bus 1 through its return and feeds aux bus 2, with a chorus.
    PatchRecord pad = neutralPatch();
    osc(pad, kOsc1, 2, 52, 64, 60);
    env1(pad, 40, 70);
    pad.channel[kChannelAux1Return] = 90;
    pad.channel[kChannelAux2Send] = 50;
    pad.channel[kChannelModDelay + kModDelayMix] = 100;
    pad.channel[kChannelModDelay + kModDelayTimeL] = 30;
    pad.channel[kChannelModDelay + kModDelayRate] = 50;
    pad.channel[kChannelModDelay + kModDelayDepth] = 40;
    pad.polyphony = 4;
    bank.push_back(pad);
    // 3: an oscillator that hears aux bus 2 (fed by 1 and 2).
    PatchRecord resonator = neutralPatch();
    osc(resonator, kOsc1, 7, 64, 64, 100);
    resonator.voice[kFilter1 + kFilterMode] = 2;
    resonator.voice[kFilter1 + kFilterCutoff] = 70;
    resonator.voice[kFilter1 + kFilterResonance] = 100;
    env1(resonator, 20, 80);
    resonator.channel[kChannelReverbSend] = 40;
    resonator.polyphony = 2;
    bank.push_back(resonator);
    // 4: many long voices, with channel routes from the latest voice's envelope and LFO.
    PatchRecord choir = neutralPatch();
    osc(choir, kOsc1, 3, 64, 64, 70);
    osc(choir, kOsc2, 1, 76, 90, 40);
    choir.voice[kFilter1 + kFilterMode] = 6;
    choir.voice[kFilter1 + kFilterCutoff] = 70;
    env1(choir, 30, 110);
    choir.voice[kParamLfo1 + kLfoWave] = 1;
    choir.voice[kParamLfo1 + kLfoRate] = 70;
    choir.voice[kParamLfo1 + kLfoAmount] = 80;
    choir.routes = {{kSourceLfo1, 100, kPatchChannelBlock + kChannelVolume},
                    {kSourceEnv1, 90, kPatchChannelBlock + kChannelReverbSend}};
    choir.channel[kChannelVolume] = 60;
    choir.polyphony = 16;
    bank.push_back(choir);
    // 5: the speech channel's excitation.
    PatchRecord speech = neutralPatch();
    osc(speech, kOsc1, 1, 64, 127, 110);
    env1(speech, 4, 60);
    speech.polyphony = 3;
    bank.push_back(speech);
    return bank;
}

SongImageWriter threadSong() {
    SongImageWriter w = simpleSong(96, 500000);
    w.patchBank = SongImageWriter::buildPatchBank(patches());
    w.globals = {60,  100, 30, 90, 100, 90,  20, 28, 44, 10, 58, 10,
                 120, 1,   1,  1,  5,   100, 30, 5,  64, 40, 0};
    w.speechTexts = {"!hehlow wurld _", "3aa 2iy ow 3aa"};
    w.program(1, 0, 1);
    w.program(2, 0, 2);
    w.program(3, 0, 3);
    for (int c = 4; c < 10; ++c) w.program(c, 0, 4);
    w.program(15, 0, 5);
    for (int i = 0; i < 20; ++i) {
        const uint32_t t = 48 * i;
        for (int k = 0; k < 2; ++k) {  // two notes each time on three voices: stealing
            w.note(0, t, uint8_t(60 + (i * 5 + k * 7) % 24), 100);
            w.note(0, t + 90, uint8_t(60 + (i * 5 + k * 7) % 24), 0);
        }
        w.note(1, t, 38, 120);
        w.note(1, t + 20, 38, 0);
        if (i % 3 == 0) {
            w.note(2, t, uint8_t(48 + i), 90);
            w.note(2, t + 150, uint8_t(48 + i), 0);
            w.note(3, t + 10, 57, 100);
            w.note(3, t + 130, 57, 0);
        }
        // Six channels holding up to eleven long notes each: more than 64 voices, so the
        // oldest voice of any channel is taken.
        for (int c = 4; c < 10; ++c) {
            const uint8_t key = uint8_t(40 + c * 3 + i % 11);
            w.note(c, t + uint32_t(c), key, 80);
            w.note(c, t + uint32_t(c) + 500, key, 0);
        }
        if (i % 5 == 0) {
            w.note(15, t, 45, 100);
            w.note(15, t + 200, 45, 0);
        }
    }
    w.program(6, 600, 1);  // frees the channel's voices; later notes play the new patch
    w.controller(4, 1, 300, 90);
    w.sortByTick();
    w.setEndToLastEvent();
    return w;
}

// Events the song image cannot hold, at frames on the block grid: speech controller 4 selecting
// the second text (spoken from the next note-on, at 1.25 s), all sound off on a channel whose
// voices sound, then, while the text is spoken, a text that does not exist (silence from there
// on), and a reset; from kMuteFrame on channel 8 is left out of the mix.
struct Injected {
    uint32_t frame;
    uint8_t bytes[4];
};
constexpr Injected kInjected[] = {
    {40 * 128, {0xBF, 4, 1, kEventBufferEnd}},
    {235 * 128, {0xB5, 120, 0, kEventBufferEnd}},
    {500 * 128, {0xBF, 4, 9, kEventBufferEnd}},
    {1172 * 128, {0xFF, kEventBufferEnd}},
};
constexpr uint32_t kMuteFrame = 345 * 128;

// How the song's steps and the injected events reach the engine: processed between render
// calls (the player's real-time path, calls cut at the injected frames), or through the render
// calls' control source, before the block each is due at.
enum class Delivery { kBetweenCalls, kThroughSource };

// The control source of the test's render calls: the sequencer's steps, then the injected
// events and the mute due by the block.
struct SongSource {
    Sequencer::CallSteps steps;
    uint64_t callStart;  // frame of the song where the call begins
    size_t injected;

    static uint64_t take(void* context, SynthEngine& engine, uint64_t frame) {
        SongSource& s = *static_cast<SongSource*>(context);
        uint64_t next = Sequencer::CallSteps::take(&s.steps, engine, frame);
        const uint64_t at = s.callStart + frame;
        if (at >= kMuteFrame) engine.mutedChannels = 1u << 8;
        while (s.injected < std::size(kInjected) && kInjected[s.injected].frame <= at)
            engine.processEvents(kInjected[s.injected++].bytes);
        if (at < kMuteFrame) next = std::min<uint64_t>(next, kMuteFrame - s.callStart);
        if (s.injected < std::size(kInjected))
            next = std::min<uint64_t>(next, kInjected[s.injected].frame - s.callStart);
        return next;
    }
};

struct Coverage {
    int mostVoices = 0;
    bool latestVoiceElsewhere = false;  // a channel's latest voice sounds on another channel
    bool movedAcross = false;           // a sounding voice was taken by another channel
};

// The hashes of a rendering's frames and of its meters after every call (the channels' and
// the master's: after the reset they show what the master section, left without settings,
// lets through no more).
struct Rendered {
    uint64_t frames;
    uint64_t meters;
    // Chunks rendered on several threads, those of them rendered a block at a time because a
    // voice moved from one channel to another inside the chunk, and channels handed from one
    // thread to another between chunks.
    int64_t threadedChunks;
    int64_t chunksWithMoves;
    int64_t channelsHandedOver;
};

// The song's first frames with the given threads (0: none) and chunk size, in calls of
// callSize frames (0: sizes varying from 1 to 3001).
Rendered renderWith(const SongImageWriter& song, Delivery delivery, int threads, int chunk,
                    uint32_t callSize, uint32_t frames, Coverage* coverage = nullptr) {
    OpenedPlayer p = openPlayer(song);
    RenderWorkers workers(threads > 0 ? threads : 1, true);
    if (threads > 0) {
        EXPECT_EQ(workers.threads(), threads);
        p->engine.setWorkers(&workers);
    }
    p->engine.setChunkBlocks(chunk);
    p->play(0);
    SynthEngine& engine = p->engine;
    std::vector<float> out(2 * size_t(frames));
    uint32_t done = 0, size = callSize > 0 ? callSize : 1;
    size_t injected = 0;
    SongSource source{{&p->sequencer, 0}, 0, 0};
    const ControlSource control{&SongSource::take, &source};
    int32_t lastChannel[kVoiceCount];
    std::fill(std::begin(lastChannel), std::end(lastChannel), -1);
    uint64_t meterHash = 0;
    while (done < frames) {
        uint32_t n = std::min(size, frames - done);
        if (delivery == Delivery::kBetweenCalls) {
            if (done >= kMuteFrame) engine.mutedChannels = 1u << 8;
            if (injected < std::size(kInjected) && done == kInjected[injected].frame)
                engine.processEvents(kInjected[injected++].bytes);
            if (done < kMuteFrame) n = std::min(n, kMuteFrame - done);
            if (injected < std::size(kInjected)) n = std::min(n, kInjected[injected].frame - done);
            p->render(out.data() + 2 * done, n, 0);
        } else {
            source.callStart = done;
            source.steps.start();
            engine.render(out.data() + 2 * done, int32_t(n), nullptr, 0, control);
            source.steps.finish(engine, n);
        }
        done += n;
        if (callSize == 0) size = size * 7 % 3001 + 1;
        float meters[2 * kChannelCount + 2];
        for (int c = 0; c < kChannelCount; ++c)
            engine.channelMeter(c, &meters[2 * c], &meters[2 * c + 1]);
        engine.masterMeter(&meters[2 * kChannelCount], &meters[2 * kChannelCount + 1]);
        meterHash = (meterHash ^ hashFloats(meters, std::size(meters))) * 1099511628211u;
        if (coverage) {
            int32_t counts[kChannelCount + 1];
            engine.voiceCounts(counts);
            coverage->mostVoices = std::max(coverage->mostVoices, counts[kChannelCount]);
            for (int c = 0; c < kChannelCount; ++c) {
                const int owner = engine.voiceChannel[engine.lastVoice[c]];
                coverage->latestVoiceElsewhere |= owner >= 0 && owner != c;
            }
            for (int v = 0; v < kVoiceCount; ++v) {
                const int32_t c = engine.voiceChannel[v];
                coverage->movedAcross |= c >= 0 && lastChannel[v] >= 0 && c != lastChannel[v];
                lastChannel[v] = c;
            }
        }
    }
    EXPECT_EQ(delivery == Delivery::kThroughSource ? source.injected : injected,
              std::size(kInjected));
    p->engine.setWorkers(nullptr);
    const RenderPipeline& pipeline = engine.pipeline;
    return {hashFloats(out.data(), out.size()), meterHash, pipeline.threadedChunks,
            pipeline.chunksWithMoves, pipeline.channelsHandedOver};
}

}  // namespace

TEST(ThreadedRender, EveryThreadCountChunkAndCallSizeGivesTheBitsOfOneThread) {
    const SongImageWriter song = threadSong();
    constexpr uint32_t kFrames = 44100 * 5;
    Coverage coverage;
    const uint64_t alone =
        renderWith(song, Delivery::kBetweenCalls, 0, 0, 0, kFrames, &coverage).frames;
    EXPECT_EQ(coverage.mostVoices, kVoiceCount);
    EXPECT_TRUE(coverage.latestVoiceElsewhere);
    EXPECT_TRUE(coverage.movedAcross);
    // 0: sizes varying from 1 to 3001 frames. The meters after each call are those of one
    // thread for the same calls. Voices move between channels inside chunks (the pad and the
    // resonator, which hear aux buses, take voices from the choir and give them up to it, on
    // other threads): those chunks render a block at a time, the others a chunk at a time.
    // Channels change threads as their voices come and go.
    int64_t threadedChunks = 0, chunksWithMoves = 0, channelsHandedOver = 0;
    for (uint32_t size : {0u, 1u, 127u, 128u, 129u, 5512u, kFrames}) {
        const Rendered one = renderWith(song, Delivery::kThroughSource, 0, 0, size, kFrames);
        EXPECT_EQ(one.frames, alone) << "one thread, calls of " << size;
        for (int chunk : {1, 7, 32})
            for (int threads : {1, 2, 3, 4, 15}) {
                const Rendered r =
                    renderWith(song, Delivery::kThroughSource, threads, chunk, size, kFrames);
                EXPECT_EQ(r.frames, alone)
                    << threads << " threads, chunks of " << chunk << ", calls of " << size;
                EXPECT_EQ(r.meters, one.meters)
                    << threads << " threads, chunks of " << chunk << ", calls of " << size;
                threadedChunks += r.threadedChunks;
                chunksWithMoves += r.chunksWithMoves;
                channelsHandedOver += r.channelsHandedOver;
            }
    }
    EXPECT_GT(chunksWithMoves, 0);
    EXPECT_GT(threadedChunks, 10 * chunksWithMoves);
    EXPECT_GT(channelsHandedOver, 0);
    // Events between calls, on several threads too; in calls of a block, the meters of every
    // block (the reset's included) are those of the events taken by the control source.
    const uint64_t blockMeters =
        renderWith(song, Delivery::kThroughSource, 0, 0, 128, kFrames).meters;
    for (int threads : {0, 2, 4}) {
        const Rendered r = renderWith(song, Delivery::kBetweenCalls, threads, 7, 128, kFrames);
        EXPECT_EQ(r.frames, alone) << threads << " threads, events between calls";
        EXPECT_EQ(r.meters, blockMeters) << threads << " threads, events between calls";
    }
    EXPECT_EQ(renderWith(song, Delivery::kBetweenCalls, 3, 7, 0, kFrames).frames, alone);
}

// Limits the process to its first `count` allowed cores, and gives the old set back on
// destruction; ok() is false where that fails.
class AffinityLimit {
  public:
#ifdef _WIN32
    explicit AffinityLimit(int count) {
        DWORD_PTR system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system)) return;
        DWORD_PTR limited = 0;
        for (int bit = 0, n = 0; bit < int(8 * sizeof limited) && n < count; ++bit)
            if (saved_ >> bit & 1u) {
                limited |= DWORD_PTR(1) << bit;
                ++n;
            }
        ok_ = SetProcessAffinityMask(GetCurrentProcess(), limited) != 0;
    }
    ~AffinityLimit() {
        if (ok_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
    }

  private:
    DWORD_PTR saved_ = 0;
#else
    explicit AffinityLimit(int count) {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < count; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &limited);
                ++n;
            }
        ok_ = sched_setaffinity(0, sizeof limited, &limited) == 0;
    }
    ~AffinityLimit() {
        if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }

  private:
    cpu_set_t saved_;
#endif

  public:
    bool ok() const {
        return ok_;
    }

  private:
    bool ok_ = false;
};

// A pool gets the threads it asks for, as many as the process may use cores whatever else the
// machine runs, and four when none are asked for.
TEST(RenderThreads, CountsFollowTheAllowedCores) {
    const int cores = RenderWorkers::allowedCores();
    if (cores < 3) GTEST_SKIP() << "fewer than three cores";
    EXPECT_EQ(RenderWorkers(0).threads(), std::min(cores, kDefaultRenderThreads));
    EXPECT_EQ(RenderWorkers(3).threads(), 3);
    AffinityLimit limit(3);
    if (!limit.ok() || RenderWorkers::allowedCores() != 3) GTEST_SKIP() << "affinity not set";
    EXPECT_EQ(RenderWorkers(2).threads(), 2);
    EXPECT_EQ(RenderWorkers(3).threads(), 3);
    EXPECT_EQ(RenderWorkers(8).threads(), 3);
    EXPECT_EQ(RenderWorkers(0).threads(), 3);
    EXPECT_EQ(RenderWorkers(8, true).threads(), 8);
}

#ifdef __linux__
// The renderer under a restricted CPU affinity renders on the threads asked for while the
// cores allow them, and says so when they do not.
TEST(RenderThreads, ToolSaysWhenTheAffinityAllowsFewer) {
    if (std::system("taskset -c 0 true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
    const std::string err = tempPath("threads.err");
    auto run = [&](const char* cpus, int threads) {
        const std::string command = std::string("taskset -c ") + cpus + " '" + buildDir() +
                                    "/vantorelle-render' --quiet --max-seconds 1 --threads " +
                                    std::to_string(threads) + " -o /dev/null 2>'" + err + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readFile(err);
    };
    EXPECT_EQ(run("0", 1), "");
    EXPECT_EQ(run("0", 3),
              "vantorelle-render: --threads 3: this process may use 1 core; rendering on 1 "
              "thread\n");
    if (RenderWorkers::allowedCores() >= 2) {
        EXPECT_EQ(run("0,1", 2), "");
        EXPECT_EQ(run("0,1", 4),
                  "vantorelle-render: --threads 4: this process may use 2 cores; rendering on 2 "
                  "threads\n");
    }
    std::remove(err.c_str());
}
#endif
