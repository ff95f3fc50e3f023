// The song file reader: the forms a musician may write, the documented default patch, and a
// table of bad song files with the message each must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/Paths.h"
#include "tools/songc/SongFile.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

using test::sourceDir;

// A file that cannot be opened yields an empty string, so callers find out through their own
// searches coming back as npos.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists each diagnostic as a failure of its own, even when the read succeeded, so a valid song
// must produce no messages whatsoever. The song is returned either way.
SongSource readOk(const std::string& text) {
    SongSource song;
    Diagnostics d;
    EXPECT_TRUE(readSongFile(text, "song.toml", song, d));
    for (const std::string& line : d.lines) ADD_FAILURE() << line;
    return song;
}

}  // namespace

TEST(SongFile, DefaultPatchIsTheDocumentedOne) {
    // The documentation lists the default patch's bytes; they must be what the reader uses.
    const std::string doc = slurp(sourceDir() + "/docs/song-format.md");
    // The byte list is cut out between its first label and the words "route count 0", so the
    // documentation has to keep both phrases for this test to find it.
    const size_t begin = doc.find("    voice:");
    const size_t end = doc.find("route count 0", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string block = doc.substr(begin, end - begin);
    // Labels become blanks instead of vanishing, so numbers on either side of one cannot run
    // together.
    block = std::regex_replace(block, std::regex("voice:|channel:|polyphony"), " ");
    std::istringstream numbers(block);
    std::vector<int> documented;
    // Extraction stops at the first thing that is not a number. An unexpected word in the list
    // therefore shows as too short a count in the check below.
    for (int v; numbers >> v;) documented.push_back(v);
    // This must stop the test, because the loop further down indexes `documented` without a check
    // of its own.
    ASSERT_EQ(documented.size(), size_t(kPatchParamCount + 1));  // and the polyphony

    // The smallest song the reader accepts: a MIDI name and program 0. Every byte of the patch is
    // then a default.
    const SongSource song = readOk("midi = \"x.mid\"\n[[patch]]\nprogram = 0\n");
    ASSERT_EQ(song.patches.size(), 1u);
    const std::vector<uint8_t> bytes = song.patches[0].bytes();
    ASSERT_EQ(bytes.size(), size_t(kPatchHeaderSize));
    // The route count byte comes right after the parameters and the polyphony, so its index is
    // also the number of bytes to compare.
    for (int i = 0; i < kPatchRouteCount; ++i) EXPECT_EQ(bytes[i], documented[i]) << "byte " << i;
    EXPECT_EQ(bytes[kPatchRouteCount], 0);  // no routes
    // The reader's defaults and neutralPatch must stay in step, since other tests start from that
    // function.
    EXPECT_EQ(song.patches[0].bytes(), neutralPatch().bytes());

    // And the default globals leave the master section transparent.
    const std::array<uint8_t, kGlobalParamCount> g = neutralGlobals();
    // Checked as a whole first. The single checks that follow then pin the values that matter for
    // sound, each indexed by the start of its block plus the parameter's offset.
    EXPECT_EQ(song.globals, g);
    EXPECT_EQ(g[kGlobalReverb + kReverbGain], 0);    // no reverb input
    EXPECT_EQ(g[kGlobalDelay + kModDelayMix], 64);   // delay off
    EXPECT_EQ(g[kGlobalHighCut], 127);               // high cut off
    EXPECT_EQ(g[kGlobalCompressor + kCompMode], 0);  // compressor off
}

// Both texts describe one patch. The first uses names, booleans and inline tables, the second
// plain numbers, dotted keys and sub-tables.
TEST(SongFile, NamesNumbersAndTableFormsGiveTheSameBytes) {
    const SongSource a = readOk(R"(
midi = "x.mid"
[[patch]]
program = 0
osc1 = { mode = "pulse", ring = true, gain = 90 }
filter2.mode = "ladderHighpass"
filterRouting = "parallel"
distMode = "decimate"
lfo1 = { wave = "sampleHold", polarity = "bipolar", keySync = true }
retrigger = "all"
channel = { fxOrder = "chorusFirst", distMode = "crush", compMode = "rms", compStereo = "stereo" }
routes = [ { source = "cc7", amount = -64, destination = "channel.volume" },
           { source = "key", amount = 63, destination = "osc1.fine" } ]
)");
    // The sub-tables come last because a TOML header claims every key after it: routes written
    // below [patch.filter2] would belong to the filter. Each [patch.x] header extends the latest
    // [[patch]]. Keys may be spelled differently but must carry the same values as above, such as
    // 2 for "pulse" and 4 for "sampleHold".
    const SongSource b = readOk(R"(
midi = "x.mid"
[[patch]]
program = 0
osc1.mode = 2
osc1.ring = 1
osc1.gain = 90
filterRouting = 2
distMode = 4
lfo1.wave = 4
lfo1.polarity = 2
lfo1.keySync = 1
retrigger = 2
routes = [ { source = 7, amount = -64, destination = 59 },
           { source = 12, amount = 63, destination = 5 } ]
[patch.filter2]
mode = 7
[patch.channel]
fxOrder = 1
distMode = 3
compMode = 2
compStereo = 1
)");
    ASSERT_EQ(a.patches.size(), 1u);
    ASSERT_EQ(b.patches.size(), 1u);
    // Equality alone would also hold if both forms were read wrongly in the same way, so the
    // values are checked against fixed numbers next.
    EXPECT_EQ(a.patches[0].bytes(), b.patches[0].bytes());
    const PatchRecord& p = a.patches[0];
    const std::vector<uint8_t> bytes = p.bytes();
    const std::pair<std::string_view, int> expected[] = {
        {"osc1.mode", 2},         {"osc1.ring", 1},        {"filter2.mode", 7},
        {"filterRouting", 2},     {"distMode", 4},         {"lfo1.wave", 4},
        {"lfo1.keySync", 1},      {"lfo1.polarity", 2},    {"retrigger", 2},
        {"channel.fxOrder", 1},   {"channel.distMode", 3}, {"channel.compMode", 2},
        {"channel.compStereo", 1}};
    // findPatchParam turns a key into its index in the patch bytes, so this tests the key table
    // along with the values.
    for (const auto& [key, value] : expected) EXPECT_EQ(bytes[findPatchParam(key)], value) << key;
    ASSERT_EQ(p.routes.size(), 2u);
    EXPECT_EQ(p.routes[0].source, 7);
    // Amounts are written as -64..63 but stored with 64 added, so they fit 0..127: -64 becomes 0
    // here and 63 becomes 127 in the second route.
    EXPECT_EQ(p.routes[0].amount, 0);
    // A destination is an index into the patch's parameters, with the channel block after the
    // voice block. The second text writes this same destination as 59.
    EXPECT_EQ(p.routes[0].destination, kPatchChannelBlock + kChannelVolume);
    EXPECT_EQ(p.routes[1].source, 12);
    EXPECT_EQ(p.routes[1].amount, 127);
    EXPECT_EQ(p.routes[1].destination, kParamOsc1 + kOscFine);
}

// The tables stand in reverse order on purpose: program 1 comes first in the text and must still
// end up at index 1.
TEST(SongFile, ProgramsAreOrderedByNumberAndGlobalsAndSpeechRead) {
    const SongSource song = readOk(R"(
midi = "x.mid"
endTime = 4000
speech = ["hehlow", "!wurld_"]
[globals]
reverbGain = 90
compMode = "peak"
compAutoGain = true
[[patch]]
program = 1
name = "second"
polyphony = 3
[[patch]]
program = 0
name = "first"
pan = 0
)");
    ASSERT_EQ(song.patches.size(), 2u);
    // pan = 0 was written in the second table, which is program 0, so finding it at index 0 shows
    // that the patches were reordered.
    EXPECT_EQ(song.patches[0].voice[kParamPan], 0);
    EXPECT_EQ(song.patches[1].polyphony, 3);
    // Names sit in a list of their own and must move together with the patches.
    EXPECT_EQ(song.patchNames[0], "first");
    EXPECT_EQ(song.globals[findGlobalParam("reverbGain")], 90);
    // "peak" is stored as 1, and so is the switch set to true below, since each global is a single
    // byte.
    EXPECT_EQ(song.globals[findGlobalParam("compMode")], 1);
    EXPECT_EQ(song.globals[findGlobalParam("compAutoGain")], 1);
    EXPECT_EQ(song.endTime, 4000u);
    EXPECT_EQ(song.speechTexts, (std::vector<std::string>{"hehlow", "!wurld_"}));
}

// Checks writer and reader against each other with the values that are hardest to write:
// characters that need escapes, parameters without a name and routes at the ends of their range.
TEST(SongFile, WrittenTextReadsBackToTheSameSong) {
    SongSource song;
    song.midi = "score.mid";
    song.endTime = 123;
    // The quotes, the backslash and the real tab would break or alter a TOML string if they were
    // copied into it unescaped.
    song.speechTexts = {"a \"quoted\" \\ text", "tab\there"};
    song.globals[kGlobalReverb + kReverbTime] = 99;
    PatchRecord p = neutralPatch();
    p.voice[kParamOsc1 + kOscMode] = 5;          // named mode
    // With no name to use, the writer has to fall back to the number, and the reader has to accept
    // it.
    p.voice[kParamDistortion + kDistMode] = 13;  // a distortion mode without a name
    p.channel[kChannelVolume] = 0;
    p.polyphony = 16;
    // The last parameter and a destination that acts nowhere.
    p.routes = {{11, 0, kParamDestinationEnd - 1}, {200, 127, 255}};
    song.patches = {p, neutralPatch()};
    // The second patch gets no name, to see what an unnamed one comes back as.
    song.patchNames = {"with \"quotes\"", ""};
    // Reading through readOk also demands that the written text gives no diagnostics.
    const SongSource back = readOk(writeSongFile(song));
    ASSERT_EQ(back.patches.size(), 2u);
    // Covers the routes too. Stored amounts 0 and 127 must pass through the text as -64 and 63,
    // and source 200 and destination 255, which have no names, as plain numbers.
    EXPECT_EQ(back.patches[0].bytes(), p.bytes());
    EXPECT_EQ(back.patches[1].bytes(), neutralPatch().bytes());
    EXPECT_EQ(back.globals, song.globals);
    EXPECT_EQ(back.speechTexts, song.speechTexts);
    EXPECT_EQ(back.endTime, song.endTime);
    EXPECT_EQ(back.patchNames[0], "with \"quotes\"");
    // An empty name does not survive the trip: the patch comes back named after its program
    // number.
    EXPECT_EQ(back.patchNames[1], "program 1");
}

struct BadSong {
    // Used as the test's name suffix, so letters, digits and underscores only, with no two rows
    // alike.
    const char* name;
    std::string text;
    std::string message;  // the whole first error line
};

// Makes GoogleTest show a row by its name instead of dumping the struct, whose text can run to
// thousands of characters.
void PrintTo(const BadSong& c, std::ostream* os) {
    *os << c.name;
}

class SongFileErrors : public testing::TestWithParam<BadSong> {};

TEST_P(SongFileErrors, ReportsLineColumnAndReason) {
    SongSource song;
    Diagnostics d;
    EXPECT_FALSE(readSongFile(GetParam().text, "song.toml", song, d));
    // Stops here on an empty list, as the next line takes element 0.
    ASSERT_FALSE(d.lines.empty());
    EXPECT_EQ(d.lines[0], GetParam().message);
}

const std::string kHead = "midi = \"x.mid\"\n[[patch]]\nprogram = 0\n";  // patch body on line 4

INSTANTIATE_TEST_SUITE_P(
    Table, SongFileErrors,
    testing::Values(
        BadSong{"Syntax", "midi = \"x.mid\"\n[[patch]]\nprogram = = 0\n",
                "song.toml:3:11: Error while parsing value: could not determine value type"},
        BadSong{"UnterminatedString", "midi = \"x.mid\n",
                "song.toml:1:14: Error while parsing string: unescaped control characters other "
                "than TAB (U+0009) are explicitly prohibited"},
        BadSong{"NonAsciiTableHeader",
                "midi = \"x.mid\"\n[pr\xd2\x98"
                "ams]\n",
                "song.toml:2:4: a character outside ASCII outside a string or comment (a key "
                "that holds one is written in quotes)"},
        BadSong{"NonAsciiKey", kHead + "\xe3\x80\x81 = 1\n",
                "song.toml:4:1: a character outside ASCII outside a string or comment (a key "
                "that holds one is written in quotes)"},
        // toml++'s whitespace test on U+0496 where a value should be (found by fuzzing).
        BadSong{"NonAsciiInAValue", "midi = \"x.mid\"\nx=-h\"a\xd2\x96",
                "song.toml:2:3: Error while parsing value: could not determine value type"},
        BadSong{"NulInMidiPath", "midi = \"x\\u0000.mid\"\n[[patch]]\nprogram = 0\n",
                "song.toml:1:8: 'midi' contains a NUL character, which no path holds"},
        BadSong{"Typo", kHead + "osc1.mdoe = 3\n",
                "song.toml:4:6: unknown key 'osc1.mdoe' in patch 1 (did you mean 'osc1.mode'?); "
                "'osc1' takes mode, ring, coarse, fine, colour, gain"},
        BadSong{"UnknownGroup", kHead + "osc4 = { mode = 1 }\n",
                "song.toml:4:10: unknown key 'osc4.mode' in patch 1 (did you mean 'osc1.mode'?); "
                "a patch takes program, name, polyphony, routes, pan, transpose, osc1..osc3.*, "
                "filter1.*, filter2.*, filterRouting, filterBalance, distMode, distGain, "
                "distParamA, distParamB, env1.*, env2.*, lfo1.*, lfo2.*, retrigger and channel.*"},
        BadSong{"ChannelTypo", kHead + "channel.chorusDepht = 3\n",
                "song.toml:4:9: unknown key 'channel.chorusDepht' in patch 1 (did you mean "
                "'channel.chorusDepth'?); 'channel' takes volume, aux1Return, aux2Return, "
                "aux1Send, aux2Send, reverbSend, delaySend, fxOrder, bassBoost, distMode, "
                "distGain, distParamA, distParamB, chorusMix, chorusFeedback, chorusDelayL, "
                "chorusDelayR, chorusRate, chorusDepth, chorusPhase, compMode, compStereo, "
                "compAutoGain, compLookahead, compThreshold, compRatio, compAttack, "
                "compRelease, compOutGain"},
        BadSong{"ValueTooLarge", kHead + "filter1.cutoff = 128\n",
                "song.toml:4:18: 'filter1.cutoff' = 128 is outside 0..127; 'filter1.cutoff' "
                "takes an integer 0..127"},
        BadSong{"NegativeValue", kHead + "pan = -1\n",
                "song.toml:4:7: 'pan' = -1 is outside 0..127; 'pan' takes an integer 0..127"},
        BadSong{"FloatValue", kHead + "pan = 64.5\n",
                "song.toml:4:7: 'pan' must be an integer 0..127"},
        BadSong{"BadEnumName", kHead + "osc1.mode = \"saw\"\n",
                "song.toml:4:13: 'osc1.mode' = \"saw\" is not a known name; 'osc1.mode' takes an "
                "integer 0..127 or one of off, triSaw, pulse, sine, noise, phaseMod, aux1, aux2"},
        BadSong{"BoolWhereNoSwitch", kHead + "filter1.mode = true\n",
                "song.toml:4:16: 'filter1.mode' must be an integer 0..127 or one of bypass, "
                "lowpass, bandpass, highpass, notch, peak, ladderLowpass, ladderHighpass"},
        BadSong{"NameWhereNumber", kHead + "env1.attack = \"fast\"\n",
                "song.toml:4:15: 'env1.attack' must be an integer 0..127"},
        BadSong{"DuplicateProgram", kHead + "[[patch]]\nprogram = 0\n",
                "song.toml:5:11: program 0 is defined twice (first at line 3)"},
        BadSong{"MissingProgram", kHead + "[[patch]]\nprogram = 2\n",
                "song.toml: program 1 is missing: programs must run 0..2 without gaps"},
        BadSong{"PatchWithoutProgram", "midi = \"x.mid\"\n[[patch]]\npan = 3\n",
                "song.toml:2:1: patch 1 has no 'program' (0..127)"},
        BadSong{"ProgramTooLarge", "midi = \"x.mid\"\n[[patch]]\nprogram = 128\n",
                "song.toml:3:11: 'program' = 128 is outside 0..127"},
        BadSong{"Polyphony", kHead + "polyphony = 0\n",
                "song.toml:4:13: 'polyphony' = 0 is outside 1..64"},
        BadSong{"TooManyTexts",
                [] {
                    // Built in a lambda called on the spot, because the text needs a loop. The
                    // array opens at column 10, which is where the message points.
                    std::string s = "midi = \"x.mid\"\nspeech = [";
                    // 65 is one more than the limit of 64. The comma after the last text is legal
                    // in a TOML array, so the count is the one thing wrong.
                    for (int i = 0; i < 65; ++i) s += "\"a\",";
                    return s + "]\n[[patch]]\nprogram = 0\n";
                }(),
                "song.toml:2:10: 'speech' holds 65 texts; at most 64 fit"},
        BadSong{"SpeechTooLong",
                "midi = \"x.mid\"\nspeech = [\"" + std::string(8200, 'a') +
                    "\"]\n[[patch]]\nprogram = 0\n",
                "song.toml:2:10: the speech texts take 8209 bytes in the song image; at most "
                "8191 fit"},
        BadSong{"SpeechNotString",
                "midi = \"x.mid\"\nspeech = [\"a\", 3]\n[[patch]]\nprogram = 0\n",
                "song.toml:2:16: speech text 1 must be a string of phonemes or a table "
                "{ words = \"…\", mode = \"sung\" }"},
        BadSong{"UnknownGlobal",
                "midi = \"x.mid\"\n[globals]\nreverbTme = 3\n[[patch]]\nprogram = 0\n",
                "song.toml:3:1: unknown key 'reverbTme' in [globals] (did you mean 'reverbTime'?); "
                "[globals] takes reverbTime, reverbDamping, reverbLowCut, reverbGain, delayMix, "
                "delayFeedback, delayTimeL, delayTimeR, delayRate, delayDepth, delayPhase, "
                "lowCut, highCut, compMode, compStereo, compAutoGain, compLookahead, "
                "compThreshold, compRatio, compAttack, compRelease, compOutGain"},
        BadSong{"GlobalRange",
                "midi = \"x.mid\"\n[globals]\nhighCut = 200\n[[patch]]\nprogram = 0\n",
                "song.toml:3:11: 'highCut' = 200 is outside 0..127; 'highCut' takes an integer "
                "0..127"},
        BadSong{"UnknownTopLevel", "midi = \"x.mid\"\n[[patches]]\nprogram = 0\n",
                "song.toml:2:3: unknown key 'patches' at the top level (did you mean 'patch'?); "
                "the song file takes midi, endTime, speech, [player], [globals], [programs], "
                "[channels], [controllers] and [[patch]]"},
        BadSong{"NoMidi", "[[patch]]\nprogram = 0\n",
                "song.toml: no 'midi' key: name the song's MIDI file"},
        BadSong{"NoPatches", "midi = \"x.mid\"\n",
                "song.toml: no [[patch]]: the song needs at least program 0"},
        BadSong{"EndTimeRange", "midi = \"x.mid\"\nendTime = -5\n[[patch]]\nprogram = 0\n",
                "song.toml:2:11: 'endTime' = -5 is outside 0..4294967295"},
        BadSong{"RouteAmount",
                kHead + "routes = [ { source = \"lfo1\", amount = 64, destination = \"pan\" } ]\n",
                "song.toml:4:40: 'amount' = 64 is outside -64..63"},
        BadSong{"RouteSource",
                kHead + "routes = [ { source = \"lfo3\", amount = 1, destination = \"pan\" } ]\n",
                "song.toml:4:23: route source \"lfo3\" is not known; sources are velocity, cc1, "
                "cc2, cc3, cc4, cc5, cc6, cc7, env1, env2, lfo1, lfo2, key or a number 0..255"},
        BadSong{
            "RouteDestination",
            kHead +
                "routes = [ { source = \"lfo1\", amount = 1, destination = \"filter1.cutof\" } ]\n",
            "song.toml:4:57: route destination \"filter1.cutof\" is not a patch parameter (did "
            "you mean 'filter1.cutoff'?); use a parameter key such as 'filter1.cutoff' or "
            "'channel.volume', or a number 0..255"},
        BadSong{"RouteMissingField", kHead + "routes = [ { source = \"lfo1\", amount = 1 } ]\n",
                "song.toml:4:12: route 0 lacks 'destination'"},
        BadSong{"RouteUnknownField",
                kHead + "routes = [ { source = \"lfo1\", amount = 1, dest = 3 } ]\n",
                "song.toml:4:43: unknown key 'dest' in a route; a route takes source, amount and "
                "destination"}),
    [](const testing::TestParamInfo<BadSong>& info) { return std::string(info.param.name); });

// A musician should be able to mend a song file in one pass, so the reader has to carry on after
// an error instead of stopping.
TEST(SongFile, ReportsEveryErrorNotOnlyTheFirst) {
    SongSource song;
    Diagnostics d;
    // Two values out of range and one unknown key, so both kinds of error must let the reader go
    // on.
    EXPECT_FALSE(readSongFile(kHead + "pan = 300\ntranspose = 400\nosc9 = 1\n", "s.toml", song, d));
    // The exact count also rules out one mistake being reported twice.
    EXPECT_EQ(d.lines.size(), 3u);
}
