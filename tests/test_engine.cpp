// The engine core: message parsing, voice allocation, modulation routes, meters, render calls.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>

#include "synth/SynthEngine.h"
#include "synth/core/RateConstants.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

using Bytes = std::vector<uint8_t>;

class Engine : public ::testing::Test {
  protected:
    void start(const std::vector<PatchRecord>& patches) {
        bank = SongImageWriter::buildPatchBank(patches);
        engine = std::make_unique<SynthEngine>();
        engine->init(bank.data(), 44100);
        globals = neutralGlobals();
        engine->setGlobals(globals.data());
        const char* texts[64] = {};
        engine->setSpeechTexts(texts);
    }
    void send(Bytes bytes) {
        bytes.push_back(kEventBufferEnd);
        engine->processEvents(bytes.data());
    }
    int inUse(int channel = 16) {
        int32_t counts[17];
        engine->voiceCounts(counts);
        return counts[channel];
    }
    // Voice slots of a channel, in slot order.
    std::vector<int> slotsOf(int channel) {
        std::vector<int> v;
        for (int i = 0; i < kVoiceCount; ++i)
            if (engine->voiceChannel[i] == channel) v.push_back(i);
        return v;
    }

    Bytes bank, globals;
    std::unique_ptr<SynthEngine> engine;
};

PatchRecord withPolyphony(int n) {
    PatchRecord p = neutralPatch();
    p.polyphony = uint8_t(n);
    return p;
}

}  // namespace

TEST_F(Engine, InitialState) {
    start({neutralPatch()});
    EXPECT_EQ(inUse(), 0);
    int32_t programs[16];
    engine->channelPrograms(programs);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(programs[c], 0);
        EXPECT_EQ(engine->channelControls[c][7], 127);
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(engine->channelControls[c][k], 0);
    }
    EXPECT_EQ(engine->tickLength(), 128);
    EXPECT_EQ(engine->runningStatus, 0);
}

TEST_F(Engine, RunningStatusCarriesAcrossBuffers) {
    start({neutralPatch()});
    send({60, 100});  // data before any status since init: ignored
    EXPECT_EQ(inUse(), 0);
    send({0x91});  // a status right before the end marker stays in force
    send({60, 100, 62, 100});
    EXPECT_EQ(inUse(1), 2);
    send({0xC1, 0, 0xE1, 1, 2, 0xD1, 5, 0xA1, 1, 2, 0x91, 64, 100});
    // The program change to the same program keeps the voices; skipped messages consume
    // exactly their data bytes.
    EXPECT_EQ(inUse(1), 3);
    EXPECT_EQ(engine->voices[2].note, 64);
    EXPECT_EQ(engine->voices[2].velocity, 100.0f);
}

TEST_F(Engine, NoteOffReleasesTheLowestMatchingSlot) {
    start({neutralPatch()});
    send({0x90, 60, 100, 60, 100});
    ASSERT_EQ(slotsOf(0), (std::vector<int>{0, 1}));
    send({0x80, 60, 0});
    EXPECT_EQ(engine->voices[0].gate, 0);
    EXPECT_EQ(engine->voices[1].gate, 1);
    send({0x90, 60, 0});  // velocity 0 is a note-off
    EXPECT_EQ(engine->voices[1].gate, 0);
    EXPECT_EQ(inUse(0), 2);  // released, still sounding

    // The lowest slot is released even when it holds the newer note.
    send({0xB0, 120, 0, 0x91, 50, 100, 0x90, 60, 100});  // slot 0 channel 2, slot 1 channel 1
    send({0xB1, 120, 0, 0x90, 60, 100});                 // slot 0 freed, then taken again
    ASSERT_EQ(slotsOf(0), (std::vector<int>{0, 1}));
    ASSERT_GT(engine->voiceStamp[0], engine->voiceStamp[1]);
    send({0x80, 60, 0});
    EXPECT_EQ(engine->voices[0].gate, 0);
    EXPECT_EQ(engine->voices[1].gate, 1);
}

TEST_F(Engine, StealingOrder) {
    // Channel 1 may hold 64 voices, channel 2 only 2.
    start({withPolyphony(64), withPolyphony(2)});
    send({0xC1, 1});
    Bytes notes = {0x90};
    for (int k = 0; k < 64; ++k) {
        notes.push_back(uint8_t(k));
        notes.push_back(100);
    }
    send(notes);
    ASSERT_EQ(inUse(0), 64);
    // All held, channel below its limit: the oldest voice of any channel (slot 0).
    send({0x91, 100, 100});
    EXPECT_EQ(engine->voiceChannel[0], 1);
    // Released voices go first, oldest first: slot 20 was allocated before slot 30.
    send({0x80, 30, 0, 20, 0});
    send({0x91, 101, 100});
    EXPECT_EQ(engine->voiceChannel[20], 1);
    // Channel 2 at its limit of 2 takes its own oldest voice (slot 0, the older of 0 and 20),
    // although slot 30 of another channel is released.
    send({0x91, 102, 100});
    EXPECT_EQ(engine->voices[0].note, 102);
    EXPECT_EQ(slotsOf(1), (std::vector<int>{0, 20}));
    // Within the channel a released voice beats an older held one.
    send({0x81, 102, 0});  // slot 0 (the newest) released
    send({0x91, 103, 100});
    EXPECT_EQ(engine->voices[0].note, 103);
    EXPECT_EQ(engine->voices[20].note, 101);
}

TEST_F(Engine, ChannelAtItsLimitStealsItsOwnVoiceWhileOthersAreFree) {
    start({withPolyphony(2)});
    send({0x95, 60, 100, 61, 100, 0x80 | 5, 60, 0});  // slots 0 (released) and 1
    send({0x95, 62, 100});
    EXPECT_EQ(slotsOf(5), (std::vector<int>{0, 1}));  // slots 2..63 stay free
    EXPECT_EQ(engine->voices[0].note, 62);
    EXPECT_EQ(engine->voices[0].gate, 1);
    send({0x95, 63, 100});  // nothing released: the oldest, slot 1
    EXPECT_EQ(slotsOf(5), (std::vector<int>{0, 1}));
    EXPECT_EQ(engine->voices[1].note, 63);
    EXPECT_EQ(engine->lastVoice[5], 1);
}

TEST_F(Engine, FreeSlotsAreTakenLowestFirst) {
    start({withPolyphony(8)});
    send({0x90, 1, 1, 2, 1, 3, 1});
    send({0xB0, 120, 0});  // all sound off frees them
    EXPECT_EQ(inUse(), 0);
    send({0x92, 5, 1});
    EXPECT_EQ(slotsOf(2), (std::vector<int>{0}));
    EXPECT_EQ(engine->lastVoice[2], 0);
}

TEST_F(Engine, PolyphonyZeroDropsTheNote) {
    start({withPolyphony(0)});
    send({0x90, 60, 100, 61, 100});
    EXPECT_EQ(inUse(), 0);
    EXPECT_EQ(engine->noteCounter, 0u);
}

TEST_F(Engine, ChannelModeControllers) {
    start({withPolyphony(8)});
    send({0x90, 60, 100, 61, 100, 0x91, 62, 100});
    send({0xB0, 123, 0});  // all notes off: released, still in use
    EXPECT_EQ(engine->voices[0].gate, 0);
    EXPECT_EQ(engine->voices[1].gate, 0);
    EXPECT_EQ(engine->voices[2].gate, 1);
    EXPECT_EQ(inUse(0), 2);
    send({0xB0, 120, 0});
    EXPECT_EQ(inUse(0), 0);
    EXPECT_EQ(inUse(1), 1);
    // Ignored controllers consume their data.
    send({0xB1, 0, 5, 8, 9, 121, 0, 1, 77});
    EXPECT_EQ(engine->channelControls[1][1], 77);
}

TEST_F(Engine, ProgramChangeRules) {
    start({withPolyphony(8), withPolyphony(8)});
    send({0xB3, 1, 10, 6, 20, 7, 30, 0x93, 60, 100});
    send({0xC3, 0});  // same program: voices stay, controllers 1..6 cleared
    EXPECT_EQ(inUse(3), 1);
    EXPECT_EQ(engine->channelControls[3][1], 0);
    EXPECT_EQ(engine->channelControls[3][6], 0);
    EXPECT_EQ(engine->channelControls[3][7], 30);
    send({0xC3, 1});  // another program: voices freed at once
    EXPECT_EQ(inUse(3), 0);
    EXPECT_EQ(engine->channelControls[3][0], 1);
    EXPECT_EQ(engine->channelControls[3][7], 30);
}

TEST_F(Engine, ResetMessageReinitialises) {
    start({withPolyphony(8)});
    send({0xC0, 1, 0xB0, 7, 5, 0x90, 60, 100});
    send({0xFF, 60, 100});  // the data byte after 0xFF ends the buffer
    EXPECT_EQ(inUse(), 0);
    EXPECT_EQ(engine->channelControls[0][0], 0);
    EXPECT_EQ(engine->channelControls[0][7], 127);
    EXPECT_EQ(engine->runningStatus, 0);
}

TEST_F(Engine, OtherSystemStatusesEndTheBufferOnData) {
    start({withPolyphony(8)});
    send({0xF8, 0x90, 60, 100, 0xF0, 5, 0x90, 61, 100});
    EXPECT_EQ(inUse(), 1);
}

TEST_F(Engine, ProgramBeyondTheBankSelectsProgramZero) {
    PatchRecord zero = withPolyphony(3), one = withPolyphony(1);
    start({zero, one});
    send({0xC0, 9, 0x90, 60, 1, 61, 1, 62, 1, 63, 1});
    EXPECT_EQ(inUse(0), 3);
}

TEST_F(Engine, VoiceRoutesClampInStoredOrder) {
    // Four neighbouring voice parameters as route destinations, one channel destination and
    // the first destination past the record.
    constexpr int kCutoff1 = kParamFilter1 + kFilterCutoff;
    constexpr int kResonance1 = kParamFilter1 + kFilterResonance;
    constexpr int kMode2 = kParamFilter2 + kFilterMode;
    constexpr int kCutoff2 = kParamFilter2 + kFilterCutoff;
    static_assert(kResonance1 == kCutoff1 + 1 && kMode2 == kCutoff1 + 2 &&
                  kCutoff2 == kCutoff1 + 3);
    constexpr uint8_t kAux1Return = kPatchChannelBlock + kChannelAux1Return;
    PatchRecord p = neutralPatch();
    p.voice[kCutoff1] = 100;
    p.routes = {{kSourceController1, 127, kCutoff1},         // +127 * 63/64: clamps to 128
                {kSourceController1 + 1, 0, kCutoff1},       // -60
                {kSourceVelocity, 0, kResonance1},           // -velocity from 0: stays 0
                {kSourceController1 + 6, 64, kMode2},        // amount 64: nothing
                {kSourceKey, 127, kCutoff2},                 // key position
                {kSourceController1 + 6, 127, kAux1Return},  // not a voice destination
                {kSourceController1 + 6, 127, kParamDestinationEnd}};  // acts nowhere
    start({p});
    send({0xB0, 1, 127, 2, 60, 0x90, 112, 100});
    engine->setupVoice(0);  // now with the new note and velocity
    const float* params = engine->voiceParams[0];
    EXPECT_EQ(params[kCutoff1], 68.0f);
    EXPECT_EQ(params[kResonance1], 0.0f);
    EXPECT_FALSE(std::signbit(params[kResonance1]));
    EXPECT_EQ(params[kMode2], p.voice[kMode2]);
    EXPECT_EQ(params[kCutoff2], 128.0f * 63.0f / 64.0f);
    for (int i = kCutoff2 + 1; i < kVoiceParamCount; ++i) EXPECT_EQ(params[i], p.voice[i]) << i;
    send({0x90, 48, 100});
    engine->setupVoice(1);
    EXPECT_EQ(engine->voiceParams[1][kCutoff2], 0.0f);  // note 48: key position 0
}

TEST_F(Engine, ChannelRoutesReadTheLastVoice) {
    PatchRecord p = neutralPatch();
    p.channel[kChannelVolume] = 0;
    p.routes = {{kSourceController1 + 6, 127, kPatchChannelBlock + kChannelVolume},
                {kSourceVelocity, 0, kPatchChannelBlock + kChannelReverbSend},
                {kSourceVelocity, 127, kPatchChannelBlock + kChannelDelaySend}};
    start({p});
    engine->setupChannel(0);
    // Controller 7 starts at 127, so the volume route acts before any message.
    EXPECT_FLOAT_EQ(engine->channelParams[0][kChannelVolume], 127.0f * 63.0f / 64.0f);
    send({0x90, 60, 90});
    engine->setupChannel(0);
    EXPECT_EQ(engine->channelParams[0][kChannelReverbSend], 0.0f);
    EXPECT_EQ(engine->channelParams[0][kChannelDelaySend], 90.0f * 63.0f / 64.0f);
}

TEST(Meters, PeakAndMeanSquare) {
    std::vector<float> block(2 * 10, 0.0f);
    block[0] = 1.0f;
    block[1] = -0.5f;
    float meter[2] = {0.0f, 0.0f};
    SynthEngine::meterBlock(0, meter, block.data(), 1);
    EXPECT_EQ(meter[0], 0.9999f);
    EXPECT_EQ(meter[1], 0.5f * 0.9999f);
    SynthEngine::meterBlock(0, meter, block.data() + 2, 9);
    float expected = 0.9999f;
    for (int k = 0; k < 9; ++k) expected *= 0.9999f;
    EXPECT_EQ(meter[0], expected);
    std::fill(block.begin(), block.end(), 0.25f);
    SynthEngine::meterBlock(1, meter, block.data(), 10);
    EXPECT_FLOAT_EQ(meter[0], 0.0625f);
    EXPECT_FLOAT_EQ(meter[1], 0.0625f);
}

TEST_F(Engine, RenderAnyCallSizesSplitAndAdd) {
    start({sinePatch()});
    auto second = std::make_unique<SynthEngine>();
    second->init(bank.data(), 44100);
    second->setGlobals(globals.data());
    Bytes on = {0x90, 69, 100, kEventBufferEnd};
    engine->processEvents(on.data());
    second->processEvents(on.data());

    const int total = 2000;
    std::vector<float> one(2 * total);
    engine->render(one.data(), total, nullptr, 0);

    std::vector<float> left(total, 0.5f), right(total, -0.5f);
    int done = 0, size = 1;
    while (done < total) {
        const int n = std::min(size, total - done);
        second->render(left.data() + done, n, right.data() + done, 1);
        done += n;
        size = size * 5 % 301 + 1;
    }
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(left[i], 0.5f + one[2 * i]) << i;
        ASSERT_EQ(right[i], -0.5f + one[2 * i + 1]) << i;
    }
}

TEST_F(Engine, MessagesTakeEffectAtTheNextBlock) {
    start({sinePatch()});
    std::vector<float> a(2 * 256), b(2 * 256);
    auto twin = std::make_unique<SynthEngine>();
    twin->init(bank.data(), 44100);
    twin->setGlobals(globals.data());
    // Both render 50 frames; one gets the note-on now, the other after its first block.
    engine->render(a.data(), 50, nullptr, 0);
    twin->render(b.data(), 50, nullptr, 0);
    send({0x90, 69, 100});
    engine->render(a.data() + 100, 206, nullptr, 0);
    twin->render(b.data() + 100, 78, nullptr, 0);
    Bytes on = {0x90, 69, 100, kEventBufferEnd};
    twin->processEvents(on.data());
    twin->render(b.data() + 256, 128, nullptr, 0);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(a[i], b[i]) << i;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(a[i], 0.0f) << i;
}

TEST_F(Engine, FloatingPointModeIsRestored) {
    start({sinePatch()});
    const unsigned saved = _mm_getcsr();
    const unsigned caller = (saved & ~0x6000u) | 0x6000u;  // round toward zero
    _mm_setcsr(caller);
    std::vector<float> out(2 * 300);
    send({0x90, 69, 100});
    engine->render(out.data(), 300, nullptr, 0);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~0x3Fu, caller & ~0x3Fu);
}

TEST(EngineRecord, TickLengthRoundsToNearestInAnyCallerMode) {
    struct Case {
        int32_t rate;
        unsigned rounding;  // MXCSR rounding bits of the caller
        int32_t length;
    };
    // 44100: 128.5 goes to the even 128, not up; 48000: 139.82 goes to 140, not down.
    const Case cases[] = {{44100, 0x4000u, 128},
                          {48000, 0x6000u, 140},
                          {48000, 0x2000u, 140},
                          {22050, 0x0000u, 64},
                          {96000, 0x6000u, 279}};
    const unsigned saved = _mm_getcsr();
    for (const Case& c : cases) {
        _mm_setcsr((saved & ~0x6000u) | c.rounding);
        RateConstants rates{};
        rates.compute(c.rate);
        _mm_setcsr(saved);
        EXPECT_EQ(rates.tickLength, c.length) << c.rate << " " << c.rounding;
    }
}

TEST(EngineRecord, StateSizeCoversTheRecord) {
    EXPECT_EQ(SynthEngine::stateSize(), sizeof(SynthEngine));
    EXPECT_GT(SynthEngine::stateSize(), size_t(2 * 32768 * 4 + 16 * 2 * 2048 * 4));
}
