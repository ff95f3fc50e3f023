// The channel strip: parameter routes, sends, aux buses, stage order, bass shelf, and how the
// engine runs a strip only while its channel has voices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rigs/TestBuses.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Channel.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

// Frames per rendered block. Stereo buffers are interleaved, so they hold 2 * kN floats; the
// reverb and delay sends are mono and are read over kN.
constexpr int kN = 128;

// Strip parameters that change nothing: volume 127, no sends or returns, shelf off, distortion
// off, chorus mix 64, compressor off.
struct StripParams {
    // Zero is already neutral for the sends, returns, shelf and distortion, so the constructor
    // sets just the parameters whose neutral point lies elsewhere.
    float p[kChannelParamCount] = {};
    StripParams() {
        // Full volume is not unity gain: the strip scales it to 127 / 128 * 0.6, about 0.595.
        p[kChannelVolume] = 127;
        p[kChannelModDelay + kModDelayMix] = 64;
        p[kChannelModDelay + kModDelayFeedback] = 64;
        p[kChannelModDelay + kModDelayPhase] = 64;
        p[kChannelCompressor + kCompOutGain] = 64;
    }
};

// A channel with its own delay lines. The channel keeps working on these two vectors through raw
// pointers, so they must live as long as it does and must not be resized. 2047 is the index mask
// for 2048 samples. The object is created without being zeroed, which is why init() runs in the
// constructor, before a test can touch it.
struct TestChannel {
    std::vector<float> left = std::vector<float>(2048), right = std::vector<float>(2048);
    std::unique_ptr<Channel> channel = std::make_unique_for_overwrite<Channel>();
    TestChannel() { channel->init(left.data(), right.data(), 2047); }
    Channel* operator->() { return channel.get(); }
    Channel& operator*() { return *channel; }
};

// Zero bytes are 0.0f, so this silences the buses; it is valid only while TestBuses stays plain
// data without pointers or constructors of its own.
void clearBuses(test::TestBuses& b) {
    std::memset(&b, 0, sizeof(b));
}

// The count is in floats, not frames. A fixed seed repeats the same noise within a build, but the
// standard leaves the distribution's algorithm to the library, so compare results with each other
// and not with stored numbers.
void fillNoise(float* dst, int count, uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    for (int i = 0; i < count; ++i) dst[i] = dist(rng);
}

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        buses = std::make_unique<test::TestBuses>();
        clearBuses(*buses);
    }
    // As a member it is constructed before SetUp and destroyed after the test body, so the strip
    // and the expected values worked out by hand run under the same guard.
    FpuGuard guard;
    std::unique_ptr<test::TestBuses> buses;
};

TEST_F(ChannelTest, SendsFollowTheVolumeButAuxSendsDoNot) {
    struct Case {
        float volume, reverb, delay, aux1, aux2;
    };
    // Second case: volume 64 gives v = 64 / 128 * 0.6 = 0.3, the reverb gain is 100 / 128 * 0.6 *
    // 0.3 = 0.140625, and the aux 1 gain is 50 / 128 * 0.6 = 0.234375 with no volume in it. The
    // value 128 gives a gain of exactly 0.6.
    const Case cases[] = {{0, 127, 127, 127, 127},
                          {64, 100, 0, 50, 0},
                          {127, 64, 32, 0, 127},
                          {128, 128, 128, 128, 128}};
    for (const Case& c : cases) {
        TestChannel ch;
        StripParams s;
        s.p[kChannelVolume] = c.volume;
        s.p[kChannelAux1Send] = c.aux1;
        s.p[kChannelAux2Send] = c.aux2;
        s.p[kChannelReverbSend] = c.reverb;
        s.p[kChannelDelaySend] = c.delay;
        ch->setup(s.p, rates);
        // The strip adds to its buses, so they must start at zero for their contents to equal this
        // strip's contribution alone.
        clearBuses(*buses);
        fillNoise(buses->channelBuffer, 2 * kN, 3);
        test::renderStrip(*ch, kN, rates, *buses);
        const float v = c.volume / 128 * 0.6f;
        const float* out = buses->channelBuffer;  // the strip's processed signal
        for (int i = 0; i < kN; ++i) {
            const float l = out[2 * i], r = out[2 * i + 1];
            // The main bus is one product added to zero and can be compared exactly. The sends
            // multiply several factors, whose grouping may round differently, hence the tolerant
            // comparison below.
            ASSERT_EQ(buses->mainBus[2 * i], l * v);
            ASSERT_EQ(buses->mainBus[2 * i + 1], r * v);
            ASSERT_FLOAT_EQ(buses->reverbBus[i], (l + r) * (c.reverb / 128 * 0.6f * v));
            ASSERT_FLOAT_EQ(buses->delayBus[i], (l + r) * (c.delay / 128 * 0.6f * v));
            ASSERT_FLOAT_EQ(buses->auxBus1[2 * i], l * (c.aux1 / 128 * 0.6f));
            ASSERT_FLOAT_EQ(buses->auxBus2[2 * i + 1], r * (c.aux2 / 128 * 0.6f));
        }
        // With volume 0 the main, reverb and delay buses must be exactly zero, while aux 1, taken
        // before the volume, still carries signal.
        if (c.volume == 0) {
            for (int i = 0; i < kN; ++i) {
                ASSERT_EQ(buses->reverbBus[i], 0.0f);
                ASSERT_EQ(buses->delayBus[i], 0.0f);
                ASSERT_EQ(buses->mainBus[2 * i], 0.0f);
            }
            EXPECT_NE(buses->auxBus1[0], 0.0f);
        }
    }
}

// The one-pass mix against its laws value by value, over bus contents already there, frame
// counts on both sides of the four-frame steps, and each choice of mono sends.
TEST(ChannelMix, MixSendsAddsEachBusByItsLaw) {
    for (int frames : {1, 3, 4, 7, 8, 13, 128}) {
        // Bit 0 of sends turns on the reverb bus and bit 1 the delay bus, so 0 to 3 covers
        // neither, one, the other and both.
        for (int sends = 0; sends < 4; ++sends) {
            std::vector<float> stereo(2 * frames), main(2 * frames), reverb(frames), delay(frames);
            fillNoise(stereo.data(), 2 * frames, 11);
            fillNoise(main.data(), 2 * frames, 12);
            fillNoise(reverb.data(), frames, 13);
            fillNoise(delay.data(), frames, 14);
            // mixSends adds in place, so the earlier contents are kept to work out the expected
            // sums.
            const std::vector<float> main0 = main, reverb0 = reverb, delay0 = delay;
            const float v = 0.37f, gr = 0.21f, gd = 0.055f;
            // A null bus pointer means that send is off; its gain is still passed, and the bus
            // must keep its old contents.
            Channel::mixSends(stereo.data(), frames, main.data(), v,
                              sends & 1 ? reverb.data() : nullptr, gr,
                              sends & 2 ? delay.data() : nullptr, gd);
            for (int i = 0; i < frames; ++i) {
                const float l = stereo[2 * i], r = stereo[2 * i + 1];
                // Exact equality needs the vector steps, the leftover frames and this expression
                // to round alike; fusing multiply and add on one side alone could break it.
                ASSERT_EQ(main[2 * i], main0[2 * i] + l * v) << frames << " " << i;
                ASSERT_EQ(main[2 * i + 1], main0[2 * i + 1] + r * v) << frames << " " << i;
                ASSERT_EQ(reverb[i], sends & 1 ? reverb0[i] + (l + r) * gr : reverb0[i]);
                ASSERT_EQ(delay[i], sends & 2 ? delay0[i] + (l + r) * gd : delay0[i]);
            }
        }
    }
}

// One channel mixes the returns itself while a neutral one gets the finished sum as its input.
// Both start from the same initial state, so their outputs must agree bit for bit.
TEST_F(ChannelTest, AuxReturnsAreMixedIntoTheInput) {
    TestChannel ch, plain;
    StripParams s;
    s.p[kChannelAux1Return] = 64;   // aux 1 return 1/2
    s.p[kChannelAux2Return] = 128;  // aux 2 return 1
    ch->setup(s.p, rates);
    plain->setup(StripParams().p, rates);
    fillNoise(buses->auxBus1, 2 * kN, 1);
    fillNoise(buses->auxBus2, 2 * kN, 2);
    fillNoise(buses->channelBuffer, 2 * kN, 3);
    std::vector<float> input(2 * kN);
    // The order of the additions matters for the exact comparison: channel plus aux 1 first, then
    // aux 2.
    for (int i = 0; i < 2 * kN; ++i)
        input[i] = (buses->channelBuffer[i] + buses->auxBus1[i] * 0.5f) + buses->auxBus2[i];
    test::renderStrip(*ch, kN, rates, *buses);
    // Copied out because the second render reuses channelBuffer.
    const std::vector<float> got(buses->channelBuffer, buses->channelBuffer + 2 * kN);
    std::memcpy(buses->channelBuffer, input.data(), sizeof(float) * 2 * kN);
    // The aux buses still hold their noise here, but the neutral channel has both returns at 0 and
    // does not pick it up.
    test::renderStrip(*plain, kN, rates, *buses);
    for (int i = 0; i < 2 * kN; ++i) ASSERT_EQ(got[i], buses->channelBuffer[i]) << i;
}

// The strip is the units in a fixed order: input DC blocker, compressor, bass shelf, then
// distortion + DC blocker before (fxOrder 0) or after (otherwise) the modulated delay.
TEST_F(ChannelTest, StageOrderFollowsFxOrder) {
    // 0.4 and 0.6 lie on either side of a half, so they check that the strip turns a fractional
    // order into an integer just as toInt32 does below.
    for (float order : {0.0f, 0.4f, 0.6f, 1.0f, 127.0f}) {
        StripParams s;
        s.p[kChannelFxOrder] = order;
        s.p[kChannelBassBoost] = 90;
        s.p[kChannelDistortion + kDistMode] = 2;         // hard clip
        s.p[kChannelDistortion + kDistGain] = 64;        // drive 4
        s.p[kChannelDistortion + kDistParamA] = 100;     // out gain
        s.p[kChannelDistortion + kDistParamB] = 70;      // bias
        s.p[kChannelModDelay + kModDelayMix] = 20;       // chorus mix
        s.p[kChannelModDelay + kModDelayFeedback] = 90;  // feedback
        s.p[kChannelModDelay + kModDelayTimeL] = 30;
        s.p[kChannelModDelay + kModDelayTimeR] = 31;
        s.p[kChannelModDelay + kModDelayRate] = 90;
        s.p[kChannelModDelay + kModDelayDepth] = 10;
        s.p[kChannelModDelay + kModDelayPhase] = 40;
        const float comp[kCompressorParamCount] = {1, 1, 0, 1, 90, 60, 10, 50, 70};
        for (int i = 0; i < kCompressorParamCount; ++i) s.p[kChannelCompressor + i] = comp[i];

        TestChannel ch;
        // The same units, run by hand.
        DcBlocker inputDc, postDc;
        inputDc.init();
        postDc.init();
        auto compressor = std::make_unique_for_overwrite<Compressor>();
        compressor->init();
        BassShelf shelf;
        shelf.init();
        auto distortion = std::make_unique_for_overwrite<Distortion>();
        distortion->init();
        std::vector<float> l(2048), r(2048);
        ModulatedDelay delay;
        delay.init(l.data(), r.data(), 2047);

        std::vector<float> scratch(2 * kN), manual(2 * kN);
        // Twenty blocks are 2560 frames, more than the 2048 samples of the delay line, so its
        // write position wraps. Setup is repeated before each block, which also checks that it
        // leaves the running state the same on both sides.
        for (int block = 0; block < 20; ++block) {
            ch->setup(s.p, rates);
            distortion->setup(s.p + kChannelDistortion, rates);
            delay.setup(s.p + kChannelModDelay, rates);
            compressor->setup(s.p + kChannelCompressor);
            shelf.setup(s.p[kChannelBassBoost], rates);

            clearBuses(*buses);
            fillNoise(buses->channelBuffer, 2 * kN, 100 + block, 1.5f);
            std::memcpy(manual.data(), buses->channelBuffer, sizeof(float) * 2 * kN);
            test::renderStrip(*ch, kN, rates, *buses);

            // The units work in place and carry their state from block to block, so one call out
            // of order would also disturb the blocks that follow.
            float* m = manual.data();
            inputDc.process(m, m, kN, rates);
            compressor->render(m, kN, scratch.data());
            shelf.process(m, kN);
            if (toInt32(order) == 0) {
                distortion->renderStereo(m, m, kN);
                postDc.process(m, m, kN, rates);
                delay.renderChannel(m, kN);
            } else {
                delay.renderChannel(m, kN);
                distortion->renderStereo(m, m, kN);
                postDc.process(m, m, kN, rates);
            }
            for (int i = 0; i < 2 * kN; ++i)
                ASSERT_EQ(buses->channelBuffer[i], manual[i]) << "order " << order << " at " << i;
        }
    }
}

TEST_F(ChannelTest, BassShelfBelowHalfIsSkippedAndKeepsItsState) {
    TestChannel ch;
    StripParams s;
    s.p[kChannelBassBoost] = 100;
    ch->setup(s.p, rates);
    fillNoise(buses->channelBuffer, 2 * kN, 5);
    test::renderStrip(*ch, kN, rates, *buses);
    BassShelf before = ch->bassShelf;
    // Without a non-zero filter state the comparison below could not tell a kept state from a
    // cleared one.
    ASSERT_NE(before.state.y1.l, 0.0f);
    before.enable = 0;  // only the switch changes
    // 0.5 itself still counts as off; 0.6 further down is on.
    for (float off : {0.0f, 0.4f, 0.5f}) {
        s.p[kChannelBassBoost] = off;
        ch->setup(s.p, rates);
        EXPECT_EQ(ch->bassShelf.enable, 0) << off;
        fillNoise(buses->channelBuffer, 2 * kN, 6);
        test::renderStrip(*ch, kN, rates, *buses);
        // Compares the whole object, so neither setup at an off value nor the render may touch the
        // coefficients or the filter memory.
        EXPECT_EQ(0, std::memcmp(&before, &ch->bassShelf, sizeof(BassShelf))) << off;
    }
    s.p[kChannelBassBoost] = 0.6f;
    ch->setup(s.p, rates);
    EXPECT_EQ(ch->bassShelf.enable, 1);
    // The coefficients still belonged to boost 100 until now; switching on again must compute them
    // afresh.
    EXPECT_NE(ch->bassShelf.b0, before.b0);
}

// Low shelf: gain A^2 = 2^(p/64) at DC, unity near Nyquist.
TEST_F(ChannelTest, BassShelfGains) {
    for (float p : {1.0f, 64.0f, 128.0f}) {
        BassShelf shelf;
        shelf.init();
        shelf.setup(p, rates);
        // p = 64 doubles the level (about 6 dB) and p = 128 gives four times (about 12 dB).
        const double a2 = std::exp2(p / 64.0);
        // 20000 frames are about 0.45 s, long enough for a 150 Hz shelf to settle; only the last
        // frame is checked.
        std::vector<float> dc(2 * 20000, 0.25f);
        shelf.process(dc.data(), 20000);
        // Single-precision coefficients move the DC gain of a 150 Hz shelf slightly.
        EXPECT_NEAR(dc[2 * 19999], (0.25 + kDenormalOffset) * a2, 0.25 * a2 * 1e-3) << p;
        // A fresh shelf, so that the boosted DC state does not leak into the Nyquist measurement.
        BassShelf high;
        high.init();
        high.setup(p, rates);
        std::vector<float> nyq(2 * 4000);
        for (int i = 0; i < 4000; ++i) nyq[2 * i] = nyq[2 * i + 1] = (i & 1) ? 0.25f : -0.25f;
        high.process(nyq.data(), 4000);
        // Half the difference of two neighbouring frames is the amplitude of the alternating
        // signal and cancels a constant offset.
        EXPECT_NEAR(std::fabs(nyq[2 * 3999] - nyq[2 * 3998]) / 2, 0.25, 0.25 * 0.01) << p;
    }
}

// ---------------------------------------------------------------------------------------------
// Through the engine.

PatchRecord toneVoice(PatchRecord p) {
    p.voice[kParamOsc1 + kOscMode] = 3;    // sine
    p.voice[kParamOsc1 + kOscGain] = 127;  // at full level
    return p;
}

TEST(ChannelSetup, RoutesToTheChannelBlock) {
    FpuGuard guard;
    constexpr uint8_t kVolumeDestination = kPatchChannelBlock + kChannelVolume;  // byte 59
    struct Case {
        uint8_t byte;
        std::vector<ModRoute> routes;
        float want;
    };
    // The wanted volumes follow byte + 127 * (amount - 64) / 64, limited to 0 .. 128. Amount 64
    // adds nothing; amount 0 gives 10 - 127, limited to 0; two routes at 127 give 100 + 2 *
    // 125.015625, limited to 128.
    const Case cases[] = {
        {0, {{7, 127, kVolumeDestination}}, 127.0f * 63.0f / 64.0f},  // 125.015625
        {100, {{7, 64, kVolumeDestination}}, 100.0f},
        {10, {{7, 0, kVolumeDestination}}, 0.0f},
        {100, {{7, 127, kVolumeDestination}, {7, 127, kVolumeDestination}}, 128.0f},
        // The last voice destination and the first that acts nowhere.
        {100, {{7, 127, kParamRetrigger}, {7, 127, kParamDestinationEnd}}, 100.0f},
    };
    for (const Case& c : cases) {
        PatchRecord patch = test::neutralPatch();
        patch.channel[kChannelVolume] = c.byte;
        patch.routes = c.routes;
        auto song = test::simpleSong();
        song.patchBank = SongImageWriter::buildPatchBank({patch});
        auto opened = test::openPlayer(song);
        SynthEngine& engine = opened.player->engine;
        engine.setupChannel(0);
        EXPECT_EQ(engine.channelParams[0][kChannelVolume], c.want);
        // EXPECT_EQ treats -0 and 0 as equal, so the sign of a volume limited to zero is checked
        // separately.
        EXPECT_FALSE(std::signbit(engine.channelParams[0][kChannelVolume]));
        EXPECT_EQ(engine.channels[0].volumeGain, c.want * (1.0f / 128.0f) * 0.6f);
    }
}

// Drives an engine directly with raw MIDI bytes and whole blocks. Call open() first: until then
// engine is null.
struct EngineFixture : ::testing::Test {
    void open(const std::vector<PatchRecord>& patches) {
        auto song = test::simpleSong();
        song.patchBank = SongImageWriter::buildPatchBank(patches);
        opened = test::openPlayer(song);
        // Points into the player that opened owns, so it must be fetched again whenever opened is
        // replaced.
        engine = &opened.player->engine;
        engine->init(engine->patchBank.base, 44100);
        const std::vector<uint8_t> g = test::neutralGlobals();
        engine->setGlobals(g.data());
    }
    // Takes the bytes by value so that the end marker can be appended; callers pass bare events.
    void events(std::vector<uint8_t> bytes) {
        bytes.push_back(kEventBufferEnd);
        engine->processEvents(bytes.data());
    }
    void blocks(int count) {
        // The audio is thrown away; the tests read the meters and the engine's state instead.
        std::vector<float> out(2 * kN * count);
        engine->render(out.data(), kN * count, nullptr, 0);
    }
    float meter(int channel) {
        float l, r;
        engine->channelMeter(channel, &l, &r);
        return l + r;
    }
    test::OpenedPlayer opened;
    SynthEngine* engine = nullptr;
};

// Channel 3 sends to aux 1; channels 2 and 5 play silent voices and return aux 1.
TEST_F(EngineFixture, AuxBusesReachOnlyHigherChannelsInTheSameBlock) {
    PatchRecord returner = test::neutralPatch();
    returner.channel[kChannelAux1Return] = 127;
    PatchRecord sender = toneVoice(test::neutralPatch());
    sender.channel[kChannelAux1Send] = 127;
    open({returner, sender});
    engine->setMeterMode(1);
    // Program change to patch 1 on channel 3, then key 60 on channels 2, 3 and 5. Channels 2 and 5
    // stay on patch 0, the returner.
    events({0xC3, 1, 0x92, 60, 100, 0x93, 60, 100, 0x95, 60, 100});
    blocks(4);
    EXPECT_GT(meter(3), 1e-3f);
    EXPECT_GT(meter(5), 1e-4f);
    // Channel 2 runs before channel 3 fills the bus. Four blocks also show that the bus does not
    // carry over: a leftover would be heard here from the second block on.
    EXPECT_LT(meter(2), 1e-9f);
}

// When the channel's last voice ends its strip stops at once: the chorus tail is cut, the
// meter reads 0 and the line and write position wait for the next note.
TEST_F(EngineFixture, ChannelStopsWhenItsLastVoiceEnds) {
    PatchRecord patch = toneVoice(test::neutralPatch());
    patch.channel[kChannelModDelay + kModDelayMix] = 0;      // chorus: wet only, inverted
    patch.channel[kChannelModDelay + kModDelayTimeL] = 127;  // 1016 samples
    patch.channel[kChannelModDelay + kModDelayTimeR] = 127;
    open({patch});
    events({0x90, 60, 100});
    // 12 * 128 = 1536 frames, against a delay of 1016.
    blocks(12);  // past the chorus delay
    EXPECT_GT(meter(0), 0.1f);
    events({0x80, 60, 0});
    blocks(1);  // release 0: the voice ends in this tick and is not rendered
    int32_t counts[17];
    engine->voiceCounts(counts);
    ASSERT_EQ(counts[0], 0);
    EXPECT_EQ(meter(0), 0.0f);
    // Snapshots of the write position and the left line, taken after the strip has stopped.
    const uint32_t writePos = engine->channels[0].delay.writePos;
    std::vector<float> line(engine->channelDelayLines[0][0],
                            engine->channelDelayLines[0][0] + 2048);
    // A strip still running would move the write position by 5 * 128 = 640, which does not wrap
    // back to the same place in 2048.
    blocks(5);
    EXPECT_EQ(meter(0), 0.0f);
    EXPECT_EQ(engine->channels[0].delay.writePos, writePos);
    EXPECT_EQ(0, std::memcmp(line.data(), engine->channelDelayLines[0][0], sizeof(float) * 2048));
    // The next note resumes from the stored line: its first block already carries the old
    // tail, which a fresh line would not.
    events({0x90, 60, 100});
    blocks(1);
    // The position advances by one block and wraps at 2048: from 2000 it would go to 80.
    EXPECT_EQ(engine->channels[0].delay.writePos, (writePos + kN) & 2047);
    // The mix is wet only and one block is far shorter than the 1016-sample delay, so this level
    // can only come from samples stored before the pause.
    EXPECT_GT(meter(0), 0.1f);
}

}  // namespace
}  // namespace vantorelle
