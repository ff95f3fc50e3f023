// The transport: open, length, play with fast-forward, stop with fade, render modes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

// Notes on channel 1 every quarter for the given number of quarters, at 120 bpm.
SongImageWriter quarters(int count) {
    SongImageWriter w = simpleSong();
    for (int i = 0; i < count; ++i) {
        w.note(0, 96 * i, 60, 100);
        w.note(0, 96 * i + 48, 60, 0);
    }
    w.setEndToLastEvent();
    return w;
}

int voicesInUse(SongPlayer& p) {
    int32_t counts[17];
    p.engine.voiceCounts(counts);
    return counts[16];
}

}  // namespace

TEST(Transport, LengthIsWholeSecondsFromFirstToLastEvent) {
    struct Case {
        int quarters;
        uint32_t frames, ms;
    };
    // n quarters at 120 bpm span (n - 1) * 22050 + 11025 frames from the first to the last event.
    const Case cases[] = {{1, 11025, 0}, {2, 33075, 0}, {3, 55125, 1000}, {9, 187425, 4000}};
    for (const Case& c : cases) {
        auto p = openPlayer(quarters(c.quarters));
        EXPECT_EQ(p->lengthFrames, c.frames) << c.quarters;
        EXPECT_EQ(p->lengthMs, c.ms) << c.quarters;
        EXPECT_EQ(p->state, SongPlayer::kStopped);
        EXPECT_TRUE(p->opened);
    }
}

TEST(Transport, FirstStepLandsOnTheFirstFrame) {
    // The first event lies at tick 96: no leading silence, the note is on at frame 0.
    SongImageWriter w = simpleSong(96, 0);
    w.note(0, 96, 60, 100);
    w.note(0, 192, 60, 0);
    w.setEndToLastEvent();
    auto p = openPlayer(w);
    p->play(0);
    EXPECT_TRUE(p->isPlaying());
    float frame[2];
    p->render(frame, 0, 0);
    EXPECT_EQ(voicesInUse(*p.player), 0);  // zero frames take no step
    p->render(frame, 1, 0);
    EXPECT_EQ(voicesInUse(*p.player), 1);
    EXPECT_EQ(p->sequencer.framesToNextStep, 22050u - 1);
}

TEST(Transport, PlayFastForwardsToThePosition) {
    auto p = openPlayer(quarters(8));
    p->play(1000);  // two quarters in: notes 0 and 1 and both releases have been sent
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(p->sequencer.currentTime, 96u + 48u);
    // From 1000 ms to the next step (tick 192, 1000 ms) there are no frames left.
    EXPECT_EQ(p->sequencer.framesToNextStep, 0u);
    p->play(1250);
    EXPECT_EQ(p->sequencer.currentTime, 192u);
    EXPECT_EQ(p->sequencer.framesToNextStep, 11025u - 11025u);
    p->play(1100);
    EXPECT_EQ(p->sequencer.currentTime, 192u);
    EXPECT_EQ(p->sequencer.framesToNextStep, 11025u - 4410u);
}

TEST(Transport, PlayPastTheEndLeavesThePlayerEnded) {
    // The target is an unsigned frame count: 24 hours (past 2^31 frames) and a negative
    // position, whose frame count wraps to near 2^32, both lie past the end.
    for (int32_t position : {60000, 86400000, -1000}) {
        auto p = openPlayer(quarters(4));
        p->play(position);
        EXPECT_FALSE(p->isPlaying()) << position;
        EXPECT_EQ(p->state, SongPlayer::kEnded) << position;
        EXPECT_TRUE(p->opened);
        EXPECT_EQ(p->engine.noteCounter, 4u) << position;  // every note reached the engine
    }
}

TEST(Transport, StoppedPlayerWritesZerosOrLeavesTheBuffer) {
    auto p = openPlayer(quarters(4));
    std::vector<float> buffer(64, 0.25f);
    p->render(buffer.data(), 32, 1);
    for (float x : buffer) EXPECT_EQ(x, 0.25f);
    p->render(buffer.data(), 32, 0);
    for (float x : buffer) EXPECT_EQ(x, 0.0f);
    p->render(nullptr, 32, 0);  // no effect
}

TEST(Transport, StopAtOnce) {
    auto p = openPlayer(quarters(4));
    p->play(0);
    std::vector<float> buffer(256, 1.0f);
    p->render(buffer.data(), 128, 0);
    p->stop(0);
    EXPECT_FALSE(p->isPlaying());
    std::fill(buffer.begin(), buffer.end(), 1.0f);
    p->render(buffer.data(), 128, 0);
    for (float x : buffer) EXPECT_EQ(x, 0.0f);
}

TEST(Transport, FadeScalesEveryFrameThenStops) {
    // In add mode a stopped player leaves the caller's samples, so the fade curve is visible.
    auto p = openPlayer(quarters(4));
    p->play(0);
    p->stop(100);  // 4410 frames
    EXPECT_FLOAT_EQ(p->fadeStep, 1.0f / 4410.0f);
    EXPECT_TRUE(p->isPlaying());
    p->stop(0);  // stopped, with the fade still armed
    std::vector<float> ones(2 * 5000, 1.0f);
    p->render(ones.data(), 5000, 1);
    float g = 1.0f;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(ones[2 * i], g) << i;
        ASSERT_EQ(ones[2 * i + 1], g) << i;
        g = std::max(g - 1.0f / 4410.0f, 0.0f);
    }
    EXPECT_EQ(p->gain, 0.0f);
    EXPECT_EQ(p->state, SongPlayer::kStopped);
}

TEST(Transport, FadeEndsPlaybackAfterItsFrames) {
    auto p = openPlayer(quarters(40));
    p->play(0);
    p->stop(100);
    std::vector<float> buffer(2 * 4000);
    p->render(buffer.data(), 4000, 0);
    EXPECT_TRUE(p->isPlaying());
    p->render(buffer.data(), 1000, 0);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->state, SongPlayer::kStopped);
    // play restores the gain.
    p->play(0);
    EXPECT_EQ(p->gain, 1.0f);
    EXPECT_EQ(p->fadeStep, 0.0f);
}

TEST(Transport, EndedSongRingsOutUntilStopped) {
    auto p = openPlayer(quarters(2));
    p->play(0);
    std::vector<float> buffer(2 * 44100);
    p->render(buffer.data(), 44100, 0);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->state, SongPlayer::kEnded);
    const uint32_t ticksBefore = p->engine.noteCounter;
    p->render(buffer.data(), 1000, 0);
    EXPECT_EQ(p->engine.noteCounter, ticksBefore);  // no new events
}

TEST(Transport, RenderCutIntoAnyCallSizesGivesTheSameFrames) {
    SongImageWriter w = quarters(6);
    w.patchBank = SongImageWriter::buildPatchBank({sinePatch()});
    auto a = openPlayer(w);
    auto b = openPlayer(w);
    a->play(0);
    b->play(0);
    const uint32_t total = 70000;
    std::vector<float> one(2 * total), many(2 * total);
    a->render(one.data(), total, 0);
    uint32_t done = 0, size = 1;
    while (done < total) {
        const uint32_t n = std::min(size, total - done);
        b->render(many.data() + 2 * done, n, 0);
        done += n;
        size = size * 3 % 1009 + 1;
    }
    float peak = 0.0f;
    for (float x : one) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);  // the notes sound, so a shifted step or tick would show
    EXPECT_EQ(hashFloats(one.data(), one.size()), hashFloats(many.data(), many.size()));
}

TEST(Transport, OpenRefusesBadImagesAndStaysClosed) {
    auto p = openPlayer(quarters(2));
    std::vector<uint8_t> bad = {1, 2, 3};
    ParseError error;
    EXPECT_FALSE(p->open(bad.data(), bad.size(), 44100, &error));
    EXPECT_FALSE(p->opened);
    p->play(0);
    EXPECT_FALSE(p->isPlaying());
    std::vector<float> buffer(8, 1.0f);
    p->render(buffer.data(), 4, 0);
    for (float x : buffer) EXPECT_EQ(x, 0.0f);
}
