// The MIDI reader: well-formed files in every format and time division (a table of the timing
// each one reads as), and a table of malformed files, each with the offset and the message it
// must report.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tools/songc/MidiFile.h"
#include "tools/songc/MidiSummary.h"

using namespace vantorelle::songc;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds an MThd chunk with the length and the three fields written high byte first, as the file
// format stores them. The values are not checked here, so the malformed table can pass a format 7,
// a division of 0 or a track count that does not match the tracks that follow.
Bytes header(uint16_t format, uint16_t tracks, uint16_t division, uint32_t length = 6) {
    Bytes b = {'M',
               'T',
               'h',
               'd',
               uint8_t(length >> 24),
               uint8_t(length >> 16),
               uint8_t(length >> 8),
               uint8_t(length)};
    const uint16_t fields[3] = {format, tracks, division};
    for (uint16_t f : fields) {
        b.push_back(uint8_t(f >> 8));
        b.push_back(uint8_t(f));
    }
    // A length above 6 is backed by zero bytes, so the chunk really is as long as it says. A
    // length below 6 skips the loop and still leaves all six field bytes in place: ShortHeader
    // declares 4 and is refused for that number, not for running out of bytes.
    for (uint32_t i = 6; i < length; ++i) b.push_back(0);
    return b;
}

// A track chunk around body; lengthOverride replaces the true length.
Bytes track(const Bytes& body, int64_t lengthOverride = -1) {
    // Any negative override, such as the default -1, means the true size. Only the declared length
    // changes, never the bytes: TrackLengthPastEnd declares 100 over a body of 4, which is where
    // its message gets "4 bytes left".
    const uint32_t n = lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(body.size());
    Bytes b = {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Joins the parts with nothing between them, so the offset of a chunk is the sum of the sizes
// before it. The expected offsets of the malformed table rest on this.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An end-of-track event with a delta of 0: the track ends at the tick of its last event. It has to
// stay above the constants built from it further down, since objects in one source file are
// initialised in the order of their definitions.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Pass withEnd as false when the events bring their own end of track, as a second one would be
// data after the end, or when the case is about a track that has none.
Bytes body(std::initializer_list<uint8_t> events, bool withEnd = true) {
    Bytes b(events);
    if (withEnd) b.insert(b.end(), kEnd.begin(), kEnd.end());
    return b;
}

}  // namespace

// Status 0x91 is written once and then holds for three more messages, across the sysex as well.
// The note-on with velocity 0 has to come back as it was written, status 0x91 with data2 0, and
// not turned into a 0x80 message.
TEST(MidiReader, ReadsFormat0WithRunningStatusAndVelocityZeroNoteOffs) {
    // Two notes by running status, a note-on with velocity 0, a tempo, a sysex that is skipped.
    const Bytes file =
        cat({header(0, 1, 480), track(body({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  //
                                            0x00, 0x91, 60,   100,                     //
                                            0x00, 64,   90,                            //
                                            0x83, 0x60, 60,   0,                       // delta 480
                                            0x00, 0xF0, 0x02, 0x7E, 0xF7,              //
                                            0x10, 64,   0}))});                        // still 0x91
    MidiScore score;
    MidiError error;
    ASSERT_TRUE(readMidiFile(file.data(), file.size(), score, error)) << error.message;
    EXPECT_EQ(score.format, 0);
    EXPECT_EQ(score.division, 480);
    // One tempo, four channel messages and the sysex. The end of track gets no entry in the list.
    ASSERT_EQ(score.events.size(), 6u);
    EXPECT_EQ(score.events[0].kind, MidiEvent::kTempo);
    // The three data bytes form one number, high byte first: 0x07A120 is 500000 microseconds per
    // quarter note.
    EXPECT_EQ(score.events[0].tempo, 500000u);
    const struct {
        uint64_t tick;
        uint8_t status, d1, d2;
    } channel[] = {{0, 0x91, 60, 100}, {0, 0x91, 64, 90}, {480, 0x91, 60, 0}, {496, 0x91, 64, 0}};
    // Positions of the channel messages in the event list; 0 is the tempo and 4 the sysex. The
    // ticks add up from the deltas: 0x83 0x60 is 3 * 128 + 96 = 480, and 0x10 after the sysex
    // gives 496.
    const int channelIndex[] = {1, 2, 3, 5};
    for (int i = 0; i < 4; ++i) {
        const MidiEvent& e = score.events[channelIndex[i]];
        EXPECT_EQ(e.kind, MidiEvent::kChannel);
        EXPECT_EQ(e.tick, channel[i].tick);
        EXPECT_EQ(e.status, channel[i].status);
        EXPECT_EQ(e.data1, channel[i].d1);
        EXPECT_EQ(e.data2, channel[i].d2);
    }
    EXPECT_EQ(score.events[4].kind, MidiEvent::kSysEx);
}

// Program changes take a single data byte, which serves here as the label of the event: A to D are
// 1 to 4. Deltas count from the previous event of the same track, so the second track's 5 and 5
// put D at 5 and C at 10.
TEST(MidiReader, MergesTracksByTickKeepingFileOrderAtEqualTicks) {
    // Track 1: A at 0, B at 10. Track 2: C at 10, D at 5. Unknown chunks are skipped.
    const Bytes unknown = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
    // The unknown chunk lies between the two tracks and must not count as one, since the header
    // declares 2 and a wrong number of track chunks is an error. At tick 10 the first track's
    // event comes before the second's, which gives 1, 4, 2, 3.
    const Bytes file = cat({header(1, 2, 96), track(body({0x00, 0xC0, 1, 0x0A, 0xC0, 2})), unknown,
                            track(body({0x05, 0xC1, 4, 0x05, 0xC1, 3}))});
    MidiScore score;
    MidiError error;
    ASSERT_TRUE(readMidiFile(file.data(), file.size(), score, error)) << error.message;
    ASSERT_EQ(score.events.size(), 4u);
    const uint8_t order[4] = {1, 4, 2, 3};
    const uint64_t ticks[4] = {0, 5, 10, 10};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(score.events[i].data1, order[i]) << i;
        EXPECT_EQ(score.events[i].tick, ticks[i]) << i;
    }
}

// Events go to the writer with absolute ticks and come back with the same ones, so the deltas must
// survive both directions. No end of track is given here; the reader refuses a track without one,
// so the writer has to add it.
TEST(MidiReader, WriterOutputReadsBack) {
    MidiTrackOut conductor;
    conductor.events.push_back({0, {0xFF, 0x58, 4, 3, 3, 24, 8}});
    conductor.events.push_back({0, {0xFF, 0x51, 3, 0x06, 0x1A, 0x80}});
    MidiTrackOut notes;
    // A spacing of 300 ticks does not fit the 7 bits of one delta byte, so each step after the
    // first needs two. The remainder by 128 keeps the key a valid data byte, as a byte with the
    // top bit set would read as a status.
    for (uint32_t i = 0; i < 200; ++i)
        notes.events.push_back({i * 300, {0x95, uint8_t(i % 128), 1}});
    // A tick above 65535, which a 16-bit time could not hold, and a change of status after the
    // long run of 0x95.
    notes.events.push_back({70000, {0xE5, 0, 64}});
    const Bytes file = writeMidiFile(120, {conductor, notes});
    MidiScore score;
    MidiError error;
    ASSERT_TRUE(readMidiFile(file.data(), file.size(), score, error)) << error.message;
    // Two conductor events, 200 notes and the pitch bend. Both conductor events are at tick 0 in
    // the first track, so they precede the note at tick 0; the last note, number 199, is therefore
    // entry 201, and the bend is entry 202.
    ASSERT_EQ(score.events.size(), 203u);
    EXPECT_EQ(score.events[0].kind, MidiEvent::kTimeSignature);
    EXPECT_EQ(score.events[0].timeSignature[0], 3);
    EXPECT_EQ(score.events[1].tempo, 400000u);
    EXPECT_EQ(score.events[201].tick, 199u * 300);
    EXPECT_EQ(score.events[201].data1, 199 % 128);
    EXPECT_EQ(score.events[202].status, 0xE5);
    EXPECT_EQ(score.events[202].tick, 70000u);
}

// What a file's timing reads as: the resolution, every tempo and time signature event, the
// ticks of the channel messages, and where each track starts and ends.
std::string timingOf(const MidiScore& score) {
    // The events are written in the order in which the score holds them, so a comparison of the
    // whole string checks their order at equal ticks too. Events of other kinds, such as a sysex,
    // leave no trace in it.
    std::string out = "division " + std::to_string(score.division) + ";";
    for (const MidiEvent& e : score.events) {
        const std::string at = " " + std::to_string(e.tick);
        // An "r" after the value marks an event that the reader put in itself, such as the tempo
        // for an SMPTE division, and tells it from one that stood in the file.
        const char* by = e.track == kReaderTrack ? "r" : "";
        if (e.kind == MidiEvent::kTempo) out += " tempo" + at + "=" + std::to_string(e.tempo) + by;
        // Only the numerator is shown: a 3/4 reads as "sig 0=3". A channel message adds its bare
        // tick and nothing else.
        if (e.kind == MidiEvent::kTimeSignature)
            out += " sig" + at + "=" + std::to_string(e.timeSignature[0]) + by;
        if (e.kind == MidiEvent::kChannel) out += at;
    }
    out += "; tracks";
    for (size_t t = 0; t < score.trackStarts.size(); ++t)
        out +=
            " " + std::to_string(score.trackStarts[t]) + ".." + std::to_string(score.trackEnds[t]);
    // Left out when the count is 0, so only the SMPTE cases with a tempo in the file carry this
    // ending.
    if (score.ignoredTempos) out += "; ignored tempos " + std::to_string(score.ignoredTempos);
    return out;
}

// One row of the timing table. The name becomes part of the test's name, so it must be unique
// within the table and hold only letters, digits and underscores.
struct TimingCase {
    const char* name;
    Bytes file;
    const char* timing;
};

// GoogleTest finds this by argument lookup and prints the case's name with it; otherwise it would
// fall back to dumping the bytes of the struct.
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiTiming : public testing::TestWithParam<TimingCase> {};

// For 0xE350 the high byte is -29 and the low one 80: 30 * 80 gives division 2400, and 30 frames
// at 29.97 per second last 1.001 seconds, hence tempo 1001000. In Format2 the first sequence ends
// at 128, so the second one's note runs from 128 + 10 = 138 to 128 + 90 = 218, where the third
// begins.
TEST_P(MidiTiming, ReadsAsTicksPerQuarterAndTempo) {
    const TimingCase& c = GetParam();
    MidiScore score;
    MidiError error;
    ASSERT_TRUE(readMidiFile(c.file.data(), c.file.size(), score, error)) << error.message;
    EXPECT_EQ(timingOf(score), c.timing);
}

// Tracks for the table: a conductor (tempo 400000, 3/4, both at tick 0), a note from 0 to 96
// ending the track at 128, and a note from 10 to 90.
const Bytes kConductorEvents = {0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80,  //
                                0x00, 0xFF, 0x58, 0x04, 3,    2,    24,   8};
// The events are also kept without an end, so that the Format2 case can put them in front of a
// note within one track.
const Bytes kConductor = cat({kConductorEvents, kEnd});
// The end of track is part of the list, with a delta of 0x20: 32 ticks after the note-off at 96
// gives 128. The track thus ends later than its last note, which shows that the next sequence
// starts from the end event.
const Bytes kNoteTo128 =
    body({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x20, 0xFF, 0x2F, 0x00}, false);
const Bytes kNoteFrom10 = body({0x0A, 0x91, 62, 90, 0x50, 0x81, 62, 0});

// SMPTE divisions: the high byte is minus the frames per second, the low one ticks per frame.
// One tick stays one tick; a quarter note is one second (30 frames of 29.97 at 29).
INSTANTIATE_TEST_SUITE_P(
    Table, MidiTiming,
    testing::Values(
        TimingCase{"Format0", cat({header(0, 1, 480), track(kNoteFrom10)}),
                   "division 480; 10 90; tracks 0..90"},
        TimingCase{
            "Format1",
            cat({header(1, 3, 96), track(kConductor), track(kNoteTo128), track(kNoteFrom10)}),
            "division 96; tempo 0=400000 sig 0=3 0 10 90 96; tracks 0..0 0..128 0..90"},
        TimingCase{"Smpte24x4", cat({header(0, 1, 0xE804), track(kNoteFrom10)}),
                   "division 96; tempo 0=1000000r 10 90; tracks 0..90"},
        TimingCase{"Smpte25x40", cat({header(1, 2, 0xE728), track(kConductor), track(kNoteTo128)}),
                   "division 1000; sig 0=3 tempo 0=1000000r 0 96; tracks 0..0 0..128; ignored "
                   "tempos 1"},
        TimingCase{"Smpte29x80DropFrame", cat({header(0, 1, 0xE350), track(kNoteFrom10)}),
                   "division 2400; tempo 0=1001000r 10 90; tracks 0..90"},
        TimingCase{"Smpte30x255", cat({header(0, 1, 0xE2FF), track(kNoteFrom10)}),
                   "division 7650; tempo 0=1000000r 10 90; tracks 0..90"},
        // Each sequence from where the previous one ends; the third starts again from 120 a
        // minute in 4/4, since the second set others.
        TimingCase{"Format2",
                   cat({header(2, 3, 96), track(kNoteTo128),
                        track(cat({kConductorEvents, kNoteFrom10})), track(kNoteFrom10)}),
                   "division 96; 0 96 tempo 128=400000 sig 128=3 138 218 sig 218=4r tempo "
                   "218=500000r 228 308; tracks 0..128 128..218 218..308"},
        TimingCase{"Format2Smpte",
                   cat({header(2, 2, 0xE728), track(kConductor), track(kNoteTo128)}),
                   "division 1000; sig 0=3 tempo 0=1000000r sig 0=4r tempo 0=1000000r 0 96; "
                   "tracks 0..0 0..128; ignored tempos 1"}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// One row of the malformed table: offset is a byte position counted from the start of the file,
// and message is the whole text, compared exactly. The name has to suit a test name, as in the
// timing table.
struct MalformedCase {
    const char* name;
    Bytes file;
    size_t offset;
    const char* message;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

// Format 2: a first sequence ending 16 ticks before 2^32, then one with an event 32 ticks in.
Bytes sequencesPastTickLimit() {
    // Each delta is the longest that four bytes can hold, 2^28 - 1, and 16 of them make 2^32 - 16,
    // still within the limit. The second sequence's event then falls at 2^32 + 16. The first body
    // takes 16 * 7 = 112 bytes, so the second track's body, where the error is reported, starts at
    // 22 + 112 + 8 = 142.
    Bytes first;
    for (int i = 0; i < 16; ++i)  // 15 empty text events and the end, each 2^28 - 1 ticks apart
        first.insert(first.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, uint8_t(i < 15 ? 0x01 : 0x2F), 0});
    return cat({header(2, 2, 96), track(first), track(body({0x20, 0x90, 60, 1}))});
}

class MidiMalformed : public testing::TestWithParam<MalformedCase> {};

// An error inside an event points at the start of its delta time when the event is cut short or
// has a wrong length, but at the byte itself when that byte is not allowed there.
// StatusInsteadOfData has its delta at 22, the status at 23 and the key at 24, so the stray 0x80
// is at 25.
TEST_P(MidiMalformed, ReportsOffsetAndReason) {
    const MalformedCase& c = GetParam();
    MidiScore score;
    MidiError error;
    EXPECT_FALSE(readMidiFile(c.file.data(), c.file.size(), score, error));
    EXPECT_EQ(error.offset, c.offset) << error.message;
    EXPECT_EQ(error.message, c.message);
}

// Offsets: the header chunk takes bytes 0..13, the first track chunk's header 14..21, its body
// starts at 22.
INSTANTIATE_TEST_SUITE_P(
    Table, MidiMalformed,
    testing::Values(
        MalformedCase{"Empty", {}, 0, "not a Standard MIDI file: no MThd header chunk"},
        MalformedCase{"NotMidi",
                      {'R', 'I', 'F', 'F', 0, 0, 0, 0},
                      0,
                      "not a Standard MIDI file: no MThd header chunk"},
        MalformedCase{"ShortHeader", header(0, 1, 96, 4), 4, "header chunk length 4 is below 6"},
        MalformedCase{"HeaderPastEnd", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0}, 4,
                      "header chunk length 6 runs past the end of the file (3 bytes left)"},
        MalformedCase{"Format7", cat({header(7, 1, 96), track(body({}))}), 8,
                      "unknown format 7; a file is of format 0, 1 or 2"},
        MalformedCase{"SmpteFrames", cat({header(1, 1, 0xE628), track(body({}))}), 12,
                      "SMPTE time division of 26 frames per second; the file format allows 24, "
                      "25, 29 (30 drop frame) and 30"},
        MalformedCase{"SmpteNoTicks", cat({header(1, 1, 0xE700), track(body({}))}), 13,
                      "SMPTE time division of 0 ticks per frame"},
        MalformedCase{"Format2PastTickLimit", sequencesPastTickLimit(), 142,
                      "track 2: event time exceeds 2^32 - 1 ticks counted from the start of the "
                      "first sequence"},
        MalformedCase{"ZeroDivision", cat({header(1, 1, 0), track(body({}))}), 12,
                      "time division of 0 ticks per quarter note"},
        MalformedCase{"Format0TwoTracks", cat({header(0, 2, 96), track(body({})), track(body({}))}),
                      10, "format 0 file declares 2 tracks, not 1"},
        MalformedCase{"NoTracks", header(1, 0, 96), 10, "header declares no tracks"},
        MalformedCase{"TrackLengthPastEnd", cat({header(0, 1, 96), track(body({}), 100)}), 18,
                      "track chunk length 100 runs past the end of the file (4 bytes left)"},
        MalformedCase{"ChunkHeaderCut", cat({header(1, 2, 96), track(body({})), Bytes{'M', 'T'}}),
                      26, "file ends inside a chunk header (2 bytes left)"},
        MalformedCase{"MissingTrack", cat({header(1, 2, 96), track(body({}))}), 26,
                      "header declares 2 tracks but the file holds 1"},
        MalformedCase{"ExtraTrack", cat({header(0, 1, 96), track(body({})), track(body({}))}), 26,
                      "file holds more than the 1 track chunks its header declares"},
        MalformedCase{"MissingEnd",
                      cat({header(0, 1, 96), track(body({0x00, 0x90, 60, 100}, false))}), 26,
                      "track 1: track chunk has no end-of-track event"},
        MalformedCase{
            "DataAfterEnd",
            cat({header(0, 1, 96), track(body({0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90}, false))}), 26,
            "track 1: 2 bytes follow the end-of-track event"},
        MalformedCase{"RunningStatusWithoutStatus",
                      cat({header(0, 1, 96), track(body({0x00, 60, 100}))}), 23,
                      "track 1: data byte 0x3C with no running status in force"},
        MalformedCase{"SystemRealTimeByte", cat({header(0, 1, 96), track(body({0x00, 0xF8}))}), 23,
                      "track 1: status byte 0xF8 is not allowed in a MIDI file"},
        MalformedCase{"MessageCutByChunkEnd",
                      cat({header(0, 1, 96), track(body({0x00, 0x90, 60}, false))}), 22,
                      "track 1: track chunk ends inside a message with status 0x90"},
        MalformedCase{"StatusInsteadOfData",
                      cat({header(0, 1, 96), track(body({0x00, 0x90, 60, 0x80, 60, 0}))}), 25,
                      "track 1: expected a data byte of the message with status 0x90, found "
                      "status byte 0x80"},
        MalformedCase{
            "DeltaTooLong",
            cat({header(0, 1, 96), track(body({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1}))}), 22,
            "track 1: a delta time is longer than 4 bytes"},
        MalformedCase{"DeltaCut", cat({header(0, 1, 96), track(Bytes{0x81, 0x81})}), 22,
                      "track 1: track chunk ends inside a delta time"},
        MalformedCase{"MetaPastChunk",
                      cat({header(0, 1, 96), track(body({0x00, 0xFF, 0x01, 0x20, 'a'}, false))}),
                      22,
                      "track 1: meta event 0x01 of 32 bytes runs past the end of its track "
                      "chunk (1 bytes left)"},
        MalformedCase{"SysExPastChunk",
                      cat({header(0, 1, 96), track(body({0x00, 0xF0, 0x05, 0x7E}, false))}), 22,
                      "track 1: system exclusive event of 5 bytes runs past the end of its "
                      "track chunk (1 bytes left)"},
        MalformedCase{"TempoLength",
                      cat({header(0, 1, 96), track(body({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}))}),
                      22, "track 1: tempo event has length 2, not 3"},
        MalformedCase{"TimeSignatureLength",
                      cat({header(0, 1, 96), track(body({0x00, 0xFF, 0x58, 0x02, 4, 2}))}), 22,
                      "track 1: time signature event has length 2, not 4"},
        MalformedCase{"SecondTrackBad",
                      cat({header(1, 2, 96), track(body({})), track(body({0x00, 0x45}))}), 35,
                      "track 2: data byte 0x45 with no running status in force"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// --inspect shows a track name as --info shows a speech text: control bytes and bytes above 126
// escaped, and a name of megabytes cut with the count of the rest.
TEST(MidiInspect, NamesAreEscapedAndCut) {
    // The summary is filled in by hand, so the names reach the text output without passing through
    // the reader.
    MidiSummary s;
    s.tracks.resize(2);
    // Covers each kind of escape: control bytes, a carriage return, a quote, a backslash, and a
    // two-byte UTF-8 character that must come out as two separate escapes. Printable characters
    // between them stay as they are.
    s.tracks[0].name = "\x1b]0;owned\x07\x1b[2J\rlead \"\\\xce\xa9";
    s.tracks[1].name = std::string(10 << 20, 'n');
    // The file name goes through the same escaping as the track names.
    const std::string text = inspectText(s, "a\x1b[2J.mid");
    EXPECT_NE(text.find("a\\x1b[2J.mid: format"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("\\x1b]0;owned\\x07\\x1b[2J\\x0dlead \\\"\\\\\\xce\\xa9\n"),
              std::string::npos)
        << text.substr(0, 2000);
    // The first 200 characters stay, and the count names the other 10485760 - 200 = 10485560.
    EXPECT_NE(text.find(std::string(200, 'n') + "... (" + std::to_string((10 << 20) - 200) +
                        " more bytes)\n"),
              std::string::npos);
    EXPECT_LT(text.size(), 4000u);
    // Holds whether char is signed or not: a byte above 127 is either negative and below 0x20, or
    // at least 0x7F. Newlines are the only control characters let through, since they separate the
    // lines of the text.
    for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}
