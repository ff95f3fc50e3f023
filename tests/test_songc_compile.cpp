// The song compiler end to end: MIDI events reach the sequencer's event buffers at the right
// ticks, the embedded song dumps and recompiles byte for byte, bad MIDI content is refused with
// its message, and the command line keeps its exit codes and writes nothing on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tools/songc/EspeakPhonemizer.h"
#include "tools/songc/SongCompiler.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

using Bytes = std::vector<uint8_t>;

// Binary mode keeps each "\n" as one byte, so line and column numbers in expected messages match
// the text as built here. An existing file at the path is replaced.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    // The write takes an explicit length, so zero bytes, which MIDI data is full of, are written
    // like any others.
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// The file arrives as a string, and each char converts to uint8_t modulo 256, so bytes from 128 up
// keep their value even where char is signed.
Bytes readBytes(const std::string& path) {
    const std::string s = test::readFile(path);
    return Bytes(s.begin(), s.end());
}

// A song file with `programs` patches that names the given MIDI file.
std::string songText(const std::string& midi, int programs = 3, const std::string& extra = "") {
    std::string s = "midi = \"" + midi + "\"\n" + extra;
    for (int p = 0; p < programs; ++p) s += "[[patch]]\nprogram = " + std::to_string(p) + "\n";
    return s;
}

// Parses in memory. The name "x.mid" only satisfies the required key: the tests that use this
// helper hand compileSong a score directly. A failed read is reported, but the caller still gets
// whatever was filled in.
SongSource song(int programs = 3, const std::string& extra = "") {
    SongSource s;
    Diagnostics d;
    EXPECT_TRUE(readSongFile(songText("x.mid", programs, extra), "song.toml", s, d));
    return s;
}

// Turns MIDI file bytes into the score compileSong takes. Bytes the reader itself rejects fail the
// test here, so the refusals tested further down have to come from the compiler.
MidiScore score(const Bytes& file) {
    MidiScore sc;
    MidiError error;
    EXPECT_TRUE(readMidiFile(file.data(), file.size(), sc, error)) << error.message;
    return sc;
}

// `tick` is absolute within the track, not a delta. `bytes` is the message with its status byte,
// and for meta events also the type and length bytes, as in FF 51 03.
MidiTrackOut::Event ev(uint32_t tick, std::vector<uint8_t> bytes) {
    return {tick, std::move(bytes)};
}

// One channel message the sequencer sent, with the song time of its step.
struct Sent {
    // `tick` is the sequencer's currentTime right after the step that filled the buffer, so events
    // that share a tick carry equal values and differ only in their order.
    uint32_t tick;
    uint8_t status, d1, d2;
    // Comparing whole stream maps with EXPECT_EQ rests on this operator.
    bool operator==(const Sent& o) const {
        return tick == o.tick && status == o.status && d1 == o.d1 && d2 == o.d2;
    }
};
// GoogleTest prints mismatches through this. The int casts matter, since a uint8_t would otherwise
// be written as a character.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{tick " << s.tick << ", " << std::hex << int(s.status) << std::dec << " "
              << int(s.d1) << " " << int(s.d2) << "}";
}

// Stream key of a message: channel and which of the ten streams carries it.
int streamOf(uint8_t status, uint8_t d1) {
    // Keys are spaced ten apart per channel: one slot each for notes, programs and pitch bend, and
    // seven for controllers 1..7. Controller 3 on channel index 2 gives 20 +
    // kFirstControllerStream + 2. The default branch takes every other status, so a 0x80 note-off
    // must be rewritten to 0x90 and controllers outside 1..7 filtered out before the call, or they
    // land under a wrong key.
    const int ch = status & 0x0F;
    switch (status & 0xF0) {
        case 0x90:
            return ch * 10 + kNoteStream;
        case 0xC0:
            return ch * 10 + kProgramStream;
        case 0xE0:
            return ch * 10 + kPitchBendStream;
        default:
            return ch * 10 + kFirstControllerStream + d1 - 1;
    }
}

struct Played {
    // Keyed by streamOf. Order is kept within a stream, while the order between different streams
    // at one tick is not recorded.
    std::map<int, std::vector<Sent>> streams;
    std::vector<std::pair<uint32_t, uint32_t>> tempos;  // tick, samplesPerQuarterE4
    // Filled together with `tempos`, so equal indexes belong to the same moment. A signature that
    // changes without a tempo change adds no entry.
    std::vector<std::array<uint32_t, 3>> signatures;
    uint32_t steps = 0;
};

// Steps the sequencer through the whole image, decoding every event buffer it builds.
Played play(const Bytes& image) {
    // open must come first, then rewind, and only then the switch to kPlaying. From there each
    // step leaves its messages in the sequencer's event buffer, which is decoded before the next
    // step runs.
    Played out;
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    EXPECT_TRUE(player->open(image.data(), image.size(), 44100, &error)) << error.message;
    player->rewind();
    player->state = SongPlayer::kPlaying;
    // Read after rewind, so it holds the starting tempo that later changes are compared with.
    uint32_t tempo = player->sequencer.samplesPerQuarterE4;
    // The step limit ends the loop if the player does not leave kPlaying, so such a failure shows
    // up as a mismatch instead of a hang.
    while (player->state == SongPlayer::kPlaying && out.steps < 100000) {
        player->step();
        ++out.steps;
        // The empty() test forces an entry after the first step. A first tempo event of 500000
        // microseconds equals the player's own 120 per minute, so a check for change alone would
        // miss it.
        if (player->sequencer.samplesPerQuarterE4 != tempo || out.tempos.empty()) {
            tempo = player->sequencer.samplesPerQuarterE4;
            out.tempos.push_back({player->sequencer.currentTime, tempo});
            out.signatures.push_back({player->sequencer.timeSignature[0],
                                      player->sequencer.timeSignature[1],
                                      player->sequencer.timeSignature[2]});
        }
        const EventBuffer& b = player->sequencer.eventBuffer;
        uint8_t status = 0;
        // The buffer uses running status: a byte with the top bit set starts a new status, and
        // data bytes without one reuse the last. The end marker is looked for only where a message
        // may begin, because `i` moves on by whole messages.
        for (uint32_t i = 0; i < b.size && b.bytes[i] != kEventBufferEnd;) {
            if (b.bytes[i] & 0x80) status = b.bytes[i++];
            // A program change carries one data byte and the other kinds two. A wrong count here
            // would shift every later message in the buffer.
            const int dataBytes = (status & 0xF0) == 0xC0 ? 1 : 2;
            // The missing second byte of a program change is stored as 0, the same filler the
            // expected list uses.
            Sent s{player->sequencer.currentTime, status, b.bytes[i],
                   dataBytes == 2 ? b.bytes[i + 1] : uint8_t(0)};
            i += dataBytes;
            out.streams[streamOf(s.status, s.d1)].push_back(s);
        }
    }
    return out;
}

}  // namespace

// Follows one score through the compiler, the image parser and the player. The expected streams
// are derived separately from the same MIDI events, so a fault in any of these stages shows as a
// difference.
TEST(SongCompiler, MidiEventsReachTheSequencerAtTheirTicks) {
    // Conductor: 3/4 at 120, faster at 384, 6/8 slower at 768.
    MidiTrackOut conductor;
    // The signature's second byte is a power of two, so 3, 2 means 3/4 and 6, 3 means 6/8. The
    // tempo bytes are microseconds per quarter, high byte first: 07 A1 20 is 500000, 06 1A 80 is
    // 400000 and 09 27 C0 is 600000.
    conductor.events = {
        ev(0, {0xFF, 0x58, 4, 3, 2, 24, 8}), ev(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}),
        ev(384, {0xFF, 0x51, 3, 0x06, 0x1A, 0x80}), ev(768, {0xFF, 0x58, 4, 6, 3, 24, 8}),
        ev(768, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0})};
    // Channel 1: program, chords (offs and ons at one tick), controllers, pitch bends, dropped
    // messages, a program change back.
    MidiTrackOut a;
    // Tick 96 holds both ways to end a note, 0x80 with a release velocity and 0x90 with velocity
    // 0, mixed with new notes. Controller 10 and the 0xD0 pressure message are the two events to
    // be dropped here. The pitch bend at tick 900 is the latest event of the score and so sets the
    // end time.
    a.events = {ev(0, {0xC0, 1}),        ev(0, {0xB0, 1, 10}),       ev(0, {0xB0, 7, 100}),
                ev(0, {0xB0, 10, 64}),   ev(0, {0x90, 60, 100}),     ev(0, {0x90, 64, 90}),
                ev(0, {0x90, 67, 80}),   ev(48, {0xE0, 0x00, 0x50}), ev(48, {0xE0, 0x7F, 0x7F}),
                ev(96, {0x80, 60, 64}),  ev(96, {0x90, 64, 0}),      ev(96, {0x80, 67, 0}),
                ev(96, {0x90, 62, 101}), ev(96, {0x90, 65, 102}),    ev(96, {0x90, 69, 103}),
                ev(96, {0xD0, 33}),      ev(192, {0xC0, 0}),         ev(200, {0xB0, 2, 127}),
                ev(200, {0xB0, 3, 1}),   ev(200, {0xB0, 4, 2}),      ev(200, {0xB0, 5, 3}),
                ev(200, {0xB0, 6, 4}),   ev(200, {0xB0, 7, 0}),      ev(400, {0x80, 62, 0}),
                ev(400, {0x80, 65, 0}),  ev(400, {0x80, 69, 0}),     ev(900, {0xE0, 0x00, 0x40})};
    // A second track on channel 1 with events at the same ticks: file order puts them after.
    MidiTrackOut b;
    // Controller 1 is set to 10 by the track before and to 11 here, both at tick 0. Swapping the
    // two would leave the channel at the wrong value.
    b.events = {ev(0, {0xB0, 1, 11}), ev(96, {0x90, 72, 50}), ev(500, {0x80, 72, 0})};
    // Channel 10: a drum pattern under a sustain pedal pressed at tick 10 and never lifted;
    // channel 4: controllers but no notes.
    MidiTrackOut drums, silent;
    // Keys 36, 37 and 38 take turns, so each is struck again three hits, or 360 ticks, later. Each
    // key is released 30 ticks after its hit, which the pedal is meant to override.
    for (uint32_t i = 0; i < 8; ++i) {
        drums.events.push_back(ev(i * 120, {0x99, uint8_t(36 + i % 3), uint8_t(60 + i)}));
        drums.events.push_back(ev(i * 120 + 30, {0x89, uint8_t(36 + i % 3), 0}));
    }
    // Inserted at index 1, between the hit at tick 0 and its release at tick 30, to keep the
    // track's ticks ascending. The pedal is thus down before the first release.
    drums.events.insert(drums.events.begin() + 1, ev(10, {0xB9, 64, 127}));
    silent.events = {ev(0, {0xC3, 2}), ev(50, {0xB3, 1, 5})};
    const Bytes midi = writeMidiFile(96, {conductor, a, b, drums, silent});

    Bytes image;
    Diagnostics d;
    std::string notes;
    ASSERT_TRUE(compileSong(song(), score(midi), "t.mid", image, d, &notes)) << d.lines[0];
    // The four are one pressure message, one controller 10 and the two events on channel 4. The
    // pedal, controller 64, is missing from the list because it is used: it shapes the note ends.
    EXPECT_EQ(notes,
              "t.mid: dropped 4 events the player does not use: channel pressure x1, "
              "controller 10 x1, event on channels without notes x2 (channels 4)");

    SongView view;
    ParseError error;
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, &error));
    EXPECT_EQ(view.ticksPerQuarter, 96u);
    EXPECT_EQ(view.endTime, 900u);  // the last channel event
    // Tracks count from 0, so index 3 is channel 4, whose events were all dropped.
    EXPECT_EQ(view.tracks[3].streams[kNoteStream].count, 0u);

    // The expected streams, straight from the MIDI events in file order. The pedal holds every
    // drum note until its key is struck again (three bars later), which ends it first.
    std::map<int, std::vector<Sent>> expected;
    for (uint32_t i = 0; i < 8; ++i) {
        // From the fourth hit on, the key is still held by the pedal, so an end with velocity 0
        // comes first at the same tick. Hit 3 at tick 360 ends key 36 from tick 0. The last three
        // hits get no end at all.
        if (i >= 3) expected[9 * 10].push_back({i * 120, 0x99, uint8_t(36 + i % 3), 0});
        expected[9 * 10].push_back({i * 120, 0x99, uint8_t(36 + i % 3), uint8_t(60 + i)});
    }
    // Appending track a before track b puts a's events first at shared ticks, once the sort below
    // has run.
    for (const MidiTrackOut* t : {&a, &b}) {
        for (const MidiTrackOut::Event& e : t->events) {
            uint8_t status = e.bytes[0], d1 = e.bytes[1], d2 = e.bytes.size() > 2 ? e.bytes[2] : 0;
            const uint8_t kind = status & 0xF0;
            // Mirrors what the compiler drops, and keeps messages without a stream of their own
            // away from streamOf.
            if (kind == 0xD0 || (kind == 0xB0 && (d1 < 1 || d1 > 7))) continue;
            // The player knows a note end only as a note-on with velocity 0, so the release
            // velocity is lost: 80 3C 40 becomes 90 3C 00.
            if (kind == 0x80) {
                status = uint8_t(0x90 | (status & 0x0F));
                d2 = 0;
            }
            expected[streamOf(status, d1)].push_back({e.tick, status, d1, d2});
        }
    }
    // Track b's note at tick 96 was appended after track a's releases at tick 400, so each list
    // needs sorting. Only the tick is compared and the sort is stable, which leaves events of one
    // tick in file order.
    for (auto& [key, list] : expected)
        std::stable_sort(list.begin(), list.end(),
                         [](const Sent& x, const Sent& y) { return x.tick < y.tick; });

    const Played played = play(image);
    // The maps are compared whole, so a stream that should not exist fails the test just as a
    // missing one does.
    EXPECT_EQ(played.streams, expected);
    ASSERT_EQ(played.tempos.size(), 3u);
    // Samples per quarter times 10000 at 44100 Hz is 44100 * us / 1000000 * 10000, or 441 * us.
    // For 500000 microseconds that is 220500000, meaning 22050 samples.
    EXPECT_EQ(played.tempos[0], (std::pair<uint32_t, uint32_t>{0, 441u * 500000}));
    EXPECT_EQ(played.tempos[1], (std::pair<uint32_t, uint32_t>{384, 441u * 400000}));
    EXPECT_EQ(played.tempos[2], (std::pair<uint32_t, uint32_t>{768, 441u * 600000}));
    EXPECT_EQ(played.signatures[0], (std::array<uint32_t, 3>{3, 4, 8}));
    EXPECT_EQ(played.signatures[2], (std::array<uint32_t, 3>{6, 8, 8}));
}

// The note ends at tick 10, so an end time of 7777 can come only from the song file, which
// overrides the one taken from the score.
TEST(SongCompiler, EndTimeFromTheSongFileAndSpeechTexts) {
    MidiTrackOut t;
    t.events = {ev(0, {0x90, 60, 1}), ev(10, {0x80, 60, 0})};
    const Bytes midi = writeMidiFile(480, {t});
    Bytes image;
    Diagnostics d;
    ASSERT_TRUE(compileSong(song(1, "endTime = 7777\nspeech = [\"hehlow\", \"!a_\"]\n"),
                            score(midi), "t.mid", image, d, nullptr));
    SongView view;
    ParseError error;
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, &error));
    EXPECT_EQ(view.endTime, 7777u);
    EXPECT_EQ(view.ticksPerQuarter, 480u);
    EXPECT_EQ(view.globalEventCount, 0u);  // no tempo events: the player's 120 per minute
    EXPECT_EQ(view.globalsSize, 22u);
    EXPECT_STREQ(view.speechTexts[0], "hehlow");
    EXPECT_STREQ(view.speechTexts[1], "!a_");
    // Only two texts were given. A slot past the end of the list reads as a single blank, not as
    // an empty string.
    EXPECT_STREQ(view.speechTexts[2], " ");
}

struct BadScore {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique in the table.
    const char* name;
    MidiTrackOut track;
    std::string message;
};
void PrintTo(const BadScore& c, std::ostream* os) {
    *os << c.name;
}

// Each row becomes its own test, so one wrong message does not hide the others.
class SongCompilerErrors : public testing::TestWithParam<BadScore> {};

// The gap limit is the largest 24-bit number: 0x1000000 is 16777216, one too many. Gaps count
// within one stream, and a stream's first event counts from tick 0, which is why the lone
// controller 7 is refused although a note precedes it.
TEST_P(SongCompilerErrors, RefusesWithTheMessage) {
    // Expected byte positions follow from the layout: 14 bytes of file header and 8 of track
    // header put the first event at 22. A note-on with its delta takes 4 bytes, so the second
    // event is at 26.
    const Bytes midi = writeMidiFile(96, {GetParam().track});
    Bytes image;
    Diagnostics d;
    // song(2) defines programs 0 and 1, which makes program 2 the first undefined one. The tempo
    // limit fits the 441 factor: 441 * 9739154 is 4294966914, and one microsecond more passes the
    // 32-bit range.
    EXPECT_FALSE(compileSong(song(2), score(midi), "t.mid", image, d, nullptr));
    EXPECT_TRUE(image.empty());
    ASSERT_FALSE(d.lines.empty());
    EXPECT_EQ(d.lines[0], GetParam().message);
}

// The track body starts at byte 22 of the file; every event below starts with a 1-byte delta,
// except the long gaps (4 bytes).
INSTANTIATE_TEST_SUITE_P(
    Table, SongCompilerErrors,
    testing::Values(
        BadScore{"UndefinedProgram",
                 {{ev(0, {0x90, 60, 1}), ev(5, {0xC2, 2})}},
                 "t.mid:byte 26: channel 3 selects program 2 at tick 5, but the song file "
                 "defines programs 0..1"},
        BadScore{"NoteGapBeyond24Bits",
                 {{ev(0, {0x90, 60, 1}), ev(0x1000000, {0x90, 60, 0})}},
                 "t.mid:byte 26: channel 1 note at tick 16777216 lies 16777216 ticks after the "
                 "previous one; the gap must be at most 16777215 ticks"},
        BadScore{"FirstEventBeyond24Bits",
                 {{ev(0, {0x91, 60, 1}), ev(0x1000005, {0xB1, 7, 0})}},
                 "t.mid:byte 26: channel 2 controller 7 at tick 16777221 lies 16777221 ticks "
                 "after the previous one; the gap must be at most 16777215 ticks"},
        BadScore{"TempoZero",
                 {{ev(0, {0xFF, 0x51, 3, 0, 0, 0})}},
                 "t.mid:byte 22: tempo of 0 microseconds per quarter note is outside 1..9739154 "
                 "(slower than 6.2 quarter notes a minute does not fit the player)"},
        BadScore{"TempoGap",
                 {{ev(0x1000000, {0xFF, 0x51, 3, 7, 0xA1, 0x20})}},
                 "t.mid:byte 22: tempo event at tick 16777216 lies 16777216 ticks after the "
                 "previous one; the gap must be at most 16777215 ticks"},
        BadScore{"TimeSignatureDenominator",
                 {{ev(0, {0xFF, 0x58, 4, 4, 9, 24, 8})}},
                 "t.mid:byte 22: time signature denominator 2^9 is too large; the exponent must "
                 "be 0..7 (1..128)"}),
    [](const testing::TestParamInfo<BadScore>& info) { return std::string(info.param.name); });

TEST(SongCompiler, DumpOfTheEmbeddedSongCompilesToTheSameBytes) {
    const Bytes embedded(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    SongSource dumped;
    Bytes midi;
    std::string error;
    // An assertion, since after a failed dump there would be nothing meaningful to write and
    // compile.
    ASSERT_TRUE(dumpImage(embedded.data(), embedded.size(), dumped, midi, error)) << error;
    const std::string dir = test::tempPath("dump");
    std::filesystem::create_directories(dir);
    writeFile(dir + "/song.toml", writeSongFile(dumped));
    // The name has to match the midi key in the dumped song file, because the compile below gets
    // no MIDI path of its own and looks for the file beside song.toml.
    writeFile(dir + "/score.mid", midi);
    Bytes image;
    Diagnostics d;
    EXPECT_EQ(compileFiles(dir + "/song.toml", std::nullopt, image, d, nullptr), 0)
        << (d.lines.empty() ? "" : d.lines[0]);
    // Equality of every byte shows both that the dump loses nothing and that the compiler lays the
    // image out in the one canonical way.
    EXPECT_EQ(image, embedded);
    std::filesystem::remove_all(dir);
}

// Guards against the embedded bytes going stale: after a change to the song's sources they must be
// generated again, or this fails. A score generated in the build directory takes precedence over
// the MIDI file the song names.
TEST(SongCompiler, EmbeddedSongIsTheOneInDataSong) {
    const std::string build = test::buildDir();
    const std::string midi = build + "/generated/score.mid";
    Bytes image;
    Diagnostics d;
    ASSERT_EQ(compileFiles(
                  test::sourceDir() + "/data/song/song.toml",
                  std::filesystem::exists(midi) ? std::optional<std::string>(midi) : std::nullopt,
                  image, d, nullptr, &espeakPhonemizer()),  // its lyrics may be words
              0)
        << (d.lines.empty() ? "" : d.lines[0]);
    EXPECT_EQ(image, Bytes(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize));
}

TEST(SongCompiler, DumpRefusesImagesASongFileCannotExpress) {
    SongImageWriter w = test::simpleSong();
    // The value case below edits event 0 of this stream, so the note must be there before the
    // cases run.
    w.note(0, 0, 60, 100);
    w.note(0, 10, 60, 0);
    struct Case {
        const char* what;
        std::function<void(SongImageWriter&)> change;
        std::string message;
    } cases[] = {
        {"23-byte globals", [](SongImageWriter& x) { x.globals.push_back(0); },
         "globals block of 23 bytes; a song file holds exactly 22"},
        {"value above 127", [](SongImageWriter& x) { x.streams[0][kNoteStream][0].value2 = 200; },
         "channel 1 note: event 0 carries the value 200, which a MIDI file cannot hold (0..127)"},
        {"division", [](SongImageWriter& x) { x.ticksPerQuarter = 40000; },
         "ticksPerQuarter 40000 does not fit a MIDI file's division (1..32767)"},
        {"odd denominator", [](SongImageWriter& x) { x.tempos[0].denominator = 3; },
         "tempo event 0 has time signature denominator 3, not a power of two 1..128"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one change cannot leak into the next.
        SongImageWriter x = w;
        // Sets the globals to the 22 bytes a song file holds before the case's change, so that the
        // first case's push_back makes exactly 23.
        x.globals.resize(kGlobalParamCount);
        c.change(x);
        const Bytes image = test::buildImage(x);
        SongSource s;
        Bytes midi;
        std::string error;
        EXPECT_FALSE(dumpImage(image.data(), image.size(), s, midi, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
    // Random bytes are not an image at all.
    const Bytes junk = {1, 2, 3};
    SongSource s;
    Bytes midi;
    std::string error;
    EXPECT_FALSE(dumpImage(junk.data(), junk.size(), s, midi, error));
    // rfind with start 0 can match only at the front, which makes this a prefix test. The rest of
    // the parser's message is left open.
    EXPECT_EQ(error.rfind("byte 0: ", 0), 0u) << error;
}

namespace {

struct CommandResult {
    // The exit code, or -1 when the process did not exit normally, for example when a signal ended
    // it.
    int status;
    std::string err;
    std::string out;
};

// Runs the built tool through the shell, so callers must quote the paths in `args`. std::system
// returns only a wait status, so both output streams go to files, which are read into the result
// before they are removed. The next call can then reuse the same names.
CommandResult runSongc(const std::string& args) {
    const std::string errFile = test::tempPath("songc.err"), outFile = test::tempPath("songc.out");
    const std::string command = "'" + test::buildDir() + "/vantorelle-songc' " + args + " >'" +
                                outFile + "' 2>'" + errFile + "'";
    const int raw = std::system(command.c_str());
    CommandResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::readFile(errFile),
                    test::readFile(outFile)};
    std::remove(errFile.c_str());
    std::remove(outFile.c_str());
    return r;
}

}  // namespace

TEST(SongCompilerCommand, ExitCodesAndNoOutputOnFailure) {
    const std::string dir = test::tempPath("cli");
    std::filesystem::create_directories(dir);
    MidiTrackOut t;
    // Controller 12 is one the player has no stream for, which gives the successful run a note to
    // print.
    t.events = {ev(0, {0x90, 60, 1}), ev(0, {0xB0, 12, 1}), ev(10, {0x80, 60, 0})};
    writeFile(dir + "/ok.mid", writeMidiFile(96, {t}));
    writeFile(dir + "/ok.toml", songText("ok.mid", 1));
    // The bad key follows a three-line song, hence position 4:1 in the message below.
    writeFile(dir + "/typo.toml", songText("ok.mid", 1) + "pann = 3\n");
    writeFile(dir + "/nomidi.toml", songText("missing.mid", 1));
    Bytes truncated = writeMidiFile(96, {t});
    // Cutting the tail leaves the track's stated length as it was, so it now claims 3 bytes more
    // than the file has.
    truncated.resize(truncated.size() - 3);
    writeFile(dir + "/bad.mid", truncated);
    writeFile(dir + "/badmidi.toml", songText("bad.mid", 1));

    CommandResult r = runSongc("'" + dir + "/ok.toml' -o '" + dir + "/ok.img'");
    EXPECT_EQ(r.status, 0) << r.err;
    // Notes about dropped events go to standard output and leave the exit code at 0. With a count
    // of one the wording is singular.
    EXPECT_EQ(r.out, dir + "/ok.mid: dropped 1 event the player does not use: controller 12 x1\n");
    const Bytes first = readBytes(dir + "/ok.img");
    EXPECT_FALSE(first.empty());
    r = runSongc("'" + dir + "/ok.toml' -o '" + dir + "/again.img'");
    EXPECT_EQ(readBytes(dir + "/again.img"), first);  // canonical

    // Bad input: exit 2, one line per error, and an existing output is left untouched.
    writeFile(dir + "/keep.img", std::string("old"));
    // Pointing a failing run at a file that already holds "old" shows that the output is not
    // opened or cleared before the input has been accepted.
    r = runSongc("'" + dir + "/typo.toml' -o '" + dir + "/keep.img'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, dir +
                         "/typo.toml:4:1: unknown key 'pann' in patch 1 (did you mean 'pan'?); "
                         "a patch takes program, name, polyphony, routes, pan, transpose, "
                         "osc1..osc3.*, filter1.*, filter2.*, filterRouting, filterBalance, "
                         "distMode, distGain, distParamA, distParamB, env1.*, env2.*, lfo1.*, "
                         "lfo2.*, retrigger and channel.*\n");
    EXPECT_EQ(test::readFile(dir + "/keep.img"), "old");

    r = runSongc("'" + dir + "/badmidi.toml' -o '" + dir + "/bad.img'");
    EXPECT_EQ(r.status, 2);
    // The length field sits at byte 18, after the 14-byte header and the 4-byte chunk tag. What is
    // left after byte 22 is size - 22, and the stated length is those bytes plus the 3 cut off.
    EXPECT_EQ(r.err, dir + "/bad.mid:byte 18: track chunk length " +
                         std::to_string(truncated.size() - 22 + 3) +
                         " runs past the end of the file (" +
                         std::to_string(truncated.size() - 22) + " bytes left)\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/bad.img"));

    // I/O failures: exit 1.
    r = runSongc("'" + dir + "/absent.toml' -o '" + dir + "/x.img'");
    // Files that cannot be opened give 1, while files that open but hold bad content give 2.
    // Scripts can tell the two apart by this.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "/absent.toml: cannot open: No such file or directory\n");
    r = runSongc("'" + dir + "/nomidi.toml' -o '" + dir + "/x.img'");
    EXPECT_EQ(r.status, 1);
    // The path in the message shows that a MIDI name is resolved against the song file's
    // directory, not the working directory.
    EXPECT_EQ(r.err, dir + "/missing.mid: cannot open: No such file or directory\n");
    r = runSongc("'" + dir + "/ok.toml' -o '" + dir + "/no/such/dir/x.img'");
    EXPECT_EQ(r.status, 1);
    // Covers the failed runs above that named x.img directly in this directory.
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.img"));

    // Usage errors and an image the dump cannot express.
    EXPECT_EQ(runSongc("'" + dir + "/ok.toml'").status, 2);
    // The call above names an input but no output, and this one an unknown option. Both count as
    // bad input, not as I/O failures.
    EXPECT_EQ(runSongc("--bogus").status, 2);
    // keep.img still holds the text "old", which is no song image. For a dump, -o names a
    // directory, and no song file may appear in it.
    r = runSongc("--dump '" + dir + "/keep.img' -o '" + dir + "/d'");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir + "/d/song.toml"));

    // Leftover temporary files would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    std::filesystem::remove_all(dir);
}

TEST(SongCompilerCommand, DumpWithoutImageRoundTripsTheEmbeddedSong) {
    const std::string dir = test::tempPath("dumpcli");
    // With no image named, --dump takes the song built into the tool. The test does not create the
    // output directory itself.
    CommandResult r = runSongc("--dump -o '" + dir + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    r = runSongc("'" + dir + "/song.toml' -o '" + dir + "/song.img'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir + "/song.img"),
              Bytes(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize));
    std::filesystem::remove_all(dir);
}

// Keeps the documentation honest: if the format changes and the printed example no longer
// compiles, this test fails.
TEST(SongCompilerCommand, TheDocumentedExampleCompiles) {
    const std::string doc = test::readFile(test::sourceDir() + "/docs/song-format.md");
    const size_t section = doc.find("## A complete example");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section heading, so TOML fragments earlier in the document are
    // passed over.
    const size_t begin = doc.find("```toml\n", section);
    const size_t end = doc.find("```", begin + 8);
    ASSERT_NE(begin, std::string::npos);
    // The opening fence with its newline is 8 characters long. Skipping them here and in the
    // search for the closing fence leaves just the text between the two.
    const std::string example = doc.substr(begin + 8, end - begin - 8);
    const std::string dir = test::tempPath("example");
    std::filesystem::create_directories(dir);
    writeFile(dir + "/song.toml", example);
    MidiTrackOut t;
    // Made to fit the example, which names tune.mid: program 1 is selected on channel 2, so the
    // example must define it, and both channels play a note.
    t.events = {ev(0, {0xC1, 1}), ev(0, {0x90, 60, 100}), ev(0, {0x91, 48, 100}),
                ev(96, {0x80, 60, 0}), ev(96, {0x81, 48, 0})};
    writeFile(dir + "/tune.mid", writeMidiFile(96, {t}));
    const CommandResult r = runSongc("'" + dir + "/song.toml' -o '" + dir + "/song.img'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::filesystem::remove_all(dir);
}
