// The control tick's skipped set-ups against set-ups that always run: a channel strip whose
// parameters are those it last applied, and a voice unit whose parameters and pitch are, skip
// their set-up; forcing every set-up to run must give the same bits. And a reset (status 0xFF)
// that comes while the control pass runs ahead of rendering starts every strip and voice as a
// fresh engine starts them, though the song then sets up the same parameters as before it.
//
// The song: voice routes moving filter cutoffs, an oscillator's colour, the transposition and
// a distortion filter; legato, restart-all and restart-phases notes; stealing within a
// two-voice channel; a controller route and program changes that hand sounding voices the
// other patch's parameters. No channel routes, so the strips' set-ups are skipped after the
// first of each patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "synth/RenderWorkers.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

constexpr int kFilter1 = kParamFilter1;

// Voice bytes of a patch: (offset, value) pairs.
void setVoice(PatchRecord& p, std::initializer_list<std::pair<int, int>> bytes) {
    for (auto [at, value] : bytes) p.voice[at] = uint8_t(value);
}

// An oscillator's mode, coarse tune, colour and gain at fine tune 64, and the first envelope.
void oscillator(PatchRecord& p, int at, int mode, int coarse, int colour, int gain) {
    setVoice(p, {{at + kOscMode, mode},
                 {at + kOscCoarse, coarse},
                 {at + kOscFine, 64},
                 {at + kOscColour, colour},
                 {at + kOscGain, gain}});
}
void envelope1(PatchRecord& p, int attack, int release) {
    setVoice(p, {{kParamEnv1 + 0, attack},
                 {kParamEnv1 + 1, 70},
                 {kParamEnv1 + 2, 100},
                 {kParamEnv1 + 3, 64},
                 {kParamEnv1 + 4, release},
                 {kParamEnv1 + 5, 127}});
}

SongImageWriter voiceRouteSong() {
    PatchRecord legato = neutralPatch();
    oscillator(legato, kParamOsc1, 1, 64, 60, 90);
    oscillator(legato, kParamOsc2, 2, 76, 40, 50);
    envelope1(legato, 20, 60);
    setVoice(legato, {{kFilter1 + kFilterMode, 1},
                      {kFilter1 + kFilterCutoff, 60},
                      {kParamFilter2 + kFilterMode, 6},
                      {kParamFilter2 + kFilterCutoff, 90},
                      {kParamFilterRouting, 2},
                      {kParamLfo1 + kLfoWave, 1},
                      {kParamLfo1 + kLfoRate, 60},
                      {kParamLfo1 + kLfoAmount, 60},
                      {kParamRetrigger, Voice::kLegato}});
    legato.routes = {{kSourceLfo1, 100, uint8_t(kFilter1 + kFilterCutoff)},
                     {kSourceEnv1, 80, uint8_t(kParamOsc2 + kOscColour)},
                     {kSourceController1, 90, uint8_t(kParamTranspose)}};
    legato.polyphony = 2;
    PatchRecord restart = neutralPatch();
    oscillator(restart, kParamOsc1, 3, 64, 64, 80);
    oscillator(restart, kParamOsc3, 4, 80, 70, 40);
    envelope1(restart, 5, 40);
    setVoice(restart, {{kParamDistortion + kDistMode, 6},  // a band-pass filter
                       {kParamDistortion + kDistParamA, 70},
                       {kParamDistortion + kDistParamB, 90},
                       {kParamLfo2 + kLfoWave, 2},
                       {kParamLfo2 + kLfoRate, 90},
                       {kParamLfo2 + kLfoAmount, 40},
                       {kParamLfo2 + kLfoKeySync, 1},
                       {kParamRetrigger, Voice::kRestartAll},
                       {kFilter1 + kFilterMode, 3}});
    restart.routes = {{kSourceLfo2, 30, uint8_t(kParamDistortion + kDistParamA)},
                      {kSourceKey, 70, uint8_t(kFilter1 + kFilterCutoff)}};
    restart.polyphony = 2;
    PatchRecord phases = restart;
    phases.voice[kParamRetrigger] = Voice::kRestartPhases;
    phases.routes = {{kSourceEnv2, 100, uint8_t(kParamEnv1 + kEnvDecay)}};

    SongImageWriter w = simpleSong(96, 500000);
    w.patchBank = SongImageWriter::buildPatchBank({legato, restart, phases});
    w.program(1, 0, 1);
    w.program(2, 0, 2);
    for (int i = 0; i < 24; ++i) {
        const uint32_t t = 24 * i;
        // Overlapping notes, some of them repeats of the sounding key.
        w.note(0, t, uint8_t(60 + (i * 7) % 12), 100);
        w.note(0, t + 40, uint8_t(60 + (i * 7) % 12), 0);
        w.note(1, t, uint8_t(i % 4 == 0 ? 50 : 50 + i % 9), 110);
        w.note(1, t + 30, uint8_t(i % 4 == 0 ? 50 : 50 + i % 9), 0);
        w.note(2, t + 5, uint8_t(45 + i % 5), 90);
        w.note(2, t + 60, uint8_t(45 + i % 5), 0);
        w.controller(0, 1, t + 12, uint8_t(64 + (i * 13) % 40));
    }
    w.program(0, 200, 2);
    w.program(2, 300, 0);
    w.sortByTick();
    w.setEndToLastEvent();
    return w;
}

struct SkippedSetupCase {
    const char* name;
    // Makes every set-up of the next tick run.
    void (*force)(SynthEngine& engine);
    // Values a set-up writes: a wrongly skipped set-up would leave them behind.
    std::vector<float> (*watched)(const SynthEngine& engine);
    // Whether the song's routes move them from tick to tick (else they stay).
    bool moving;
    // At least this many watched values per block move (moving) or stay.
    int perBlock;
};

const SkippedSetupCase kCases[] = {
    {"ChannelSetups", [](SynthEngine& e) { e.channelMoved = ~0u; },
     [](const SynthEngine& e) {
         std::vector<float> v;
         for (int c = 0; c < 3; ++c) v.push_back(e.channels[c].volumeGain);
         return v;
     },
     false, 2},
    {"VoiceSetups",
     [](SynthEngine& e) {
         for (Voice& v : e.voices) v.forgetSetup();
     },
     [](const SynthEngine& e) {
         std::vector<float> v;
         for (const Voice& voice : e.voices) {
             v.push_back(voice.appliedParams[kFilter1 + kFilterCutoff]);
             v.push_back(voice.appliedPitch);
         }
         return v;
     },
     true, 1},
};

void PrintTo(const SkippedSetupCase& c, std::ostream* os) {
    *os << c.name;
}

class SkippedSetups : public testing::TestWithParam<SkippedSetupCase> {};

TEST_P(SkippedSetups, ChangeNothing) {
    const SkippedSetupCase& c = GetParam();
    const SongImageWriter song = voiceRouteSong();
    auto render = [&](bool forced) {
        OpenedPlayer p = openPlayer(song);
        p->play(0);
        constexpr uint32_t kBlocks = 44100 * 3 / 128;
        std::vector<float> out(2 * 128 * size_t(kBlocks));
        int counted = 0;
        for (uint32_t b = 0; b < kBlocks; ++b) {
            if (forced) c.force(p->engine);
            const std::vector<float> before = c.watched(p->engine);
            p->render(out.data() + 2 * 128 * b, 128, 0);
            const std::vector<float> after = c.watched(p->engine);
            for (size_t i = 0; i < before.size(); ++i)
                counted += (before[i] != after[i]) == c.moving;
        }
        EXPECT_GT(counted, int(kBlocks) * c.perBlock) << (forced ? "forced" : "skipping");
        return hashFloats(out.data(), out.size());
    };
    EXPECT_EQ(render(true), render(false));
}

INSTANTIATE_TEST_SUITE_P(ControlTick, SkippedSetups, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Events at frames on the block grid, handed to the engine by its render call's control source.
struct TimedEvent {
    uint32_t frame;
    std::vector<uint8_t> bytes;  // without the end marker
};

// Hands the events due by each block to the engine; frames count from the song's start, the
// render call's from callStart.
struct EventSource {
    const std::vector<TimedEvent>* events;
    size_t next;
    uint64_t callStart;

    static uint64_t take(void* context, SynthEngine& engine, uint64_t frame) {
        EventSource& s = *static_cast<EventSource*>(context);
        const std::vector<TimedEvent>& list = *s.events;
        for (; s.next < list.size() && list[s.next].frame <= s.callStart + frame; ++s.next) {
            std::vector<uint8_t> bytes = list[s.next].bytes;
            bytes.push_back(kEventBufferEnd);
            engine.processEvents(bytes.data());
        }
        return s.next < list.size() ? list[s.next].frame - s.callStart : ControlSource::kNothingDue;
    }
};

// Channel 0 plays a patch whose volume and reverb send follow its latest voice's LFO and
// envelope; channel 1 one with a strip of its own (volume, sends, compressor) and no channel
// routes, so its parameters never move after its first block; channel 2 the first patch too,
// with notes of its own.
std::vector<PatchRecord> resetPatches() {
    std::vector<PatchRecord> bank = {neutralPatch(), neutralPatch()};
    PatchRecord& routed = bank[0];
    oscillator(routed, kParamOsc1, 1, 64, 60, 90);
    envelope1(routed, 20, 60);
    setVoice(routed, {{kFilter1 + kFilterMode, 1},
                      {kFilter1 + kFilterCutoff, 70},
                      {kParamLfo1 + kLfoWave, 1},
                      {kParamLfo1 + kLfoRate, 80},
                      {kParamLfo1 + kLfoAmount, 70}});
    routed.routes = {{kSourceLfo1, 100, uint8_t(kPatchChannelBlock + kChannelVolume)},
                     {kSourceEnv1, 90, uint8_t(kPatchChannelBlock + kChannelReverbSend)},
                     {kSourceLfo1, 90, uint8_t(kFilter1 + kFilterCutoff)}};
    routed.channel[kChannelVolume] = 70;
    PatchRecord& plain = bank[1];
    oscillator(plain, kParamOsc1, 3, 52, 64, 100);
    envelope1(plain, 5, 80);
    plain.channel[kChannelVolume] = 90;
    plain.channel[kChannelReverbSend] = 60;
    plain.channel[kChannelCompressor + kCompMode] = 1;
    plain.channel[kChannelCompressor + kCompThreshold] = 70;
    return bank;
}

std::vector<TimedEvent> resetSongEvents() {
    std::vector<TimedEvent> events = {{0, {0xC0, 0, 0xC1, 1, 0xC2, 0}}};
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t at = 128 * 20 * i;
        const uint8_t key = uint8_t(55 + (i * 5) % 12);
        events.push_back({at, {0x90, key, 100, 0x91, uint8_t(key - 12), 90}});
        events.push_back({at + 128 * 13, {0x80, key, 0, 0x81, uint8_t(key - 12), 0}});
        if (i % 3 == 0) events.push_back({at + 128 * 2, {0x92, 67, 80}});
        if (i % 3 == 2) events.push_back({at + 128 * 2, {0x82, 67, 0}});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return events;
}

// The channels' meters after each render call (the calls' sizes given) of the events from
// frame 0 on, through the calls' control source, with the given threads (0: none) and chunk
// size. Meters, not frames: after a reset the master section has no settings (it lets nothing
// through), while the strips' and voices' work shows in the channel meters.
std::vector<float> metersAfterCalls(const std::vector<uint8_t>& bank,
                                    const std::vector<TimedEvent>& events,
                                    const std::vector<uint32_t>& calls, int threads, int chunk) {
    auto engine = std::make_unique<SynthEngine>();
    RenderWorkers workers(threads > 0 ? threads : 1, true);
    if (threads > 0) engine->setWorkers(&workers);
    engine->setChunkBlocks(chunk);
    engine->init(bank.data(), 44100);
    EventSource source{&events, 0, 0};
    std::vector<float> meters, out;
    for (uint32_t n : calls) {
        out.assign(2 * size_t(n), 0.0f);
        engine->render(out.data(), int32_t(n), nullptr, 0,
                       ControlSource{&EventSource::take, &source});
        source.callStart += n;
        for (int c = 0; c < 3; ++c) {
            float left, right;
            engine->channelMeter(c, &left, &right);
            meters.push_back(left);
            meters.push_back(right);
        }
    }
    return meters;
}

TEST(ControlTick, AResetInsideARenderCallStartsEveryStripAndVoiceAfresh) {
    const std::vector<uint8_t> bank = SongImageWriter::buildPatchBank(resetPatches());
    const std::vector<TimedEvent> song = resetSongEvents();
    // Calls of five blocks; the reset comes at the third block of the 31st, the song then
    // starts again: its blocks from there meet the calls of a fresh engine whose first call
    // has three blocks.
    constexpr uint32_t kCall = 5 * 128, kReset = 152 * 128, kCallsAfter = 40;
    std::vector<TimedEvent> twice;
    for (const TimedEvent& e : song)
        if (e.frame < kReset) twice.push_back(e);
    twice.push_back({kReset, {0xFF}});
    for (const TimedEvent& e : song) twice.push_back({kReset + e.frame, e.bytes});
    const std::vector<uint32_t> resetCalls(30 + kCallsAfter, kCall);
    std::vector<uint32_t> freshCalls(kCallsAfter, kCall);
    freshCalls[0] = 3 * 128;
    for (int threads : {0, 3}) {
        for (int chunk : {1, 7}) {
            const std::vector<float> fresh =
                metersAfterCalls(bank, song, freshCalls, threads, chunk);
            const std::vector<float> reset =
                metersAfterCalls(bank, twice, resetCalls, threads, chunk);
            const size_t perCall = fresh.size() / kCallsAfter;
            int sounding = 0;
            for (float m : fresh) sounding += m > 0.0f;
            EXPECT_GT(sounding, int(fresh.size()) / 2);
            EXPECT_EQ(hashFloats(reset.data() + 30 * perCall, fresh.size()),
                      hashFloats(fresh.data(), fresh.size()))
                << threads << " threads, chunk " << chunk;
        }
    }
}

}  // namespace
