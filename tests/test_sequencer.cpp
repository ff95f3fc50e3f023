// The sequencer: record decoding, step contents, running status and step timing.
#include <gtest/gtest.h>

#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

struct Step {
    uint32_t time;
    std::vector<uint8_t> bytes;  // without the end marker
    uint32_t frames;             // to the next step; kNone after the last
};

// Steps a freshly rewound player through the whole song.
std::vector<Step> stepAll(SongPlayer& p) {
    p.rewind();
    p.state = SongPlayer::kPlaying;
    p.sequencer.frameRemainder = 0;
    std::vector<Step> steps;
    while (p.state == SongPlayer::kPlaying) {
        p.step();
        Step s;
        s.time = p.sequencer.currentTime;
        s.bytes.assign(p.sequencer.eventBuffer.bytes,
                       p.sequencer.eventBuffer.bytes + p.sequencer.eventBuffer.size - 1);
        EXPECT_EQ(p.sequencer.eventBuffer.bytes[p.sequencer.eventBuffer.size - 1], kEventBufferEnd);
        s.frames = p.state == SongPlayer::kPlaying ? p.computeStepFrames() : SongPlayer::kNone;
        steps.push_back(s);
    }
    return steps;
}

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(Sequencer, ChordsShareOneStepAndRunningStatus) {
    SongImageWriter w = simpleSong();
    w.program(2, 0, 0);
    w.controller(2, 1, 0, 10);
    w.controller(2, 2, 0, 20);
    w.note(2, 0, 60, 100);
    w.note(2, 0, 64, 90);
    w.note(3, 0, 67, 80);
    w.note(2, 96, 60, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 2u);
    // Program and controller 1 both carry a status; controller 2 after controller 1 does not;
    // the second note of the chord carries none; another channel starts its own status.
    EXPECT_EQ(steps[0].bytes,
              (Bytes{0xC2, 0, 0xB2, 1, 10, 2, 20, 0x92, 60, 100, 64, 90, 0x93, 67, 80}));
    EXPECT_EQ(steps[1].bytes, (Bytes{0x92, 60, 0}));
}

TEST(Sequencer, ValueDeltasWrapModulo256) {
    SongImageWriter w = simpleSong();
    // Values 3 then 2 are stored as deltas 3 and 255.
    w.controller(0, 5, 0, 3);
    w.controller(0, 5, 10, 2);
    w.pitchBend(0, 0, 127, 64);
    w.pitchBend(0, 10, 0, 65);
    w.note(0, 0, 60, 1);
    w.setEndToLastEvent();
    const auto image = buildImage(w);
    SongView view{};
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
    const EventStream& cc5 = view.tracks[0].streams[kFirstControllerStream + 4];
    ASSERT_EQ(cc5.count, 2u);
    EXPECT_EQ(cc5.data[3 * 2 + 0], 3);
    EXPECT_EQ(cc5.data[3 * 2 + 1], 255);

    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].bytes, (Bytes{0xB0, 5, 3, 0xE0, 127, 64, 0x90, 60, 1}));
    EXPECT_EQ(steps[1].bytes, (Bytes{0xB0, 5, 2, 0xE0, 0, 65}));
}

TEST(Sequencer, OneEventPerControllerStreamPerStep) {
    SongImageWriter w = simpleSong();
    w.note(0, 0, 60, 1);
    w.controller(0, 4, 50, 1);
    w.controller(0, 4, 50, 2);
    w.note(0, 100, 60, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].time, 50u);
    EXPECT_EQ(steps[1].bytes, (Bytes{0xB0, 4, 1}));
    EXPECT_EQ(steps[1].frames, 0u);  // the second event follows at the same song time
    EXPECT_EQ(steps[2].time, 50u);
    EXPECT_EQ(steps[2].bytes, (Bytes{0xB0, 4, 2}));
}

TEST(Sequencer, StreamsAreTimedFromTickZero) {
    // Each stream's first delta counts from the song start, not from another stream's events.
    SongImageWriter w = simpleSong(96, 0);
    w.note(0, 200, 60, 1);
    w.program(0, 50, 0);
    w.note(0, 300, 60, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].time, 50u);
    EXPECT_EQ(steps[1].time, 200u);
    EXPECT_EQ(steps[2].time, 300u);
}

TEST(Sequencer, TempoAppliesFromItsOwnStep) {
    // 120 bpm until tick 96, then 60 bpm. A tempo-only step hands over an empty buffer.
    SongImageWriter w = simpleSong(96, 500000);
    w.tempos.push_back({96, 1000000});
    w.note(0, 0, 60, 1);
    w.note(0, 192, 60, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].frames, 22050u);  // 96 ticks at 120 bpm
    EXPECT_TRUE(steps[1].bytes.empty());
    EXPECT_EQ(steps[1].frames, 44100u);  // 96 ticks at 60 bpm
    EXPECT_EQ(p->sequencer.samplesPerQuarterE4, 441u * 1000000u);
}

TEST(Sequencer, WithoutTempoEventsTheSongRunsAt120) {
    SongImageWriter w = simpleSong(96, 0);
    w.note(0, 0, 60, 1);
    w.note(0, 960, 60, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].frames, 220500u);
}

TEST(Sequencer, EventsAfterEndTimeAreNeverSent) {
    SongImageWriter w = simpleSong();
    w.note(0, 0, 60, 1);
    w.note(0, 96, 60, 0);
    w.note(0, 97, 62, 1);
    w.endTime = 96;
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].bytes, (Bytes{0x90, 60, 0}));
    EXPECT_EQ(p->state, SongPlayer::kEnded);
}

TEST(Sequencer, FrameTotalIsExactOverManyUnevenSteps) {
    // An odd tempo and irregular gaps: the sum of the steps equals the exact conversion.
    SongImageWriter w = simpleSong(96, 451128);
    uint32_t t = 0;
    for (int i = 0; i < 500; ++i) {
        t += 1 + (i * 7919) % 53;
        w.note(i % 16, t, 60, uint8_t(i % 2));
    }
    w.sortByTick();
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    const auto steps = stepAll(*p.player);
    uint64_t total = 0;
    for (const Step& s : steps)
        if (s.frames != SongPlayer::kNone) total += s.frames;
    const uint64_t first = steps.front().time, last = steps.back().time;
    EXPECT_EQ(total, (last - first) * 441ull * 451128ull / 960000ull);
    EXPECT_EQ(p->lengthFrames, total);
}

TEST(Sequencer, OversizedStepIsSplitWithoutLosingMessages) {
    // 16 channels x 127 notes at one tick: about 6 KB of messages for a 4096-byte buffer.
    SongImageWriter w = simpleSong();
    for (int ch = 0; ch < 16; ++ch)
        for (int k = 0; k < 127; ++k) w.note(ch, 0, uint8_t(k), 1);
    for (int ch = 0; ch < 16; ++ch) w.note(ch, 96, 0, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    SongPlayer& player = *p.player;
    player.rewind();
    player.state = SongPlayer::kPlaying;
    player.step();
    EXPECT_LE(player.sequencer.eventBuffer.size, EventBuffer::kCapacity);
    // Every note reached the engine: all 64 voices are busy.
    int32_t counts[17];
    player.engine.voiceCounts(counts);
    EXPECT_EQ(counts[16], 64);
    EXPECT_EQ(player.sequencer.currentTime, 0u);
}
