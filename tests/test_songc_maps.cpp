// The song file's maps and the sustain pedal: where each MIDI channel, program, drum key and
// controller lands in the image, as tables of cases; the maps' errors; the maps written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/SongImage.h"
#include "player/SongImageCodec.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SustainPedal.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one track event from an absolute tick and the raw message bytes, status byte first. The
// tables below write ticks counted from the start of the track, not delta times.
MidiTrackOut::Event ev(uint32_t tick, std::vector<uint8_t> bytes) {
    return {tick, std::move(bytes)};
}

// A song file text with `programs` neutral patches after the given lines.
std::string songText(const std::string& lines, int programs = 3) {
    std::string s = "midi = \"x.mid\"\n" + lines + "\n";
    // Patches are numbered from 0 without gaps, so programs = 3 gives the bank 0..2 that the
    // expected error texts quote.
    for (int p = 0; p < programs; ++p) s += "[[patch]]\nprogram = " + std::to_string(p) + "\n";
    return s;
}

// What one run of compile() leaves behind. When ok is false, errors holds the diagnostics in the
// order they were reported, and the tests compare the first one.
struct Compiled {
    bool ok = false;
    Bytes image;
    std::string notes;
    std::vector<std::string> errors;
};

// Runs the whole path: the song text is parsed, the tracks are written as MIDI bytes at 96 ticks
// per quarter and read back, then both are compiled. Going through real bytes is what gives the
// diagnostics their byte offsets.
Compiled compile(const std::string& songLines, const std::vector<MidiTrackOut>& tracks,
                 int programs = 3) {
    Compiled c;
    SongSource song;
    Diagnostics d;
    // A song file that does not parse ends the run here with ok still false, so its diagnostics
    // reach the caller in the same way as the compiler's.
    if (!readSongFile(songText(songLines, programs), "song.toml", song, d)) {
        c.errors = d.lines;
        return c;
    }
    const Bytes midi = writeMidiFile(96, tracks);
    MidiScore score;
    MidiError error;
    EXPECT_TRUE(readMidiFile(midi.data(), midi.size(), score, error)) << error.message;
    // The name "t.mid" is only a label for messages; the expected errors and notes in the tables
    // start with it.
    c.ok = compileSong(song, score, "t.mid", c.image, d, &c.notes);
    c.errors = d.lines;
    return c;
}

// One stream of a compiled image as (tick, value1, value2) triples.
using Events = std::vector<std::array<uint32_t, 3>>;
// Parses the image and decodes one stream of one engine channel. The channel is 0-based here,
// while song files and messages count from 1. The checks are EXPECT because gtest's fatal ASSERT
// macros need a function that returns void.
Events stream(const Bytes& image, int channel, int stream) {
    SongView view;
    ParseError error;
    EXPECT_TRUE(parseSongImage(image.data(), image.size(), view, &error)) << error.message;
    const EventStream& s = view.tracks[channel].streams[stream];
    std::vector<StreamEvent> events;
    EXPECT_TRUE(SongImageCodec::decodeStream(s.data, s.count, streamRecordSize(stream), events));
    Events out;
    // A triple has room for two values. Program and controller events carry one, so their expected
    // rows end in 0, as in {96, 2, 0}; note rows hold key and velocity.
    for (const StreamEvent& e : events) out.push_back({e.tick, e.value1, e.value2});
    return out;
}

// Engine controllers are numbered from 1 and their streams lie side by side, so controller 1 is
// kFirstControllerStream itself and controller 7 is six streams further on.
int controllerStream(int k) {
    return kFirstControllerStream + k - 1;
}

// Two notes on MIDI channel ch (0-based), at ticks 0 and 96.
MidiTrackOut twoNotes(int ch, uint8_t key = 60) {
    const uint8_t on = uint8_t(0x90 | ch), off = uint8_t(0x80 | ch);
    return {{ev(0, {on, key, 100}), ev(48, {off, key, 0}), ev(96, {on, key, 100}),
             ev(144, {off, key, 0})}};
}

}  // namespace

// --- Program map ------------------------------------------------------------------------------

struct ProgramCase {
    // Also becomes the test's name through the lambda at the end of the table, so it must be
    // unique there and contain only characters gtest accepts in a name.
    const char* name;
    std::string song;
    std::vector<MidiTrackOut::Event> events;  // on channel 1, besides two notes at 0 and 96
    Events programs;                          // engine channel 1's program stream
    // Empty means the song must compile and programs is compared; otherwise this is the exact
    // first diagnostic and programs is ignored.
    std::string error;
};
// gtest calls this to print the parameter. Without it, a failure would show the struct as raw
// bytes instead of the case name.
void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}
class ProgramMapTable : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramMapTable, SelectsTheBankProgram) {
    const ProgramCase& c = GetParam();
    MidiTrackOut track = twoNotes(0);
    // The case's events go behind the notes, and the stable sort keeps them there on equal ticks.
    // A program change at 96 thus follows the note start at 96 in the file, which also fixes the
    // byte offsets in the expected errors.
    track.events.insert(track.events.end(), c.events.begin(), c.events.end());
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    const Compiled r = compile(c.song, {track});
    if (!c.error.empty()) {
        EXPECT_FALSE(r.ok);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0], c.error);
        return;
    }
    // The streamed message is evaluated only when the check fails, so errors[0] is not touched
    // after a successful compile, when the list may be empty.
    ASSERT_TRUE(r.ok) << r.errors[0];
    EXPECT_EQ(stream(r.image, 0, kProgramStream), c.programs);
}

// The byte offsets point at the delta time of the refused event. In the first error, 14 bytes of
// file header, 8 of track header and three note events of 4 bytes give 34; the later case has a
// 3-byte program change at tick 0 in front as well, giving 37. Changing twoNotes or the order of
// events moves both numbers. In the last case 5 and 6 both map to 1, so tick 96 writes nothing,
// while unmapped 0 keeps its number and is written at 100.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramMapTable,
    testing::Values(
        ProgramCase{"NoMapPassesBankPrograms", "", {ev(96, {0xC0, 2})}, {{96, 2, 0}}, ""},
        ProgramCase{"NoMapRefusesProgramsBeyondTheBank",
                    "",
                    {ev(96, {0xC0, 40})},
                    {},
                    "t.mid:byte 34: channel 1 selects program 40 at tick 96, but the song file "
                    "defines programs 0..2"},
        ProgramCase{"MappedAndDefault",
                    "[programs]\n40 = 2\ndefault = 1\n",
                    {ev(0, {0xC0, 40}), ev(96, {0xC0, 41})},
                    {{0, 2, 0}, {96, 1, 0}},
                    ""},
        ProgramCase{"UnmappedWithoutDefaultKeepsBankNumbers",
                    "[programs]\n40 = 2\n",
                    {ev(0, {0xC0, 1}), ev(96, {0xC0, 41})},
                    {},
                    "t.mid:byte 37: channel 1 selects program 41 at tick 96, but the song file "
                    "defines programs 0..2 and maps no default"},
        ProgramCase{"ChannelOverrideBeforeTheSongMap",
                    "[programs]\n40 = 2\n[channels]\n1 = { programs = { 40 = 1 } }\n",
                    {ev(0, {0xC0, 40})},
                    {{0, 1, 0}},
                    ""},
        ProgramCase{"FixedProgramIgnoresProgramChanges",
                    "[channels]\n1 = { to = 1, program = 2 }\n",
                    {ev(0, {0xC0, 1}), ev(96, {0xC0, 0})},
                    {{0, 2, 0}},
                    ""},
        ProgramCase{"AChannelThatSelectsNoneStartsWithProgramZerosMapping",
                    "[programs]\n0 = 2\n",
                    {},
                    {{0, 2, 0}},
                    ""},
        ProgramCase{"ProgramZeroMappedToZeroWritesNothing", "[programs]\n0 = 0\n", {}, {}, ""},
        ProgramCase{"WithAControllerMapTheProgramInUseIsNotSelectedAgain",
                    "[programs]\n5 = 1\n6 = 1\n[controllers]\n10 = 1\n",
                    {ev(0, {0xC0, 5}), ev(96, {0xC0, 6}), ev(100, {0xC0, 0})},
                    {{0, 1, 0}, {100, 0, 0}},
                    ""}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// --- Channel map ------------------------------------------------------------------------------

struct ChannelCase {
    // One placement of MIDI channels on engine channels. Both lists count from 1, as the song file
    // does.
    const char* name;
    std::string song;
    std::vector<int> midiChannels;  // each plays two notes
    // Must be in ascending order, because the test collects the engine channels by counting
    // upwards.
    std::vector<int> engineWithNotes;
    std::string error;
};
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}
class ChannelMapTable : public testing::TestWithParam<ChannelCase> {};

// Gives every listed MIDI channel its own track of two notes, then looks at which engine channels
// received any. It checks the set of occupied channels, not which MIDI channel filled which one.
TEST_P(ChannelMapTable, PlacesEveryChannel) {
    const ChannelCase& c = GetParam();
    std::vector<MidiTrackOut> tracks;
    // The table counts channels from 1, but twoNotes puts the number straight into the status
    // byte, where channel 1 is 0.
    for (int ch : c.midiChannels) tracks.push_back(twoNotes(ch - 1));
    const Compiled r = compile(c.song, tracks);
    if (!c.error.empty()) {
        EXPECT_FALSE(r.ok);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0], c.error);
        return;
    }
    ASSERT_TRUE(r.ok) << r.errors[0];
    std::vector<int> withNotes;
    for (int ch = 0; ch < 16; ++ch)
        if (!stream(r.image, ch, kNoteStream).empty()) withNotes.push_back(ch + 1);
    EXPECT_EQ(withNotes, c.engineWithNotes);
}

// Channel 16 is the special case. With 1 and 2 in use it moves to 3; with 1 and 2 swapped and 3 in
// place it moves to 4, so the search must look at the mapped targets. It stays on 16 when the song
// has speech or when [channels] places it there. If 1..15 are all taken and it is not placed,
// compiling fails instead of dropping its notes.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelMapTable,
    testing::Values(ChannelCase{"Identity", "", {1, 2, 10}, {1, 2, 10}, ""},
                    ChannelCase{"Moved", "[channels]\n1 = 5\n2 = { to = 6 }\n", {1, 2}, {5, 6}, ""},
                    ChannelCase{"TwoOntoOne", "[channels]\n1 = 3\n2 = 3\n", {1, 2}, {3}, ""},
                    ChannelCase{"SixteenGoesToTheFirstFreeChannel", "", {1, 2, 16}, {1, 2, 3}, ""},
                    ChannelCase{"SixteenSkipsChannelsTheMapUses",
                                "[channels]\n2 = 1\n1 = 2\n3 = 3\n",
                                {1, 2, 3, 16},
                                {1, 2, 3, 4},
                                ""},
                    ChannelCase{"SixteenFeedsTheSpeechVoiceWhenTheSongSpeaks",
                                "speech = [\"aa\"]\n",
                                {1, 16},
                                {1, 16},
                                ""},
                    ChannelCase{"SixteenPlacedOnSixteen", "[channels]\n16 = 16\n", {16}, {16}, ""},
                    ChannelCase{
                        "SixteenWithNowhereToGo",
                        "",
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                        {},
                        "t.mid: MIDI channel 16 has notes, but channels 1..15 all play other MIDI "
                        "channels and channel 16 feeds the speech voice; place it in [channels] "
                        "(16 = 16 plays it through the speech voice)"}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// --- Drum kits --------------------------------------------------------------------------------

TEST(DrumKit, SplitsTheChannelByKeyOntoItsPieces) {
    // The two pieces cover both ways of treating keys. The kick gives key = 43, so 35 and 36 both
    // sound as 43; the hats give no key, so each note keeps its own. Keys may be listed as numbers
    // or as a quoted range, mixed in one list.
    const std::string song =
        "[channels.10]\nkit = [\n"
        "    { name = \"kick\", keys = [35, 36], to = 11, program = 1, key = 43 },\n"
        "    { name = \"hats\", keys = [\"42-44\", 46], to = 12, program = 2 },\n"
        "]\n";
    MidiTrackOut drums;
    // Status bytes ending in 9 are MIDI channel 10. Key 38 belongs to no piece, and the program
    // change at the end meets a channel whose programs come from the kit, so both are there to be
    // dropped and counted.
    drums.events = {ev(0, {0xB9, 7, 90}),  ev(0, {0x99, 36, 100}), ev(0, {0x99, 42, 80}),
                    ev(10, {0x89, 36, 0}), ev(10, {0x89, 42, 0}),  ev(24, {0x99, 38, 100}),
                    ev(30, {0x89, 38, 0}), ev(48, {0x99, 35, 90}), ev(48, {0x99, 46, 70}),
                    ev(60, {0x89, 35, 0}), ev(90, {0x89, 46, 0}),  ev(96, {0xC9, 5})};
    const Compiled r = compile(song, {drums});
    ASSERT_TRUE(r.ok) << r.errors[0];
    // Piece channel 11 is index 10. Key 36 at tick 0 and key 35 at tick 48 both arrive as 43, and
    // their note ends must be renamed too or the notes would never stop.
    EXPECT_EQ(stream(r.image, 10, kNoteStream),
              (Events{{0, 43, 100}, {10, 43, 0}, {48, 43, 90}, {60, 43, 0}}));
    EXPECT_EQ(stream(r.image, 11, kNoteStream),
              (Events{{0, 42, 80}, {10, 42, 0}, {48, 46, 70}, {90, 46, 0}}));
    // The programs come from the kit pieces and are selected at tick 0. The file's own program 5
    // at tick 96 appears in neither stream.
    EXPECT_EQ(stream(r.image, 10, kProgramStream), (Events{{0, 1, 0}}));
    EXPECT_EQ(stream(r.image, 11, kProgramStream), (Events{{0, 2, 0}}));
    // The drum channel's controllers reach every piece; channel 10 itself stays empty.
    EXPECT_EQ(stream(r.image, 10, controllerStream(7)), (Events{{0, 90, 0}}));
    EXPECT_EQ(stream(r.image, 11, controllerStream(7)), (Events{{0, 90, 0}}));
    EXPECT_TRUE(stream(r.image, 9, kNoteStream).empty());
    // Three events are dropped: the start and the end of the note on key 38 count separately,
    // which gives x2 for a single key, and the program change adds one.
    EXPECT_EQ(r.notes,
              "t.mid: dropped 3 events the player does not use: note on unmapped keys of "
              "channel 10 x2 (keys 38), program change on drum kit channels x1");
}

// --- Sustain pedal ----------------------------------------------------------------------------

struct PedalCase {
    // A stream of raw MIDI events and the notes expected on MIDI channel 1 after folding. These
    // cases call foldSustainPedal directly, so no song file or map is involved.
    const char* name;
    std::vector<MidiTrackOut::Event> events;
    Events notes;  // what reaches the note stream: tick, key, velocity (0 ends)
};
void PrintTo(const PedalCase& c, std::ostream* os) {
    *os << c.name;
}
class SustainPedalTable : public testing::TestWithParam<PedalCase> {};

// Writes and rereads the events as a MIDI file, folds the pedal, and reduces the result to tick,
// key and velocity on channel 1.
TEST_P(SustainPedalTable, EndsNotesAsAPlayerWould) {
    const Bytes midi = writeMidiFile(96, {MidiTrackOut{GetParam().events}});
    MidiScore score;
    MidiError error;
    ASSERT_TRUE(readMidiFile(midi.data(), midi.size(), score, error)) << error.message;
    Events notes;
    for (const MidiEvent& e : foldSustainPedal(score.events)) {
        // The fold has to consume the pedal (64) and the channel mode messages (120 and up), since
        // their effect is already in the note ends. Other controllers may pass.
        ASSERT_FALSE((e.status & 0xF0) == 0xB0 && (e.data1 == 64 || e.data1 >= 120))
            << "controller " << int(e.data1) << " passed";
        // Masking with 0xEF clears the one bit in which 0x80 and 0x90 differ, so note-off and
        // note-on both match, on channel 1 only. A note-off is recorded with velocity 0 whatever
        // its release velocity, and so looks the same as a note-on with velocity 0.
        if ((e.status & 0xEF) == 0x80 && (e.status & 0x0F) == 0)
            notes.push_back(
                {uint32_t(e.tick), e.data1, (e.status & 0xF0) == 0x80 ? 0u : uint32_t(e.data2)});
    }
    EXPECT_EQ(notes, GetParam().notes);
}

// The order of ends on one tick is part of the result. Notes held by the pedal end in key order:
// released as 67, 60, 64, they end as 60, 64, 67. Under all sound off, notes whose keys are still
// down end before the held ones, so 62 comes before 60. The pedal counts as down from 64 and as up
// at 63. A key struck again while held gets its end on the same tick, ahead of the new start, so
// two notes never overlap on one key.
INSTANTIATE_TEST_SUITE_P(
    Table, SustainPedalTable,
    testing::Values(
        PedalCase{
            "ChordHeldUntilThePedalLifts",
            {ev(0, {0x90, 67, 90}), ev(0, {0x90, 60, 90}), ev(0, {0x90, 64, 90}),
             ev(10, {0xB0, 64, 127}), ev(50, {0x80, 67, 0}), ev(50, {0x90, 60, 0}),
             ev(60, {0x80, 64, 0}), ev(200, {0xB0, 64, 0})},
            {{0, 67, 90}, {0, 60, 90}, {0, 64, 90}, {200, 60, 0}, {200, 64, 0}, {200, 67, 0}}},
        PedalCase{"NotesReleasedAfterTheLiftEndAsWritten",
                  {ev(0, {0xB0, 64, 100}), ev(0, {0x90, 60, 90}), ev(20, {0xB0, 64, 0}),
                   ev(40, {0x80, 60, 0})},
                  {{0, 60, 90}, {40, 60, 0}}},
        PedalCase{"StruckAgainWhileHeldEndsTheHeldOneFirst",
                  {ev(0, {0xB0, 64, 127}), ev(0, {0x90, 60, 90}), ev(10, {0x80, 60, 0}),
                   ev(20, {0x90, 60, 80}), ev(30, {0x80, 60, 0}), ev(40, {0xB0, 64, 0})},
                  {{0, 60, 90}, {20, 60, 0}, {20, 60, 80}, {40, 60, 0}}},
        PedalCase{"NeverLiftedLeavesTheNoteSounding",
                  {ev(0, {0xB0, 64, 64}), ev(0, {0x90, 60, 90}), ev(10, {0x80, 60, 0})},
                  {{0, 60, 90}}},
        PedalCase{"SixtyThreeIsUp",
                  {ev(0, {0xB0, 64, 63}), ev(0, {0x90, 60, 90}), ev(10, {0x80, 60, 0})},
                  {{0, 60, 90}, {10, 60, 0}}},
        PedalCase{"AnotherChannelsPedalHoldsNothingHere",
                  {ev(0, {0xB1, 64, 127}), ev(0, {0x90, 60, 90}), ev(10, {0x80, 60, 0})},
                  {{0, 60, 90}, {10, 60, 0}}},
        PedalCase{"AllNotesOffReleasesWhatIsHeld",
                  {ev(0, {0x90, 60, 90}), ev(0, {0x90, 64, 90}), ev(30, {0xB0, 123, 0}),
                   ev(40, {0x80, 60, 0})},
                  // The file's own note-off later finds nothing to end and passes as it is.
                  {{0, 60, 90}, {0, 64, 90}, {30, 60, 0}, {30, 64, 0}, {40, 60, 0}}},
        PedalCase{"AllNotesOffUnderThePedalWaitsForTheLift",
                  {ev(0, {0xB0, 64, 127}), ev(0, {0x90, 60, 90}), ev(30, {0xB0, 123, 0}),
                   ev(50, {0xB0, 64, 0})},
                  {{0, 60, 90}, {50, 60, 0}}},
        PedalCase{"AllSoundOffEndsEvenPedalledNotes",
                  {ev(0, {0xB0, 64, 127}), ev(0, {0x90, 60, 90}), ev(10, {0x80, 60, 0}),
                   ev(10, {0x90, 62, 90}), ev(30, {0xB0, 120, 0}), ev(40, {0x90, 64, 90})},
                  {{0, 60, 90}, {10, 62, 90}, {30, 62, 0}, {30, 60, 0}, {40, 64, 90}}},
        PedalCase{"ResetAllControllersLiftsThePedal",
                  {ev(0, {0xB0, 64, 127}), ev(0, {0x90, 60, 90}), ev(10, {0x80, 60, 0}),
                   ev(30, {0xB0, 121, 0})},
                  {{0, 60, 90}, {30, 60, 0}}},
        PedalCase{"AStrayNoteOffPasses",
                  {ev(0, {0xB0, 64, 127}), ev(10, {0x80, 61, 0}), ev(20, {0xB0, 64, 0})},
                  {{10, 61, 0}}}),
    [](const testing::TestParamInfo<PedalCase>& info) { return std::string(info.param.name); });

// --- Controller map ---------------------------------------------------------------------------

struct ControllerCase {
    // One controller setup, with the expected content of a single engine controller's stream and
    // the complete text about dropped events.
    const char* name;
    std::string song;
    std::vector<MidiTrackOut::Event> events;  // on channel 1, besides two notes at 0 and 96
    // The engine's number, 1..7, which is the target of the map and not the MIDI controller in
    // events.
    int engineController;
    Events values;
    // Compared in full in every case, so an empty string asserts that nothing was dropped.
    std::string notes;
};
void PrintTo(const ControllerCase& c, std::ostream* os) {
    *os << c.name;
}
class ControllerMapTable : public testing::TestWithParam<ControllerCase> {};

TEST_P(ControllerMapTable, SendsTheEngineController) {
    const ControllerCase& c = GetParam();
    MidiTrackOut track = twoNotes(0);
    // Unlike in the program table, the case's events go in front of the notes, so a controller at
    // tick 0 comes before the first note start. The case where a file value wins over initial
    // depends on that order.
    track.events.insert(track.events.begin(), c.events.begin(), c.events.end());
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    // Only MIDI channel 1 is used, and no case maps channels, so the result is read from engine
    // channel index 0.
    const Compiled r = compile(c.song, {track});
    ASSERT_TRUE(r.ok) << r.errors[0];
    EXPECT_EQ(stream(r.image, 0, controllerStream(c.engineController)), c.values);
    EXPECT_EQ(r.notes, c.notes);
}

// Scaled values are rounded and clamped: 21 x 1.5 = 31.5 becomes 32, and 100 x 1.5 = 150 becomes
// 127. The gain law squares: 127 x (100/127)^2 = 78.7, written as 79. With two gain sources on one
// controller, a change to either recomputes the product, so volume 127 with expression still at 64
// gives 127 x (64/127)^2 = 32. A mapped value is written again at a program change, as 30 is at
// tick 96, unless the file sends a new one on that same tick.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerMapTable,
    testing::Values(
        ControllerCase{"NoMapPassesOneToSeven",
                       "",
                       {ev(0, {0xB0, 7, 90}), ev(0, {0xB0, 10, 5})},
                       7,
                       {{0, 90, 0}},
                       "t.mid: dropped 1 event the player does not use: controller 10 x1"},
        ControllerCase{"MappedAndTheRestDropped",
                       "[controllers]\n10 = 2\n",
                       {ev(0, {0xB0, 10, 64}), ev(50, {0xB0, 10, 30}), ev(0, {0xB0, 1, 5})},
                       2,
                       {{0, 64, 0}, {50, 30, 0}},
                       "t.mid: dropped 1 event the player does not use: controller 1 x1"},
        ControllerCase{"ScaledAndClamped",
                       "[controllers]\n11 = { to = 3, scale = 1.5 }\n",
                       {ev(0, {0xB0, 11, 21}), ev(50, {0xB0, 11, 100})},
                       3,
                       {{0, 32, 0}, {50, 127, 0}},
                       ""},
        ControllerCase{"InitialBeforeTheFirstNote",
                       "[controllers]\n11 = { to = 6, initial = 127 }\n",
                       {},
                       6,
                       {{0, 127, 0}},
                       ""},
        ControllerCase{"InitialEqualToTheEnginesStartWritesNothing",
                       "[controllers]\n7 = { to = 7, initial = 127 }\n",
                       {},
                       7,
                       {},
                       ""},
        ControllerCase{"FileValueBeforeTheFirstNoteWinsOverInitial",
                       "[controllers]\n10 = { to = 1, initial = 64 }\n",
                       {ev(0, {0xB0, 10, 20})},
                       1,
                       {{0, 20, 0}},
                       ""},
        ControllerCase{"KeptAcrossProgramChanges",
                       "[controllers]\n10 = 1\n",
                       {ev(0, {0xB0, 10, 30}), ev(96, {0xC0, 1})},
                       1,
                       {{0, 30, 0}, {96, 30, 0}},
                       ""},
        ControllerCase{"GainLawSquares",
                       "[controllers]\n7 = { to = 7, law = \"gain\" }\n",
                       {ev(0, {0xB0, 7, 100}), ev(50, {0xB0, 7, 127}), ev(60, {0xB0, 7, 0})},
                       7,
                       {{0, 79, 0}, {50, 127, 0}, {60, 0, 0}},
                       ""},
        // Volume 100 with expression 64: 127 x (100/127)^2 x (64/127)^2 = 20.
        ControllerCase{"GainLawsOntoOneControllerMultiply",
                       "[controllers]\n7 = { to = 7, initial = 100, law = \"gain\" }\n"
                       "11 = { to = 7, initial = 127, law = \"gain\" }\n",
                       {ev(50, {0xB0, 11, 64}), ev(60, {0xB0, 7, 127})},
                       7,
                       {{0, 79, 0}, {50, 20, 0}, {60, 32, 0}},
                       ""},
        ControllerCase{"NotRepeatedWhenTheFileSendsOneAtTheProgramChange",
                       "[controllers]\n10 = 1\n",
                       {ev(0, {0xB0, 10, 30}), ev(96, {0xB0, 10, 40}), ev(96, {0xC0, 1})},
                       1,
                       {{0, 30, 0}, {96, 40, 0}},
                       ""}),
    [](const testing::TestParamInfo<ControllerCase>& info) {
        return std::string(info.param.name);
    });

// --- The maps in the song file ----------------------------------------------------------------

struct BadMap {
    // A faulty map and the exact message for it, including line and column.
    const char* name;
    std::string lines;
    std::string message;
};
void PrintTo(const BadMap& c, std::ostream* os) {
    *os << c.name;
}
class MapErrors : public testing::TestWithParam<BadMap> {};

// Only the song file reader runs here; these errors must be found before any MIDI file is
// involved. Later diagnostics are not checked, so a case can lead to more than one.
TEST_P(MapErrors, ReportLineColumnAndReason) {
    SongSource song;
    Diagnostics d;
    // Two patches make the bank 0..1, which is why program 2 is already outside it in
    // ProgramOutsideTheBank.
    EXPECT_FALSE(readSongFile(songText(GetParam().lines, 2), "song.toml", song, d));
    ASSERT_FALSE(d.lines.empty());
    EXPECT_EQ(d.lines[0], GetParam().message);
}

// Columns count from 1 and point at the part at fault. A bad key is marked at the key, so 'too' in
// "1 = { too = 2 }" is column 7; a bad value is marked at the value, so the 2 in "5 = 2" is column
// 5. The doubled kit key is marked at column 62, where the string "30-40" of the second piece
// starts, not at the piece itself.
INSTANTIATE_TEST_SUITE_P(
    Table, MapErrors,
    testing::Values(
        BadMap{"ProgramKey", "[programs]\npiano = 1",
               "song.toml:3:1: key 'piano' in [programs] (a MIDI program, or default) must be "
               "a number 0..127 written without leading zeros"},
        BadMap{"ProgramLeadingZero", "[programs]\n0 = 1\n00 = 0",
               "song.toml:4:1: key '00' in [programs] (a MIDI program, or default) must be "
               "a number 0..127 written without leading zeros"},
        BadMap{"ProgramKeyTooLong", "[programs]\n99999999999999999999 = 1",
               "song.toml:3:1: key '99999999999999999999' in [programs] (a MIDI program, or "
               "default) must be a number 0..127 written without leading zeros"},
        BadMap{"ProgramOutsideTheBank", "[programs]\n5 = 2",
               "song.toml:3:5: '5' = 2 names a program the song file does not define "
               "(programs 0..1)"},
        BadMap{"ChannelNumber", "[channels]\n17 = 1",
               "song.toml:3:1: key '17' in [channels] (a MIDI channel) must be a number 1..16 "
               "written without leading zeros"},
        BadMap{"ChannelLeadingZero", "[channels]\n1 = 1\n[channels.01]\nto = 2",
               "song.toml:4:11: key '01' in [channels] (a MIDI channel) must be a number 1..16 "
               "written without leading zeros"},
        BadMap{"EngineChannel", "[channels]\n1 = 0",
               "song.toml:3:5: 'channel 1' = 0 is outside 1..16"},
        BadMap{"ChannelKey", "[channels]\n1 = { too = 2 }",
               "song.toml:3:7: unknown key 'too' in [channels] 1 (did you mean 'to'?); a "
               "channel takes to, program, programs and kit"},
        BadMap{"KitWithTo", "[channels]\n10 = { to = 3, kit = [{ keys = [36], to = 1 }] }",
               "song.toml:3:6: MIDI channel 10 has a kit: its pieces name their channels and "
               "programs, so 'to' and 'program' do not apply"},
        BadMap{"KitKeyTwice",
               "[channels]\n10 = { kit = [{ name = \"a\", keys = [36], to = 1 }, "
               "{ keys = [\"30-40\"], to = 2 }] }",
               "song.toml:3:62: key 36 of kit piece 2 of MIDI channel 10 is already in kit "
               "piece 1"},
        BadMap{"KitRange", "[channels]\n10 = { kit = [{ keys = [\"40-30\"], to = 1 }] }",
               "song.toml:3:25: key range \"40-30\" must read \"A-B\" with 0 <= A <= B <= 127"},
        BadMap{"KitPieceWithoutChannel", "[channels]\n10 = { kit = [{ keys = [36] }] }",
               "song.toml:3:15: kit piece 1 of MIDI channel 10 needs 'to'"},
        BadMap{"PedalMapped", "[controllers]\n64 = 1",
               "song.toml:3:1: controller 64 is the sustain pedal, which the compiler folds "
               "into note ends; it cannot be mapped"},
        BadMap{"ModeMessageMapped", "[controllers]\n123 = 1",
               "song.toml:3:1: controller 123 is a channel mode message, which the compiler "
               "folds into note ends; it cannot be mapped"},
        BadMap{"EngineController", "[controllers]\n10 = 8",
               "song.toml:3:6: 'controllers.10' = 8 is outside 1..7"},
        BadMap{"ControllerWithoutTo", "[controllers]\n10 = { scale = 0.5 }",
               "song.toml:3:6: 'controllers.10' needs 'to', an engine controller 1..7"},
        BadMap{"Scale", "[controllers]\n10 = { to = 1, scale = -1 }",
               "song.toml:3:24: 'controllers.10.scale' must be a number 0..16"},
        BadMap{"Law", "[controllers]\n7 = { to = 7, law = \"loud\" }",
               "song.toml:3:21: 'controllers.7.law' must be \"gain\" or \"linear\""},
        BadMap{"BendWithoutTo", "[controllers]\nbend = { }",
               "song.toml:3:8: 'controllers.bend' needs 'to', an engine controller 1..7"},
        BadMap{"VelocityKey", "[controllers]\nvelocity = { lw = \"gain\" }",
               "song.toml:3:14: unknown key 'lw' in 'controllers.velocity' (did you mean "
               "'law'?); velocity takes law"},
        BadMap{"NamedController", "[controllers]\nexpression = 6",
               "song.toml:3:1: key 'expression' in [controllers] (a MIDI controller, velocity "
               "or bend) must be a number 0..127 written without leading zeros"}),
    [](const testing::TestParamInfo<BadMap>& info) { return std::string(info.param.name); });

// Uses every kind of map in one song file, so that a setting the writer loses or changes shows up
// either in the reread text or in the compiled image.
TEST(SongMaps, WrittenSongFileReadsBackTheMaps) {
    const std::string lines =
        "[programs]\n40 = 2\ndefault = 1\n"
        "[channels]\n1 = 4\n2 = { to = 5, program = 2 }\n3 = { programs = { 7 = 1 } }\n"
        "10 = { kit = [{ name = \"kick\", keys = [35, 36], to = 11, program = 1, key = 43 }] }\n"
        "[controllers]\n10 = { to = 1, initial = 64 }\n11 = { to = 6, scale = 0.5 }\n"
        "7 = { to = 7, initial = 100, law = \"gain\" }\nvelocity = { law = \"gain\" }\n"
        "bend = { to = 4 }\n";
    SongSource song, again;
    Diagnostics d;
    ASSERT_TRUE(readSongFile(songText(lines), "song.toml", song, d)) << d.lines[0];
    const std::string written = writeSongFile(song);
    ASSERT_TRUE(readSongFile(written, "again.toml", again, d)) << d.lines[0] << "\n" << written;
    // Equal texts only show that writing is stable: a setting the writer left out would be missing
    // from both. Comparing the two images further down covers that gap.
    EXPECT_EQ(writeSongFile(again), written);
    // The same MIDI file compiles to the same image through both.
    MidiTrackOut t;
    // Four MIDI channels play: 1 is moved by a plain number, 2 has a fixed program, 3 has its own
    // program map and 10 is the kit. Channel 2 sends nothing before its controller at tick 9, so
    // the moment its fixed program is selected can be seen.
    t.events = {ev(0, {0xB0, 10, 9}),   ev(0, {0xC0, 40}),       ev(0, {0x90, 60, 100}),
                ev(0, {0xC2, 7}),       ev(0, {0x92, 60, 100}),  ev(0, {0x99, 35, 100}),
                ev(9, {0xB1, 11, 100}), ev(10, {0x91, 60, 100}), ev(96, {0x80, 60, 0})};
    const Bytes midi = writeMidiFile(96, {t});
    MidiScore score;
    MidiError error;
    ASSERT_TRUE(readMidiFile(midi.data(), midi.size(), score, error));
    Bytes first, second;
    ASSERT_TRUE(compileSong(song, score, "t.mid", first, d, nullptr));
    ASSERT_TRUE(compileSong(again, score, "t.mid", second, d, nullptr));
    // Byte equality covers the settings that have no check of their own below, such as the initial
    // values.
    EXPECT_EQ(first, second);
    // MIDI channel 1 plays on engine channel 4, index 3, and its program 40 goes through the
    // song's map to 2.
    EXPECT_EQ(stream(first, 3, kProgramStream), (Events{{0, 2, 0}}));
    // A fixed program is selected before the channel's first message.
    EXPECT_EQ(stream(first, 4, kProgramStream), (Events{{9, 2, 0}}));
    // MIDI channel 3 has no 'to' and stays in place. Its own map turns 7 into 1; the song's
    // default is 1 as well, so this value alone does not tell the two apart.
    EXPECT_EQ(stream(first, 2, kProgramStream), (Events{{0, 1, 0}}));
    EXPECT_EQ(stream(first, 10, kNoteStream), (Events{{0, 43, 79}}));  // velocity's gain law
    // Controller 11 of MIDI channel 2 arrives on engine channel 5 at half scale: 100 x 0.5 = 50.
    EXPECT_EQ(stream(first, 4, controllerStream(6)), (Events{{9, 50, 0}}));
}

// An image with notes on engine channel 16 has to be dumped with an explicit entry for that
// channel. Without one, compiling the dump again would move the notes to the first free channel,
// as the channel table shows.
TEST(SongMaps, DumpKeepsChannelSixteenOnTheCarrierWithoutSpeech) {
    MidiTrackOut t = twoNotes(15);
    const Compiled r = compile("[channels]\n16 = 16\n", {t});
    ASSERT_TRUE(r.ok) << r.errors[0];
    SongSource dumped;
    Bytes midi;
    std::string error;
    ASSERT_TRUE(dumpImage(r.image.data(), r.image.size(), dumped, midi, error)) << error;
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(dumped.maps.channels[15].channel.has_value());
    // The stored channel is 0-based, so 15 is the 16 written in the song file.
    EXPECT_EQ(*dumped.maps.channels[15].channel, 15);
}

// Reads the first toml block under the maps heading of the format document, so the example there
// cannot drift away from what the reader accepts.
TEST(SongMaps, TheDocumentedMapsRead) {
    const std::string doc = test::readFile(test::sourceDir() + "/docs/song-format.md");
    // The heading is matched literally; renaming it in the document means changing it here too.
    const size_t section = doc.find("## Maps: programs, channels, drum kits, controllers");
    ASSERT_NE(section, std::string::npos);
    const size_t begin = doc.find("```toml\n", section);
    // The opening fence "```toml" with its line break is 8 characters. The search for the closing
    // fence starts behind it, as it would otherwise find the opening one again.
    const size_t end = doc.find("```", begin + 8);
    ASSERT_NE(begin, std::string::npos);
    SongSource song;
    Diagnostics d;
    // Eight patches give the bank 0..7, which has to contain every program the documented example
    // names.
    ASSERT_TRUE(
        readSongFile(songText(doc.substr(begin + 8, end - begin - 8), 8), "doc.toml", song, d))
        << d.lines[0];
    // Samples taken from the documented example; editing its values means editing these. Index 9
    // is MIDI channel 10.
    EXPECT_EQ(song.maps.programs.programs[33], 1);
    EXPECT_EQ(song.maps.channels[9].kit.size(), 2u);
    EXPECT_TRUE(song.maps.channels[9].kit[1].keys[70]);
    // Exact comparison works because 0.5 has an exact binary representation.
    EXPECT_EQ(song.maps.controllers[11].scale, 0.5f);
}

TEST(ChannelMap, ChannelsWithoutNotesReachNoOtherChannel) {
    // MIDI channel 16 moves to channel 3, which MIDI channel 3 leaves free: its controllers (as
    // General MIDI files send to all sixteen at the start) must not land on the moved part.
    MidiTrackOut setup;
    // Channel 3 in this track has a controller and a program change but no notes, so it does not
    // count as occupied when channel 16 looks for a place.
    setup.events = {ev(0, {0xB2, 7, 20}), ev(0, {0xC2, 1})};
    // Controller 7 is mapped so that the value 20 would be written if channel 3's events got
    // through; an unmapped controller would be dropped anyway and prove nothing.
    const Compiled r =
        compile("[controllers]\n7 = 7\n", {twoNotes(0), twoNotes(1), twoNotes(15), setup});
    ASSERT_TRUE(r.ok) << r.errors[0];
    // Index 2 is engine channel 3. The four events are the starts and ends of MIDI channel 16's
    // two notes, which shows that the move took place.
    EXPECT_EQ(stream(r.image, 2, kNoteStream).size(), 4u);
    EXPECT_TRUE(stream(r.image, 2, controllerStream(7)).empty());
    EXPECT_TRUE(stream(r.image, 2, kProgramStream).empty());
    // The two events are reported under the MIDI channel that sent them, not under the channel
    // whose notes now play there.
    EXPECT_EQ(r.notes,
              "t.mid: dropped 2 events the player does not use: event on channels without notes "
              "x2 (channels 3)");
}
