// Golden snapshot of the engine's float output for a fixed song that exercises every unit.
//
// The expected hash lives in tests/golden/engine_render.hash. When a change alters the output
// on purpose, regenerate it with
//     VANTORELLE_UPDATE_GOLDEN=1 build/tests/test_golden
// (run from anywhere; it writes the file in the source tree) and say in the commit why the
// output changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "data/EmbeddedSong.h"
#include "synth/RenderWorkers.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

// Voice block offsets, from the parameter layout.
constexpr int kOsc1 = kParamOsc1, kOsc2 = kParamOsc2, kOsc3 = kParamOsc3, kFilter1 = kParamFilter1,
              kFilter2 = kParamFilter2;
constexpr int kRouting = kParamFilterRouting, kBalance = kParamFilterBalance,
              kDist = kParamDistortion, kEnv1 = kParamEnv1, kEnv2 = kParamEnv2, kLfo1 = kParamLfo1,
              kLfo2 = kParamLfo2, kRetrigger = kParamRetrigger;
// Channel block fields.
constexpr int kMod = kChannelModDelay, kComp = kChannelCompressor, kCDist = kChannelDistortion;

// Writes six consecutive bytes from offset at, in the order of the parameter layout, so the order
// of v must follow that layout. The loop bound comes from the layout too: it must not exceed the
// six entries of v, or the loop reads past the array. The other helpers below depend on their own
// counts in the same way.
void osc(PatchRecord& p, int at, int mode, int ring, int coarse, int fine, int colour, int gain) {
    const int v[6] = {mode, ring, coarse, fine, colour, gain};
    for (int i = 0; i < kOscillatorParamCount; ++i) p.voice[at + i] = uint8_t(v[i]);
}
void filter(PatchRecord& p, int at, int mode, int cutoff, int resonance) {
    const int v[3] = {mode, cutoff, resonance};
    for (int i = 0; i < kFilterParamCount; ++i) p.voice[at + i] = uint8_t(v[i]);
}
// Takes no offset because it fills only the distortion in the voice block. The strip's own
// distortion lies in the channel block and is set field by field, as the bell does.
void dist(PatchRecord& p, int mode, int gain, int a, int b) {
    const int v[4] = {mode, gain, a, b};
    for (int i = 0; i < kDistortionParamCount; ++i) p.voice[kDist + i] = uint8_t(v[i]);
}
void env(PatchRecord& p, int at, int a, int d, int s, int sr, int r, int g) {
    const int v[6] = {a, d, s, sr, r, g};
    for (int i = 0; i < kEnvelopeParamCount; ++i) p.voice[at + i] = uint8_t(v[i]);
}
void lfo(PatchRecord& p, int at, int wave, int sync, int oneShot, int rate, int phase, int pol,
         int amount) {
    const int v[7] = {wave, sync, oneShot, rate, phase, pol, amount};
    for (int i = 0; i < kLfoParamCount; ++i) p.voice[at + i] = uint8_t(v[i]);
}

// A patch's index is its place in the push order, and goldenSong selects patches by that index.
// Inserting or reordering entries gives channels other sounds and changes the hash.
std::vector<PatchRecord> patches() {
    std::vector<PatchRecord> bank;
    // 0: lead, band-limited saw and pulse with a ring-modulated sine, two filters in series.
    PatchRecord lead = neutralPatch();
    osc(lead, kOsc1, 1, 0, 64, 64, 120, 90);
    osc(lead, kOsc2, 2, 0, 76, 70, 40, 60);
    osc(lead, kOsc3, 3, 1, 64, 64, 64, 127);
    filter(lead, kFilter1, 1, 80, 60);
    filter(lead, kFilter2, 6, 100, 40);
    lead.voice[kRouting] = 1;
    dist(lead, 1, 80, 60, 64);
    env(lead, kEnv1, 20, 60, 90, 64, 50, 127);
    env(lead, kEnv2, 10, 70, 30, 60, 40, 127);
    lfo(lead, kLfo1, 1, 1, 0, 70, 0, 2, 40);
    lfo(lead, kLfo2, 3, 0, 0, 50, 32, 0, 20);
    lead.voice[kRetrigger] = 1;
    // Each route is a source, an amount and a destination. The destination is a block offset plus
    // a field, so kFilter1 + kFilterCutoff aims at the first filter alone.
    lead.routes = {{kSourceLfo1, 90, kFilter1 + kFilterCutoff},
                   {kSourceEnv2, 100, kFilter2 + kFilterCutoff},
                   {kSourceVelocity, 80, kOsc1 + kOscGain},
                   {kSourceLfo2, 80, kParamPan}};
    lead.channel[kChannelReverbSend] = 50;
    lead.channel[kChannelDelaySend] = 40;
    // The lead is the only patch that sends to this bus, and the pad picks it up through its aux
    // return. Without this send the bus path would go untested.
    lead.channel[kChannelAux1Send] = 60;
    lead.polyphony = 6;
    bank.push_back(lead);

    // 1: noise percussion, high-pass, crusher, compressor on the strip.
    PatchRecord perc = neutralPatch();
    osc(perc, kOsc1, 4, 0, 90, 64, 50, 110);
    osc(perc, kOsc2, 3, 0, 40, 64, 64, 90);
    filter(perc, kFilter1, 3, 90, 30);
    dist(perc, 3, 70, 40, 80);
    env(perc, kEnv1, 0, 30, 0, 64, 20, 127);
    env(perc, kEnv2, 0, 20, 0, 64, 10, 127);
    perc.routes = {{kSourceEnv2, 127, kOsc2 + kOscCoarse}};  // pitch sweep
    perc.voice[kRetrigger] = 2;
    perc.channel[kComp + kCompMode] = 1;
    perc.channel[kComp + kCompStereo] = 1;
    perc.channel[kComp + kCompLookahead] = 3;
    perc.channel[kComp + kCompThreshold] = 80;
    perc.channel[kComp + kCompRatio] = 90;
    perc.channel[kComp + kCompAttack] = 10;
    perc.channel[kComp + kCompRelease] = 40;
    perc.channel[kChannelBassBoost] = 70;
    perc.polyphony = 2;
    bank.push_back(perc);

    // 2: phase-modulated bell in parallel filters, chorus on the strip.
    PatchRecord bell = neutralPatch();
    osc(bell, kOsc1, 3, 0, 88, 64, 64, 80);
    osc(bell, kOsc2, 5, 0, 64, 64, 64, 100);
    osc(bell, kOsc3, 2, 1, 64, 60, 90, 127);
    filter(bell, kFilter1, 2, 70, 50);
    filter(bell, kFilter2, 7, 60, 20);
    bell.voice[kRouting] = 2;
    bell.voice[kBalance] = 40;
    dist(bell, 5, 64, 80, 30);
    env(bell, kEnv1, 2, 90, 40, 50, 70, 120);
    env(bell, kEnv2, 0, 80, 0, 64, 60, 127);
    bell.routes = {{kSourceEnv2, 90, kOsc1 + kOscGain}, {kSourceKey, 70, kFilter1 + kFilterCutoff}};
    bell.channel[kMod + kModDelayMix] = 100;
    bell.channel[kMod + kModDelayFeedback] = 80;
    bell.channel[kMod + kModDelayTimeL] = 30;
    bell.channel[kMod + kModDelayTimeR] = 40;
    bell.channel[kMod + kModDelayRate] = 60;
    bell.channel[kMod + kModDelayDepth] = 40;
    bell.channel[kMod + kModDelayPhase] = 90;
    // This is a second distortion, in the channel block. The dist call above set the one in the
    // voice block, so the bell exercises both.
    bell.channel[kCDist + kDistMode] = 8;
    bell.channel[kCDist + kDistGain] = 70;
    bell.channel[kCDist + kDistParamA] = 50;
    bell.channel[kCDist + kDistParamB] = 60;
    bell.channel[kChannelFxOrder] = 1;  // delay before distortion
    bell.channel[kChannelReverbSend] = 70;
    bell.polyphony = 8;
    bank.push_back(bell);

    // 3: a pad fed from the auxiliary bus, with a channel route from a controller.
    PatchRecord pad = neutralPatch();
    osc(pad, kOsc1, 6, 0, 64, 64, 64, 100);
    osc(pad, kOsc2, 1, 0, 52, 70, 64, 50);
    filter(pad, kFilter1, 4, 60, 70);
    env(pad, kEnv1, 60, 80, 100, 70, 80, 127);
    pad.channel[kChannelAux1Return] = 100;
    pad.channel[kComp + kCompMode] = 2;
    pad.channel[kComp + kCompThreshold] = 90;
    pad.channel[kComp + kCompRatio] = 64;
    // kPatchChannelBlock moves the destination past the voice parameters into the channel block.
    // Without it the number would name a voice parameter.
    pad.routes = {{kSourceController1 + 1, 100, kPatchChannelBlock + kChannelVolume}};
    pad.polyphony = 4;
    bank.push_back(pad);

    // 4: the speech channel's excitation: a bright saw.
    PatchRecord voice = neutralPatch();
    osc(voice, kOsc1, 1, 0, 64, 64, 127, 110);
    env(voice, kEnv1, 4, 60, 110, 64, 60, 127);
    voice.channel[kChannelReverbSend] = 30;
    voice.polyphony = 3;
    bank.push_back(voice);
    return bank;
}

SongImageWriter goldenSong() {
    SongImageWriter w;
    w.ticksPerQuarter = 96;
    w.tempos.push_back({0, 480000});
    // Tick 768 is eight quarters in (8 * 96), so the tempo changes halfway through the sixteen
    // steps, on the same tick as a new chord.
    w.tempos.push_back({768, 420000});
    w.patchBank = SongImageWriter::buildPatchBank(patches());
    w.globals = {60,  100, 30, 90, 100, 90,  20, 28, 44, 10, 58, 10,
                 120, 1,   1,  1,  5,   100, 30, 5,  64, 40, 0};
    w.speechTexts = {"!hehlow wurld _", "3aa iy"};
    const int melody[] = {69, 72, 76, 74, 72, 69, 67, 71, 74, 76, 79, 77, 76, 74, 72, 69};
    // One step per quarter note. At i = 5, t is 480: the lead plays 69 at velocity 85 and is
    // released at 560 by a note of velocity 0. Velocities climb from 70 to 115, which keeps them
    // in the 0 to 127 range and gives the lead's velocity route a new value on each note.
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = 96 * i;
        w.note(0, t, uint8_t(melody[i]), uint8_t(70 + 3 * i));
        w.note(0, t + 80, uint8_t(melody[i]), 0);
        w.note(1, t, 36, 120);
        w.note(1, t + 24, 36, 0);
        w.note(1, t + 48, 60, 90);
        w.note(1, t + 60, 60, 0);
        // On steps 0, 4, 8 and 12 the bell chord enters two semitones higher each time, from 57,
        // 64, 69 up to 63, 70, 75. Pad and speech notes start on the same ticks, so many voices
        // begin together.
        if (i % 4 == 0) {
            for (int k : {57, 64, 69}) {
                w.note(2, t, uint8_t(k + (i / 4) * 2), 90);
                w.note(2, t + 300, uint8_t(k + (i / 4) * 2), 0);
            }
            w.note(3, t, 45, 80);
            w.note(3, t + 360, 45, 0);
            w.note(15, t, 41, 100);
            w.note(15, t + 330, 41, 0);
        }
    }
    // Channels 1, 2, 3 and 15 take patches 1 to 4. Channel 0 gets no program change and plays the
    // program it starts with.
    w.program(1, 0, 1);
    w.program(2, 0, 2);
    w.program(3, 0, 3);
    w.program(15, 0, 4);
    w.controller(3, 2, 0, 20);
    // Arrives while the pad note of ticks 768 to 1128 is held, so the change falls on a sounding
    // note.
    w.controller(3, 2, 800, 110);
    w.controller(15, 5, 900, 90);
    w.controller(15, 4, 1000, 1);
    // The last note ends at tick 1520, so this event makes the song 280 ticks longer and leaves
    // time for releases and effects to ring.
    w.controller(0, 7, 1800, 100);  // the tail
    w.pitchBend(0, 400, 0, 70);
    // Events were added by kind, not by time, so they are put in tick order before the end is
    // taken from the last one.
    w.sortByTick();
    w.setEndToLastEvent();
    return w;
}

std::string hashPath() {
    return sourceDir() + "/tests/golden/engine_render.hash";
}

}  // namespace

TEST(Golden, EngineRenderMatchesTheSnapshot) {
    auto p = openPlayer(goldenSong());
    p->play(0);
    // Rendered in uneven call sizes, as the sound output does.
    std::vector<float> out;
    // Room for 1000 stereo frames. The size formula below yields 1 to 997, so a call never
    // overruns it; changing the modulus means checking this size again.
    std::vector<float> buffer(2 * 1000);
    uint32_t size = 7;
    // out counts floats, two per frame. The loop runs until the song has stopped and at least five
    // seconds at 44100 are collected; the break ends it past thirty seconds if playback never
    // stops.
    while (p->isPlaying() || out.size() < 2 * 44100 * 5) {
        p->render(buffer.data(), size, 0);
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * size);
        // A fixed sequence, the same on each run: 7, 92, 200, 607 and so on.
        size = size * 13 % 997 + 1;
        if (out.size() > 2 * 44100 * 30) break;
    }
    // Comes before the update branch, so output with a NaN or infinity ends the test here and is
    // never written as the new snapshot.
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, hashFloats(out.data(), out.size()));
    // Reading with >> drops the newline that the update branch writes. If the file can't be opened
    // the string stays empty, which can't equal sixteen hex digits, so a missing snapshot fails
    // the test.
    const std::string expected = [] {
        std::ifstream in(hashPath());
        std::string s;
        in >> s;
        return s;
    }();
    // Only the variable's presence counts, so even a value of 0 rewrites the file. The run is then
    // reported as skipped, not passed.
    if (std::getenv("VANTORELLE_UPDATE_GOLDEN")) {
        std::ofstream(hashPath()) << hash << "\n";
        GTEST_SKIP() << "wrote " << hash << " to " << hashPath();
    }
    EXPECT_EQ(expected, hash) << "frames: " << out.size() / 2
                              << "; regenerate with VANTORELLE_UPDATE_GOLDEN=1 if intended";
}

// Each engine keeps its own rate constants: two engines at different rates, rendered in turns,
// give what each gives alone. (The speech channel is left out: its voice is checked on its own.)
TEST(Golden, EnginesAtDifferentRatesDoNotDisturbEachOther) {
    constexpr uint32_t kFrames = 44100 * 3;
    // Bit 15 stands for channel 15, the one that plays the speech patch.
    constexpr uint32_t kSpeech = 1u << 15;
    auto renderAlone = [](int32_t rate) {
        auto p = openPlayer(goldenSong(), rate);
        p->mutedChannels = kSpeech;
        p->play(0);
        std::vector<float> out(2 * kFrames);
        p->render(out.data(), kFrames, 0);
        return out;
    };
    const std::vector<float> alone44 = renderAlone(44100);
    const std::vector<float> alone48 = renderAlone(48000);
    // If both rates gave the same samples, the comparisons below could not show one engine using
    // the other's constants.
    ASSERT_NE(alone44, alone48);

    auto a = openPlayer(goldenSong(), 44100);
    auto b = openPlayer(goldenSong(), 48000);
    a->mutedChannels = b->mutedChannels = kSpeech;
    a->play(0);
    b->play(0);
    std::vector<float> out44(2 * kFrames), out48(2 * kFrames);
    uint32_t doneA = 0, doneB = 0, size = 5;
    // The engines advance by different amounts: first 5 and 16 frames, then 66 and 199. std::min
    // trims the last piece to what is left, and an engine that has finished is called with 0
    // frames until the other is done. Since the references were rendered in one call, this also
    // checks that call sizes leave the output unchanged.
    while (doneA < kFrames || doneB < kFrames) {
        const uint32_t na = std::min(size, kFrames - doneA);
        a->render(out44.data() + 2 * doneA, na, 0);
        doneA += na;
        const uint32_t nb = std::min(size * 3 % 701 + 1, kFrames - doneB);
        b->render(out48.data() + 2 * doneB, nb, 0);
        doneB += nb;
        size = size * 13 % 997 + 1;
    }
    EXPECT_TRUE(out44 == alone44);
    EXPECT_TRUE(out48 == alone48);
}

// Channels rendered side by side give the bits of the one-thread render at any thread count:
// the aux buses (the pad hears the lead through a return and an oscillator), the sends and the
// stolen voices of the golden song, and every channel of the embedded song.
TEST(Golden, EveryThreadCountGivesTheSameBits) {
    // A null writer selects the embedded song. Both cases share the same call sizes, so the thread
    // count is the only thing that differs between two renders of one song.
    auto renderWith = [](const SongImageWriter* writer, int threads, uint32_t frames) {
        OpenedPlayer p = writer ? openPlayer(*writer) : OpenedPlayer{};
        if (!writer) {
            p.player = std::make_unique<SongPlayer>();
            EXPECT_TRUE(p->open(kEmbeddedSong, kEmbeddedSongSize, 44100, nullptr));
        }
        RenderWorkers workers(threads, true);
        // Confirms that the requested count is really in use; otherwise a comparison could pass
        // without testing it.
        EXPECT_EQ(workers.threads(), threads);
        p->engine.setWorkers(&workers);
        p->play(0);
        std::vector<float> out(2 * size_t(frames));
        uint32_t done = 0, size = 300;
        while (done < frames) {
            const uint32_t n = std::min(size, frames - done);
            p->render(out.data() + 2 * done, n, 0);
            done += n;
            size = size * 7 % 4001 + 1;
        }
        // The engine holds a plain pointer to workers, which is destroyed before p because it was
        // declared later. Detaching it first keeps the engine from being left with a dangling
        // pointer.
        p->engine.setWorkers(nullptr);
        return hashFloats(out.data(), out.size());
    };
    const SongImageWriter golden = goldenSong();
    const uint64_t goldenOne = renderWith(&golden, 1, 44100 * 8);
    const uint64_t embeddedOne = renderWith(nullptr, 1, 44100 * 5);
    // 15 is more threads than the five channels the golden song plays on, so the case with threads
    // to spare is covered as well.
    for (int threads : {2, 3, 4, 15}) {
        EXPECT_EQ(renderWith(&golden, threads, 44100 * 8), goldenOne) << threads << " threads";
        EXPECT_EQ(renderWith(nullptr, threads, 44100 * 5), embeddedOne) << threads << " threads";
    }
}
