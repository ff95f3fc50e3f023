// General MIDI files as people bring them, from a small corpus of our own written here: a
// format 0 file (running status across system exclusive and meta events, drums on channel 10,
// a pedal around chords, a program change in the middle, controllers 7, 10, 11 and 64), a
// format 1 file with a track for each of the sixteen channels, a format 1 file in SMPTE time,
// a format 2 file of three sequences, a small band balanced as General MIDI files are, and a
// file that bends. --inspect shows them; --init then compile then render gives sound on every
// channel without an edit, at the balance FluidSynth with FluidR3_GM gives them (the reference
// player: each program's and kit piece's level, each channel's share of a song's mix), bends
// where the patches follow them, and tails that ring out to endTime.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "player/SongImageCodec.h"
#include "player/SongPlayer.h"
#include "tests/support/OctaveBands.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tools/songc/EventRouter.h"
#include "tools/songc/GeneralMidi.h"
#include "tools/songc/MidiSummary.h"
#include "tools/songc/Palette.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SongInit.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

using Bytes = std::vector<uint8_t>;

// A MIDI variable-length quantity: seven bits a byte, the first bytes flagged.
void putVlq(Bytes& out, uint32_t d) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(d & 0x7F);
        d >>= 7;
    } while (d);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// A track written by hand from events in any order: sorted by tick (file order kept within a
// tick), channel messages keep running status across meta and system exclusive events, as many
// sequencers write them.
struct RawTrack {
    struct Event {
        uint32_t tick;
        Bytes bytes;  // status first; meta FF type data; system exclusive F0 data
    };
    std::vector<Event> events;
    uint32_t endAt = 0;  // tick of the end-of-track event, if after the last event

    void channel(uint32_t at, uint8_t status, uint8_t d1, int d2 = -1) {
        Bytes b = {status, d1};
        if (d2 >= 0) b.push_back(uint8_t(d2));
        events.push_back({at, b});
    }
    void meta(uint32_t at, uint8_t type, const std::string& data) {
        Bytes b = {0xFF, type, uint8_t(data.size())};
        b.insert(b.end(), data.begin(), data.end());
        events.push_back({at, b});
    }
    void sysex(uint32_t at, const Bytes& data) {
        Bytes b = {0xF0, uint8_t(data.size())};
        b.insert(b.end(), data.begin(), data.end());
        events.push_back({at, b});
    }
    Bytes chunk() {
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& x, const Event& y) { return x.tick < y.tick; });
        Bytes body;
        uint32_t tick = 0;
        uint8_t running = 0;
        auto delta = [&](uint32_t at) {
            putVlq(body, at - tick);
            tick = at;
        };
        for (const Event& e : events) {
            delta(e.tick);
            const bool channelMessage = e.bytes[0] < 0xF0;
            size_t first = channelMessage && e.bytes[0] == running ? 1 : 0;
            if (channelMessage) running = e.bytes[0];
            body.insert(body.end(), e.bytes.begin() + long(first), e.bytes.end());
        }
        delta(std::max(endAt, tick));
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        Bytes out = {'M', 'T', 'r', 'k'};
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(body.size() >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// Format 0, 96 ticks per quarter, two bars at 120 then two at 100 quarter notes a minute.
Bytes format0File() {
    RawTrack t;
    t.meta(0, 0x03, "corpus format 0");
    t.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});  // General MIDI on
    t.meta(0, 0x51, std::string("\x07\xA1\x20", 3));
    t.meta(0, 0x58, std::string("\x04\x02\x18\x08", 4));
    t.meta(768, 0x51, std::string("\x09\x27\xC0", 3));
    // Channel 1, piano: volume, pan and expression, chords under the pedal.
    t.channel(0, 0xC0, 0);
    t.channel(0, 0xB0, 7, 100);
    t.sysex(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});  // running status goes on
    t.channel(0, 0xB0, 10, 40);
    t.meta(0, 0x01, "pan set");
    t.channel(0, 0xB0, 11, 120);
    for (uint32_t bar = 0; bar < 4; ++bar) {
        const uint32_t at = bar * 384;
        const uint8_t root = uint8_t(60 + (bar % 2) * 5);
        t.channel(at, 0xB0, 64, 127);
        for (int i : {0, 4, 7}) t.channel(at, 0x90, uint8_t(root + i), 80);
        if (bar == 1) t.meta(at + 10, 0x06, "B section");  // a marker between running notes
        for (int i : {0, 4, 7}) t.channel(at + 96, 0x90, uint8_t(root + i), 0);
        t.channel(at + 300, 0xB0, 64, 0);
    }
    // Channel 2, bass: fingered, then synth bass from bar 3 on.
    t.channel(0, 0xC1, 33);
    for (uint32_t beat = 0; beat < 16; ++beat) {
        if (beat == 8) t.channel(beat * 96, 0xC1, 38);
        t.channel(beat * 96, 0x91, uint8_t(36 + (beat % 4) * 2), 100);
        t.channel(beat * 96 + 80, 0x81, uint8_t(36 + (beat % 4) * 2), 0);
    }
    // Channel 10, drums: kick, snare, hats, a crash and a tom, and one key outside the kit.
    for (uint32_t beat = 0; beat < 16; ++beat) {
        const uint8_t key = beat % 2 ? 38 : 36;
        t.channel(beat * 96, 0x99, key, 100);
        t.channel(beat * 96 + 48, 0x99, 42, 70);
        t.channel(beat * 96 + 60, 0x89, key, 0);
        t.channel(beat * 96 + 70, 0x89, 42, 0);
    }
    t.channel(0, 0x99, 49, 110);
    t.channel(300, 0x89, 49, 0);
    t.channel(1400, 0x99, 45, 90);
    t.channel(1440, 0x89, 45, 0);
    t.channel(1450, 0x99, 90, 90);
    t.channel(1460, 0x89, 90, 0);
    // Channel 3, strings: a held note swelling with expression.
    t.channel(0, 0xC2, 48);
    t.channel(0, 0x92, 55, 70);
    for (uint32_t i = 1; i <= 8; ++i) t.channel(i * 96, 0xB2, 11, uint8_t(60 + i * 8));
    t.channel(1500, 0x82, 55, 0);

    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    const Bytes track = t.chunk();
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// Format 1: a conductor and a track for each channel 1..16, every one a different General MIDI
// family (channel 10 drums), two bars of 480-tick quarters at 140 a minute.
Bytes format1File() {
    std::vector<MidiTrackOut> tracks(1);
    tracks[0].events = {{0, {0xFF, 0x03, 9, 'c', 'o', 'n', 'd', 'u', 'c', 't', 'o', 'r'}},
                        {0, {0xFF, 0x51, 3, 0x06, 0x8A, 0x1B}}};
    for (uint8_t ch = 0; ch < 16; ++ch) {
        MidiTrackOut t;
        const uint8_t program = uint8_t(ch * 8 + 1);
        if (ch != 9) t.events.push_back({0, {uint8_t(0xC0 | ch), program}});
        t.events.push_back({0, {uint8_t(0xB0 | ch), 7, uint8_t(90 + ch)}});
        for (uint32_t beat = 0; beat < 8; ++beat) {
            const uint8_t key =
                ch == 9 ? uint8_t(beat % 2 ? 38 : 36) : uint8_t(48 + ch * 2 + beat % 3);
            t.events.push_back({beat * 480, {uint8_t(0x90 | ch), key, 96}});
            t.events.push_back({beat * 480 + 400, {uint8_t(0x80 | ch), key, 0}});
        }
        tracks.push_back(std::move(t));
    }
    return writeMidiFile(480, tracks);
}

Bytes fileOf(uint16_t format, uint16_t division, std::vector<RawTrack> tracks) {
    Bytes file = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  uint8_t(format),
                  0,
                  uint8_t(tracks.size()),
                  uint8_t(division >> 8),
                  uint8_t(division)};
    for (RawTrack& t : tracks) {
        const Bytes chunk = t.chunk();
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

// Format 1 in SMPTE time, 25 frames a second of 40 ticks (a millisecond a tick): a conductor
// with a tempo event (meaningless here) and 3/4, an organ and drums for two and a half seconds.
Bytes smpteFile() {
    RawTrack conductor, organ, drums;
    conductor.meta(0, 0x58, std::string("\x03\x02\x18\x08", 4));
    conductor.meta(0, 0x51, std::string("\x03\xD0\x90", 3));
    organ.channel(0, 0xC0, 19);
    for (uint32_t i = 0; i < 5; ++i) {
        organ.channel(i * 500, 0x90, uint8_t(60 + i * 2), 90);
        organ.channel(i * 500 + 450, 0x80, uint8_t(60 + i * 2), 0);
    }
    for (uint32_t i = 0; i < 10; ++i) {
        drums.channel(i * 250, 0x99, i % 2 ? 38 : 36, 100);
        drums.channel(i * 250 + 100, 0x89, i % 2 ? 38 : 36, 0);
    }
    return fileOf(1, 0xE728, {conductor, organ, drums});
}

// Format 2, 96 ticks per quarter: three one-bar sequences, each ending a rest after its notes.
// The first at 150 quarters a minute (a bass), the second from 120 again (a flute, in 3/4), the
// third with drums.
Bytes format2File() {
    RawTrack bass, flute, drums;
    bass.meta(0, 0x03, "sequence A");
    bass.meta(0, 0x51, std::string("\x06\x1A\x80", 3));
    bass.channel(0, 0xC1, 33);
    for (uint32_t beat = 0; beat < 4; ++beat) {
        bass.channel(beat * 96, 0x91, uint8_t(40 + beat), 100);
        bass.channel(beat * 96 + 80, 0x81, uint8_t(40 + beat), 0);
    }
    bass.endAt = 384;
    flute.meta(0, 0x58, std::string("\x03\x02\x18\x08", 4));
    flute.channel(0, 0xC0, 73);
    for (uint32_t beat = 0; beat < 3; ++beat) {
        flute.channel(beat * 96, 0x90, uint8_t(72 + beat), 90);
        flute.channel(beat * 96 + 90, 0x80, uint8_t(72 + beat), 0);
    }
    flute.endAt = 288;
    for (uint32_t beat = 0; beat < 4; ++beat) {
        drums.channel(beat * 96, 0x99, beat % 2 ? 38 : 36, 100);
        drums.channel(beat * 96 + 60, 0x89, beat % 2 ? 38 : 36, 0);
    }
    drums.endAt = 384;
    return fileOf(2, 96, {bass, flute, drums});
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct CommandResult {
    int status;
    std::string out, err;
};

CommandResult run(const std::string& tool, const std::string& args) {
    const std::string outFile = test::tempPath("gm.out"), errFile = test::tempPath("gm.err");
    const std::string command = "'" + test::buildDir() + "/" + tool + "' " + args + " >'" +
                                outFile + "' 2>'" + errFile + "'";
    const int raw = std::system(command.c_str());
    CommandResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::readFile(outFile),
                    test::readFile(errFile)};
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

MidiSummary summaryOf(const Bytes& file) {
    MidiScore score;
    MidiError error;
    EXPECT_TRUE(readMidiFile(file.data(), file.size(), score, error)) << error.message;
    return summarize(score);
}

// Mean square of the song with only this channel in the mix (every sample finite).
double soloPower(const Bytes& image, int channel) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    EXPECT_TRUE(player->open(image.data(), image.size(), 44100, &error)) << error.message;
    player->mutedChannels = ~(1u << channel);
    player->play(0);
    std::vector<float> block(2 * 2048);
    double sum = 0;
    size_t samples = 0;
    while (player->isPlaying() && samples < 44100u * 2 * 20) {
        player->render(block.data(), 2048, 0);
        for (float v : block) {
            if (!std::isfinite(v)) return -1;
            sum += double(v) * v;
        }
        samples += block.size();
    }
    return samples ? sum / double(samples) : 0;
}

}  // namespace

TEST(GeneralMidiCorpus, InspectShowsChannelsTracksTempoAndDrumKeys) {
    const Bytes file = format0File();
    // The controllers after the system exclusive and the text event carry no status byte.
    const Bytes afterSysEx = {0xF7, 0x00, 10, 40, 0x00, 0xFF, 0x01, 7};
    const Bytes afterMeta = {'s', 'e', 't', 0x00, 11, 120};
    EXPECT_NE(std::search(file.begin(), file.end(), afterSysEx.begin(), afterSysEx.end()),
              file.end());
    EXPECT_NE(std::search(file.begin(), file.end(), afterMeta.begin(), afterMeta.end()),
              file.end());
    EXPECT_EQ(inspectText(summaryOf(file), "f0.mid"),
              "f0.mid: format 0, 1 track, 96 ticks per quarter note\n"
              "length: 1520 ticks, 0:08.6 (8.70 s)\n"
              "\n"
              "tempo map:\n"
              "        tick   quarters/min  time\n"
              "           0         120.00  4/4\n"
              "         768         100.00  4/4\n"
              "\n"
              "track  events  notes  channels      name\n"
              "    1     159     64  1, 2, 3, 10   corpus format 0\n"
              "\n"
              "channel  tracks  notes  keys       programs / drum keys\n"
              "      1  1          12  C4..C5     0 Acoustic Grand Piano\n"
              "         controllers: 7 x1, 10 x1, 11 x1, 64 x8\n"
              "      2  1          16  C2..F#2    33 Electric Bass (finger), 38 Synth Bass 1\n"
              "      3  1           1  G3..G3     48 String Ensemble 1\n"
              "         controllers: 11 x8\n"
              "     10  1          35  C2..F#6    drums: 36 Bass Drum 1 x8, 38 Acoustic Snare "
              "x8, 42 Closed Hi-Hat x16, 45 Low Tom x1, 49 Crash Cymbal 1 x1, 90 x1\n"
              "\n"
              "other: 2 system exclusive, 3 meta events (names, markers, …)\n");
}

TEST(GeneralMidiCorpus, InspectShowsSmpteTimeAndItsConversion) {
    EXPECT_EQ(inspectText(summaryOf(smpteFile()), "smpte.mid"),
              "smpte.mid: format 1, 3 tracks, SMPTE time: 25 frames a second, 40 ticks per frame\n"
              "timing: a tick is 1/1000 s, kept as 1000 ticks per quarter note at 60 quarters a "
              "minute\n"
              "        (a quarter is one second); 1 tempo event ignored: tempo means nothing in "
              "SMPTE time\n"
              "length: 2450 ticks, 0:02.4 (2.45 s)\n"
              "\n"
              "tempo map:\n"
              "        tick   quarters/min  time\n"
              "           0          60.00  3/4\n"
              "\n"
              "track  events  notes  channels      name\n"
              "    1       2      0  -             \n"
              "    2      11      5  1             \n"
              "    3      20     10  10            \n"
              "\n"
              "channel  tracks  notes  keys       programs / drum keys\n"
              "      1  2           5  C4..G#4    19 Church Organ\n"
              "     10  3          10  C2..D2     drums: 36 Bass Drum 1 x5, 38 Acoustic Snare x5\n"
              "\n"
              "other: 0 system exclusive, 1 meta events (names, markers, …)\n");
    // 29 frames a second is drop frame: 30 frames of 30000/1001 a second to the quarter.
    RawTrack note;
    note.channel(0, 0x90, 60, 100);
    note.channel(80, 0x80, 60, 0);
    const std::string text = inspectText(summaryOf(fileOf(0, 0xE350, {note})), "df.mid");
    EXPECT_EQ(text.substr(0, text.find("\nlength")),
              "df.mid: format 0, 1 track, SMPTE time: 29.97 (30 drop frame) frames a second, 80 "
              "ticks per frame\n"
              "timing: a tick is 1/2397.602 s, kept as 2400 ticks per quarter note at 59.94 "
              "quarters a minute\n"
              "        (a quarter is 30 frames, 1.001 s)");
}

TEST(GeneralMidiCorpus, InspectShowsFormat2SequencesOneAfterAnother) {
    EXPECT_EQ(inspectText(summaryOf(format2File()), "f2.mid"),
              "f2.mid: format 2, 3 tracks, 96 ticks per quarter note\n"
              "sequences: format 2, the tracks play one after another, each from where the "
              "previous\n"
              "           one ends, starting at 120 quarters a minute in 4/4 unless it sets its "
              "own\n"
              "length: 1020 ticks, 0:04.9 (4.91 s)\n"
              "\n"
              "tempo map:\n"
              "        tick   quarters/min  time\n"
              "           0         150.00  4/4\n"
              "         384         120.00  3/4\n"
              "         672         120.00  4/4\n"
              "\n"
              "track       start         end  events  notes  channels      name\n"
              "    1           0         384      11      4  2             sequence A\n"
              "    2         384         672       8      3  1             \n"
              "    3         672        1056       8      4  10            \n"
              "\n"
              "channel  tracks  notes  keys       programs / drum keys\n"
              "      1  2           3  C5..D5     73 Flute\n"
              "      2  1           4  E2..G2     33 Electric Bass (finger)\n"
              "     10  3           4  C2..D2     drums: 36 Bass Drum 1 x2, 38 Acoustic Snare x2\n"
              "\n"
              "other: 0 system exclusive, 1 meta events (names, markers, …)\n");
}

struct CorpusCase {
    const char* name;
    Bytes (*file)();
    int playing;  // channels of the image with notes
    // The image's timing: ticks per quarter note and its tempo events (microseconds a quarter,
    // with the numerator of the time signature they carry).
    uint32_t ticksPerQuarter;
    std::vector<std::pair<uint32_t, int>> tempos;
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
    *os << c.name;
}

class InitCompileRender : public testing::TestWithParam<CorpusCase> {};

TEST_P(InitCompileRender, SoundsOnEveryMappedChannelWithoutAnEdit) {
    const CorpusCase& c = GetParam();
    const std::string dir = test::tempPath(std::string("gm") + c.name);
    std::filesystem::create_directories(dir + "/songs");
    const Bytes midi = c.file();
    writeFile(dir + "/tune.mid", midi);

    CommandResult r = run("vantorelle-songc", "--inspect '" + dir + "/tune.mid'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inspectText(summaryOf(midi), dir + "/tune.mid"));

    // The song file lives in another directory: it names the MIDI file relative to itself.
    r = run("vantorelle-songc", "--init '" + dir + "/tune.mid' -o '" + dir + "/songs/song.toml'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string song = test::readFile(dir + "/songs/song.toml");
    EXPECT_NE(song.find("midi = \"../tune.mid\""), std::string::npos) << song;
    r = run("vantorelle-songc", "'" + dir + "/songs/song.toml' -o '" + dir + "/x.img'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run("vantorelle-render", "'" + dir + "/x.img' --quiet -o '" + dir + "/x.wav'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(std::filesystem::file_size(dir + "/x.wav"), 44100u);

    // Every channel of the image that plays notes is heard on its own.
    const std::string text = test::readFile(dir + "/x.img");
    const Bytes image(text.begin(), text.end());
    SongView view;
    ParseError error;
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, &error)) << error.message;
    int playing = 0;
    for (int ch = 0; ch < 16; ++ch) {
        if (view.tracks[ch].streams[kNoteStream].count == 0) continue;
        ++playing;
        EXPECT_NE(ch, 15) << "the speech carrier plays nothing in a starting song";
        EXPECT_GT(soloPower(image, ch), 1e-8) << "channel " << ch + 1 << "\n" << song;  // -80 dB
    }
    EXPECT_EQ(playing, c.playing) << song;
    EXPECT_EQ(view.ticksPerQuarter, c.ticksPerQuarter);
    std::vector<std::pair<uint32_t, int>> tempos;
    for (uint32_t i = 0; i < view.globalEventCount; ++i) {
        const GlobalEvent e =
            SongImageCodec::decodeGlobalEvent(view.globalEvents, view.globalEventCount, i);
        tempos.push_back({e.microsPerQuarter, e.numerator});
    }
    EXPECT_EQ(tempos, c.tempos);
    std::filesystem::remove_all(dir);
}

// SMPTE time: a millisecond a tick is 1000 ticks per quarter at one quarter a second, the
// file's tempo event dropped, one tempo event for its time signature. Format 2: the sequences'
// tempos in turn, the second back at 120 a minute.
INSTANTIATE_TEST_SUITE_P(
    Corpus, InitCompileRender,
    testing::Values(CorpusCase{"Format0", format0File, 3 + 5, 96, {{500000, 4}, {600000, 4}}},
                    CorpusCase{"Format1SixteenChannels", format1File, 15, 480, {{428571, 4}}},
                    CorpusCase{"Format1Smpte", smpteFile, 1 + 2, 1000, {{1000000, 3}}},
                    CorpusCase{
                        "Format2Sequences", format2File, 2 + 2, 96, {{400000, 4}, {500000, 3}}}),
    [](const testing::TestParamInfo<CorpusCase>& info) { return std::string(info.param.name); });

TEST(GeneralMidiCorpus, InitAndInspectRefuseBadInputAndWriteNothing) {
    const std::string dir = test::tempPath("gmbad");
    std::filesystem::create_directories(dir);
    Bytes cut = format0File();
    cut.resize(cut.size() - 2);
    writeFile(dir + "/cut.mid", cut);
    CommandResult r =
        run("vantorelle-songc", "--init '" + dir + "/cut.mid' -o '" + dir + "/song.toml'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, dir + "/cut.mid:byte 18: track chunk length " +
                         std::to_string(cut.size() - 22 + 2) + " runs past the end of the file (" +
                         std::to_string(cut.size() - 22) + " bytes left)\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/song.toml"));
    r = run("vantorelle-songc", "--inspect '" + dir + "/absent.mid'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "/absent.mid: cannot open: No such file or directory\n");
    EXPECT_EQ(run("vantorelle-songc", "--inspect").status, 2);
    EXPECT_EQ(run("vantorelle-songc", "--init '" + dir + "/cut.mid'").status, 2);  // no -o
    EXPECT_EQ(run("vantorelle-songc", "--inspect --dump x").status, 2);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Balance against the reference player: FluidSynth with the FluidR3_GM sound font, the player
// General MIDI files are commonly balanced on. Levels are energies in dB of full scale over one
// second (both sides summed), so a level and a share of the mix compare across players.

namespace {

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr uint32_t kProbeTicks = 16 * 480;  // eight seconds
constexpr size_t kProbeFrames = 8 * 44100;

double energyDb(double sumOfSquares) {
    return 10.0 * std::log10(sumOfSquares / 44100.0 + 1e-30);
}

// Interleaved stereo of a 16-bit PCM WAV file as FluidSynth writes it.
std::vector<float> readWav(const std::string& path) {
    const std::string bytes = test::readFile(path);
    std::vector<float> out;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = size << 8 | uint8_t(bytes[at + 4 + size_t(i)]);
        if (id == "data") {
            const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            out.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const auto lo = uint8_t(bytes[at + 8 + 2 * i]);
                const auto hi = uint8_t(bytes[at + 9 + 2 * i]);
                out[i] = float(int16_t(uint16_t(lo | hi << 8))) / 32768.0f;
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// FluidSynth's rendering of a MIDI file: interleaved stereo at 44100 Hz.
std::vector<float> referenceRender(const Bytes& midi, const std::string& name) {
    const std::string mid = test::tempPath(name + ".mid"), wav = test::tempPath(name + ".wav");
    writeFile(mid, midi);
    const std::string command = "fluidsynth -ni -q -r 44100 -F '" + wav + "' '" + kSoundFont +
                                "' '" + mid + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<float> out = readWav(wav);
    std::remove(mid.c_str());
    std::remove(wav.c_str());
    return out;
}

// The starting song of a MIDI file, compiled.
struct InitSong {
    SongSource song;
    Bytes image;
    std::string notes;
};

InitSong initSong(const Bytes& midi) {
    MidiScore score;
    MidiError midiError;
    EXPECT_TRUE(readMidiFile(midi.data(), midi.size(), score, midiError)) << midiError.message;
    const std::string text = initSongText(summarize(score), "tune.mid");
    InitSong out;
    Diagnostics diagnostics;
    EXPECT_TRUE(readSongFile(text, "song.toml", out.song, diagnostics)) << text;
    EXPECT_TRUE(compileSong(out.song, score, "tune.mid", out.image, diagnostics, &out.notes))
        << (diagnostics.lines.empty() ? "" : diagnostics.lines[0]);
    return out;
}

// Our rendering of an image to its end, with only the channels in `audible` (bit c) mixed.
std::vector<float> ownRender(const Bytes& image, uint32_t audible = 0xFFFF) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    EXPECT_TRUE(player->open(image.data(), image.size(), 44100, &error)) << error.message;
    player->mutedChannels = ~audible;
    player->play(0);
    std::vector<float> out, block(2 * 1000);
    while (player->isPlaying() && out.size() < 44100u * 2 * 60) {
        block.assign(block.size(), 0.0f);
        player->render(block.data(), 1000, 0);
        out.insert(out.end(), block.begin(), block.end());
    }
    // The last call may run past the end: only what the song played counts.
    while (!out.empty() && out.back() == 0.0f) out.pop_back();
    return out;
}

double sumOfSquares(const std::vector<float>& samples) {
    double sum = 0;
    for (float v : samples) sum += double(v) * v;
    return sum;
}

// The probe the palette levels are measured with (Palette.h): notes of 0.25, 0.5, 1 and 2 s,
// a quarter second apart, at velocity 100 and MIDI volume 100, then the tails, eight seconds
// in all (120 a minute, 480 ticks a quarter). On channel 10 the key is a drum key; elsewhere the
// program plays it. `slot` places it slot × 8 s into the file.
void addProbe(RawTrack& t, int channel, int program, int key, uint32_t slot = 0) {
    const auto ch = uint8_t(channel);
    const uint32_t at = slot * kProbeTicks;
    if (channel != 9) t.channel(at, uint8_t(0xC0 | ch), uint8_t(program));
    t.channel(at, uint8_t(0xB0 | ch), 7, 100);
    const uint32_t starts[] = {0, 480, 1200, 2400}, ends[] = {240, 960, 2160, 4320};
    for (int i = 0; i < 4; ++i) {
        t.channel(at + starts[i], uint8_t(0x90 | ch), uint8_t(key), kProbeVelocity);
        t.channel(at + ends[i], uint8_t(0x80 | ch), uint8_t(key), 0);
    }
    t.endAt = at + kProbeTicks;
}

// The tick at which the level of a rendering first stays 20 dB under its loudest 10 ms, in
// milliseconds from the start: how fast a struck sound decays.
double decayMs(const std::vector<float>& samples, size_t frames) {
    const size_t window = 441;
    std::vector<double> level;
    for (size_t at = 0; at + window <= std::min(frames, samples.size() / 2); at += window) {
        double sum = 0;
        for (size_t i = 2 * at; i < 2 * (at + window); ++i) sum += double(samples[i]) * samples[i];
        level.push_back(sum);
    }
    size_t peak = 0;
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > level[peak]) peak = i;
    if (std::getenv("GM_LEVELS"))
        for (size_t i = 0; i < level.size(); i += 2)
            std::printf("%.0f ", 10 * std::log10(level[i] / level[peak]));
    size_t end = level.size();
    while (end > peak + 1 && level[end - 1] < level[peak] * 0.01) --end;
    return double(end) * 10.0;
}

uint32_t readVlq(const Bytes& b, size_t& at) {
    uint32_t v = 0;
    while (at < b.size()) {
        const uint8_t c = b[at++];
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80)) break;
    }
    return v;
}

// The MIDI file with the channel messages of the channels in `keep` (bit c: channel c) only;
// tempo, meta and system exclusive events stay, so the timing is the file's.
Bytes soloFile(const Bytes& file, uint32_t keep) {
    Bytes out(file.begin(), file.begin() + 14);
    size_t at = 14;
    while (at + 8 <= file.size()) {
        const size_t length = size_t(file[at + 4]) << 24 | size_t(file[at + 5]) << 16 |
                              size_t(file[at + 6]) << 8 | file[at + 7];
        const size_t end = at + 8 + length;
        Bytes body;
        uint32_t pending = 0;
        uint8_t running = 0;
        size_t p = at + 8;
        while (p < end) {
            pending += readVlq(file, p);
            const size_t start = p;
            uint8_t status = file[p];
            if (status >= 0x80) {
                ++p;
                if (status < 0xF0) running = status;
            } else {
                status = running;
            }
            Bytes event;
            if (status == 0xFF) {
                p += 1;
                const uint32_t n = readVlq(file, p);
                event.assign(file.begin() + long(start), file.begin() + long(p + n));
                p += n;
            } else if (status == 0xF0 || status == 0xF7) {
                const uint32_t n = readVlq(file, p);
                event.assign(file.begin() + long(start), file.begin() + long(p + n));
                p += n;
            } else {
                const size_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (keep >> (status & 0x0F) & 1) {
                    event.push_back(status);
                    event.insert(event.end(), file.begin() + long(p),
                                 file.begin() + long(p + data));
                }
                p += data;
            }
            if (event.empty()) continue;
            putVlq(body, pending);
            pending = 0;
            body.insert(body.end(), event.begin(), event.end());
        }
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(body.size() >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        at = end;
    }
    return out;
}

// The power-weighted mean of the octave bands' centres, Hz.
double centroidHz(const std::vector<float>& samples) {
    double weighted = 0, total = 0;
    for (const test::OctaveBand& b : test::octaveBands(samples.data(), samples.size() / 2, 44100)) {
        if (!std::isfinite(b.levelDb)) continue;
        const double power = std::pow(10.0, b.levelDb / 10.0);
        weighted += b.centre * power;
        total += power;
    }
    return total > 0 ? weighted / total : 0;
}

struct LevelCase {
    std::string name;
    int channel;
    int program;  // -1: a kit piece
    int key;
    Instrument instrument;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LevelCase> levelCases() {
    std::vector<LevelCase> cases;
    for (int family = 0; family < 16; ++family) {
        const int program = family * 8;
        const Instrument instrument = instrumentForProgram(program);
        std::string name(gmFamilyName(program));
        std::erase_if(name, [](char c) { return !std::isalnum(uint8_t(c)); });
        cases.push_back({name, 0, program, probeKeyForProgram(program), instrument});
    }
    for (Instrument piece : {Instrument::kKick, Instrument::kSnare, Instrument::kHats,
                             Instrument::kToms, Instrument::kCymbals, Instrument::kDrums}) {
        std::string name(palettePatch(piece).name);
        name[0] = char(std::toupper(name[0]));
        cases.push_back({name, 9, -1, probeKey(piece), piece});
    }
    return cases;
}

class PaletteLevel : public testing::TestWithParam<LevelCase> {};

// Each family's sound and each kit piece at its General MIDI level: our probe, through the
// starting song, against FluidSynth's, within 1.5 dB after the common offset (Palette.h). The
// kit pieces also decay as fast as the reference's (within a factor of two to 20 dB down).
TEST_P(PaletteLevel, MatchesTheReferencePlayer) {
    const LevelCase& c = GetParam();
    RawTrack t;
    addProbe(t, c.channel, std::max(0, c.program), c.key);
    // The shared drums channel: fifteen other channels, each with one faint note, leave the
    // kit one channel, on which both its pieces (a faint kick with the probe) play.
    if (c.instrument == Instrument::kDrums)
        for (uint8_t ch = 0; ch < 16; ++ch) {
            const uint8_t key = ch == 9 ? 36 : 60;
            t.channel(kProbeTicks - 10, uint8_t(0x90 | ch), key, 1);
            t.channel(kProbeTicks - 5, uint8_t(0x80 | ch), key, 0);
        }
    const Bytes midi = fileOf(0, 480, {t});
    const std::vector<float> reference =
        referenceRender(soloFile(midi, 1u << c.channel), "level" + c.name);
    const InitSong init = initSong(midi);
    uint32_t audible = 0xFFFF;
    if (c.channel == 9) {
        audible = 0;
        for (const KitPiece& p : init.song.maps.channels[9].kit) audible |= 1u << p.channel;
    }
    const std::vector<float> own = ownRender(init.image, audible);
    const double referenceDb = energyDb(sumOfSquares(reference));
    const double ownDb = energyDb(sumOfSquares(own));
    const int amount = volumeAmount(c.instrument, c.program);
    // Printed for calibration: the level the sound has at the route's full amount.
    std::printf("%-22s reference %7.2f dB  own %7.2f dB  at amount 63 %7.2f dB\n", c.name.c_str(),
                referenceDb, ownDb, ownDb - 20.0 * std::log10(amount / 63.0));
    EXPECT_NEAR(ownDb - referenceDb, kReferenceOffset, 1.5) << c.name;
    if (c.program >= 0) return;
    const double referenceDecay = decayMs(reference, 22050), ownDecay = decayMs(own, 22050);
    std::printf("%-22s decay to -20 dB: reference %.0f ms, own %.0f ms\n", c.name.c_str(),
                referenceDecay, ownDecay);
    EXPECT_LT(ownDecay, referenceDecay * 2.0 + 20.0) << c.name;
    EXPECT_GT(ownDecay, referenceDecay * 0.5 - 20.0) << c.name;
    // Metal no brighter than the reference kit's: the spectral centroid over the octave bands.
    const double referenceCentroid = centroidHz(reference), ownCentroid = centroidHz(own);
    std::printf("%-22s centroid: reference %.0f Hz, own %.0f Hz\n", c.name.c_str(),
                referenceCentroid, ownCentroid);
    if (c.instrument == Instrument::kHats || c.instrument == Instrument::kCymbals) {
        EXPECT_LT(ownCentroid, referenceCentroid) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, PaletteLevel, testing::ValuesIn(levelCases()),
                         [](const testing::TestParamInfo<LevelCase>& info) {
                             return info.param.name;
                         });

}  // namespace

namespace {

// A small band at 100 quarters a minute, balanced as a General MIDI file is: piano chords
// under expression swells, a picked bass, strings, a saxophone lead with velocity accents, a
// pad under it at a low volume, and a kit of kick, snare, hats, toms and a crash.
Bytes bandFile() {
    RawTrack t;
    t.meta(0, 0x51, std::string("\x09\x27\xC0", 3));
    const uint32_t bar = 384;
    auto part = [&](uint8_t ch, uint8_t program, uint8_t volume) {
        t.channel(0, uint8_t(0xC0 | ch), program);
        t.channel(0, uint8_t(0xB0 | ch), 7, volume);
    };
    part(0, 0, 100);
    part(1, 34, 110);
    part(2, 48, 80);
    part(3, 65, 100);
    part(4, 89, 60);
    t.channel(0, 0xB9, 7, 110);
    for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t at = b * bar;
        const uint8_t root = uint8_t(48 + (b % 2) * 5);
        t.channel(at, 0xB0, 11, uint8_t(80 + b * 15));
        for (int i : {12, 16, 19}) t.channel(at, 0x90, uint8_t(root + i), 76);
        for (int i : {12, 16, 19}) t.channel(at + 180, 0x80, uint8_t(root + i), 0);
        for (int i : {12, 16, 19}) t.channel(at + 192, 0x90, uint8_t(root + i), 64);
        for (int i : {12, 16, 19}) t.channel(at + 360, 0x80, uint8_t(root + i), 0);
        for (uint32_t beat = 0; beat < 4; ++beat) {
            t.channel(at + beat * 96, 0x91, uint8_t(root - 12), uint8_t(beat ? 90 : 110));
            t.channel(at + beat * 96 + 84, 0x81, uint8_t(root - 12), 0);
        }
        t.channel(at, 0x92, uint8_t(root + 7), 70);
        t.channel(at + bar - 8, 0x82, uint8_t(root + 7), 0);
        t.channel(at, 0x94, uint8_t(root + 24), 80);
        t.channel(at + bar - 8, 0x84, uint8_t(root + 24), 0);
        for (uint32_t n = 0; n < 8; ++n) {
            const uint8_t key = uint8_t(root + 24 + (n * 3) % 7);
            t.channel(at + n * 48, 0x93, key, uint8_t(n % 4 ? 80 : 112));
            t.channel(at + n * 48 + 40, 0x83, key, 0);
        }
        for (uint32_t e = 0; e < 8; ++e) {
            const uint32_t q = at + e * 48;
            if (e % 4 == 0) t.channel(q, 0x99, 36, 110);
            if (e % 4 == 2) t.channel(q, 0x99, 38, 100);
            t.channel(q, 0x99, 42, uint8_t(e % 2 ? 60 : 80));
            t.channel(q + 24, 0x89, 42, 0);
            if (e % 4 == 0) t.channel(q + 24, 0x89, 36, 0);
            if (e % 4 == 2) t.channel(q + 24, 0x89, 38, 0);
        }
    }
    t.channel(0, 0x99, 49, 100);
    t.channel(96, 0x89, 49, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        t.channel(3 * bar + 192 + i * 48, 0x99, uint8_t(50 - i * 3), 100);
        t.channel(3 * bar + 192 + i * 48 + 24, 0x89, uint8_t(50 - i * 3), 0);
    }
    return fileOf(0, 96, {t});
}

// Pitch bend: a lead that bends into its notes with the General MIDI range of 2 semitones, a
// bass whose file sets a range of 7 (registered parameter 0), and drums that bend, which no kit
// piece follows.
Bytes bendFile() {
    RawTrack t;
    t.channel(0, 0xC0, 80);
    t.channel(0, 0xC1, 38);
    for (const auto& [c, v] : std::vector<std::pair<uint8_t, uint8_t>>{
             {101, 0}, {100, 0}, {6, 7}, {38, 0}, {101, 127}, {100, 127}})
        t.channel(0, 0xB1, c, v);
    for (uint32_t n = 0; n < 8; ++n) {
        const uint32_t at = n * 96;
        t.channel(at, 0xE0, 0, 32);  // a semitone down, then back up
        t.channel(at, 0x90, uint8_t(67 + n % 3), 96);
        for (uint32_t s = 1; s <= 4; ++s) t.channel(at + s * 6, 0xE0, 0, uint8_t(32 + s * 8));
        t.channel(at + 90, 0x80, uint8_t(67 + n % 3), 0);
        t.channel(at, 0x91, 40, 100);
        t.channel(at + 40, 0xE1, 0, 96);  // a fifth and a bit up, in the range of 7
        t.channel(at + 80, 0xE1, 0, 64);
        t.channel(at + 90, 0x81, 40, 0);
        t.channel(at, 0x99, n % 2 ? 38 : 36, 100);
        t.channel(at + 48, 0xE9, 0, 80);
        t.channel(at + 60, 0x89, n % 2 ? 38 : 36, 0);
    }
    return fileOf(0, 96, {t});
}

struct ShareCase {
    const char* name;
    Bytes (*file)();
};

struct ChannelShare {
    std::string file;
    std::string part;  // the MIDI channels, "10" for the drums
    bool drums;
    double reference, own;                  // dB of the summed solo energies
    double referenceCentroid, ownCentroid;  // Hz
};

// The parts of a starting song: MIDI channels with notes, grouped where they share an engine
// channel, with the engine channels (bits) they play on.
std::vector<std::pair<uint32_t, uint32_t>> partsOf(const InitSong& init, const Bytes& midi) {
    MidiScore score;
    MidiError error;
    readMidiFile(midi.data(), midi.size(), score, error);
    const MidiSummary summary = summarize(score);
    EventRouter router(init.song, score.events);
    std::vector<std::pair<uint32_t, uint32_t>> parts;  // MIDI channels, engine channels
    for (int m = 0; m < 16; ++m) {
        if (!summary.channels[m].notes) continue;
        uint32_t engine = 0;
        for (const KitPiece& p : init.song.maps.channels[m].kit) engine |= 1u << p.channel;
        if (!engine) engine = 1u << router.engineChannel(m);
        auto it = std::find_if(parts.begin(), parts.end(),
                               [&](const auto& p) { return (p.second & engine) != 0; });
        if (it == parts.end())
            parts.push_back({1u << m, engine});
        else
            *it = {it->first | 1u << m, it->second | engine};
    }
    return parts;
}

std::string channelList(uint32_t bits) {
    std::string out;
    for (int c = 0; c < 16; ++c)
        if (bits >> c & 1) out += (out.empty() ? "" : "+") + std::to_string(c + 1);
    return out;
}

// Each part's share of the mix, ours and FluidSynth's: its solo energy over the sum of all.
std::vector<ChannelShare> shares(const ShareCase& c) {
    const Bytes midi = c.file();
    const InitSong init = initSong(midi);
    std::vector<ChannelShare> out;
    double referenceTotal = 0, ownTotal = 0;
    for (const auto& [channels, engine] : partsOf(init, midi)) {
        const std::vector<float> referenceSamples =
            referenceRender(soloFile(midi, channels), std::string("share") + c.name);
        const std::vector<float> ownSamples = ownRender(init.image, engine);
        const double reference = sumOfSquares(referenceSamples), own = sumOfSquares(ownSamples);
        referenceTotal += reference;
        ownTotal += own;
        out.push_back({c.name, channelList(channels), channels == 1u << 9, reference, own,
                       centroidHz(referenceSamples), centroidHz(ownSamples)});
    }
    for (ChannelShare& s : out) {
        s.reference = 10 * std::log10(s.reference / referenceTotal);
        s.own = 10 * std::log10(s.own / ownTotal);
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

// The balance of whole songs: each channel's share of the mix in the starting song against its
// share in FluidSynth's rendering of the same file, over the corpus (format 2 and SMPTE time
// left out: the reference player plays the sequences at once and SMPTE-timed files not at all).
// Within 3 dB at the median and 6 dB at the 90th percentile, the drums within 3 dB in every file
// and no brighter than the reference kit.
TEST(GeneralMidiBalance, ChannelSharesFollowTheReferencePlayer) {
    const ShareCase cases[] = {
        {"format0", format0File}, {"format1", format1File}, {"band", bandFile}, {"bend", bendFile}};
    std::vector<double> errors;
    for (const ShareCase& c : cases)
        for (const ChannelShare& s : shares(c)) {
            const double error = s.own - s.reference;
            std::printf("%-8s channel %-6s share: reference %6.1f dB, own %6.1f dB, %+5.1f dB\n",
                        s.file.c_str(), s.part.c_str(), s.reference, s.own, error);
            errors.push_back(std::fabs(error));
            if (s.drums) {
                EXPECT_LT(std::fabs(error), 3.0) << s.file << " drums";
                // The kit no brighter than the reference's: no hats over everything.
                std::printf("%-8s kit centroid: reference %.0f Hz, own %.0f Hz\n", s.file.c_str(),
                            s.referenceCentroid, s.ownCentroid);
                EXPECT_LT(s.ownCentroid, s.referenceCentroid) << s.file;
            }
        }
    const double median = percentile(errors, 0.5), p90 = percentile(errors, 0.9);
    std::printf("share errors over %zu channels: median %.1f dB, 90th percentile %.1f dB\n",
                errors.size(), median, p90);
    EXPECT_LT(median, 3.0);
    EXPECT_LT(p90, 6.0);
}

// The General MIDI levels of Palette.cpp are FluidSynth's: every program's probe, one after
// another in one file, within 0.3 dB of its entry (the lines printed are the table).
TEST(GeneralMidiBalance, ProgramLevelsAreTheReferencePlayers) {
    RawTrack t;
    for (int p = 0; p < 128; ++p) addProbe(t, 0, p, probeKeyForProgram(p), uint32_t(p));
    const std::vector<float> render = referenceRender(fileOf(0, 480, {t}), "programs");
    for (int p = 0; p < 128; ++p) {
        double sum = 0;
        for (size_t i = 2 * size_t(p) * kProbeFrames;
             i < std::min(render.size(), 2 * size_t(p + 1) * kProbeFrames); ++i)
            sum += double(render[i]) * render[i];
        const double level = energyDb(sum);
        std::printf("        %.2f,  // %d %s\n", level, p, std::string(gmProgramName(p)).c_str());
        EXPECT_NEAR(level, programLevel(p), 0.3) << gmProgramName(p);
    }
}

// Starting songs ring out: playback reaches endTime, whose tail lets the longest release and
// the hall die away, so that the last 100 ms of every song lie under -50 dBFS.
TEST(GeneralMidiBalance, StartingSongsRingOut) {
    const ShareCase cases[] = {{"format0", format0File}, {"format1", format1File},
                               {"smpte", smpteFile},     {"format2", format2File},
                               {"band", bandFile},       {"bend", bendFile}};
    for (const ShareCase& c : cases) {
        const InitSong init = initSong(c.file());
        SongView view;
        ParseError error;
        ASSERT_TRUE(parseSongImage(init.image.data(), init.image.size(), view, &error));
        auto player = std::make_unique<SongPlayer>();
        ASSERT_TRUE(player->open(init.image.data(), init.image.size(), 44100, &error));
        const std::vector<float> own = ownRender(init.image);
        const size_t frames = own.size() / 2;
        double peak = 0;
        for (size_t i = own.size() - std::min<size_t>(own.size(), 2 * 4410); i < own.size(); ++i)
            peak = std::max(peak, double(std::fabs(own[i])));
        const double lastDb = 20 * std::log10(peak + 1e-30);
        std::printf("%-8s %.2f s rendered, the song %.2f s, last 100 ms peak %.1f dBFS\n", c.name,
                    double(frames) / 44100, double(player->lengthFrames) / 44100, lastDb);
        EXPECT_LT(lastDb, -50.0) << c.name;
        // Up to the end: the song lasts from its first event to endTime.
        EXPECT_NEAR(double(frames), double(player->lengthFrames), 1000.0) << c.name;
    }
}

namespace {

std::vector<SongImageWriter::Event> streamOf(const Bytes& image, int channel, int stream) {
    SongView view;
    ParseError error;
    EXPECT_TRUE(parseSongImage(image.data(), image.size(), view, &error)) << error.message;
    std::vector<SongImageWriter::Event> events;
    const EventStream& s = view.tracks[channel].streams[stream];
    size_t bad = 0;
    EXPECT_TRUE(
        SongImageCodec::decodeStream(s.data, s.count, streamRecordSize(stream), events, &bad));
    return events;
}

std::vector<int> valuesOf(const std::vector<SongImageWriter::Event>& events) {
    std::vector<int> out;
    for (const auto& e : events) out.push_back(e.value1);
    return out;
}

}  // namespace

// Pitch bend reaches the patches that route controller 4 to `transpose`, scaled from the
// channel's bend range (2, or what registered parameter 0 sets) into the patch's (12 here, as
// the file sets ranges); the kit's bends are dropped and counted by channel.
TEST(GeneralMidiCorpus, BendsFollowTheBendRangeWherePatchesRouteThem) {
    const InitSong init = initSong(bendFile());
    EXPECT_NE(init.notes.find("pitch bend on patches that do not follow it x8 (channels 10)"),
              std::string::npos)
        << init.notes;
    EXPECT_EQ(init.notes.find("controller 10"), std::string::npos) << init.notes;  // RPN used
    const PatchRecord& lead = init.song.patches[init.song.maps.programs.programs[80]];
    ASSERT_EQ(std::count_if(lead.routes.begin(), lead.routes.end(),
                            [](const ModRoute& r) {
                                return r.source == 4 && r.destination == kBendDestination &&
                                       r.amount == 64 + 12;
                            }),
              1);
    EXPECT_EQ(lead.voice[kBendDestination], 76 - 12);  // centred, controller 4 at 64 adds 12
    // The lead, range 2 in 12: 32, 40, 48, 56 and 64 of the high byte are -1, -0.75, -0.5,
    // -0.25 and 0 semitones; the bass, range 7: 96 is +3.5 semitones.
    std::vector<int> leadBends(valuesOf(streamOf(init.image, 0, kFirstControllerStream + 3)));
    // The lead bends before its first note, so the centre the bass starts with is not sent.
    std::vector<int> first(leadBends.begin(), leadBends.begin() + 6);
    EXPECT_EQ(first, (std::vector<int>{59, 60, 61, 63, 64, 59}));
    std::vector<int> bassBends(valuesOf(streamOf(init.image, 1, kFirstControllerStream + 3)));
    EXPECT_EQ(std::vector<int>(bassBends.begin(), bassBends.begin() + 3),
              (std::vector<int>{64, 83, 64}));
    // Only the end marker is left on the pitch-bend streams.
    EXPECT_EQ(streamOf(init.image, 0, kPitchBendStream).size(), 1u);
    EXPECT_EQ(streamOf(init.image, 1, kPitchBendStream).size(), 0u);
}

// A song file's endTime past the last event is reached: a pitch bend at endTime on the lowest
// channel that plays, repeating the bend in force (a chain of them across a gap wider than a
// delta holds); without endTime, or with it earlier, nothing is added.
TEST(GeneralMidiCorpus, EndTimePastTheLastEventIsMarked) {
    RawTrack t;
    t.channel(0, 0x92, 60, 100);
    t.channel(0, 0xE2, 5, 70);
    t.channel(96, 0x82, 60, 0);
    t.channel(0, 0x95, 64, 100);
    t.channel(90, 0x85, 64, 0);
    const Bytes midi = fileOf(0, 96, {t});
    MidiScore score;
    MidiError midiError;
    ASSERT_TRUE(readMidiFile(midi.data(), midi.size(), score, midiError));
    auto compile = [&](const std::string& keys) {
        SongSource song;
        Diagnostics d;
        EXPECT_TRUE(readSongFile("midi = \"t.mid\"\n" + keys + "[[patch]]\nprogram = 0\n", "s.toml",
                                 song, d));
        Bytes image;
        EXPECT_TRUE(compileSong(song, score, "t.mid", image, d, nullptr));
        return image;
    };
    const Bytes plain = compile("");
    EXPECT_EQ(streamOf(plain, 2, kPitchBendStream).size(), 1u);
    EXPECT_EQ(plain, compile("endTime = 96\n"));
    EXPECT_EQ(streamOf(compile("endTime = 50\n"), 2, kPitchBendStream).size(), 1u);

    const Bytes marked = compile("endTime = 40000000\n");
    const auto bends = streamOf(marked, 2, kPitchBendStream);
    ASSERT_EQ(bends.size(), 4u);  // the file's, two across the gap, the one at endTime
    for (size_t i = 1; i < bends.size(); ++i) {
        EXPECT_EQ(bends[i].value1, 5);
        EXPECT_EQ(bends[i].value2, 70);
    }
    EXPECT_EQ(bends[1].tick, 0xFFFFFFu);
    EXPECT_EQ(bends[3].tick, 40000000u);
    EXPECT_TRUE(streamOf(marked, 5, kPitchBendStream).empty());
    // Played to the end: the length is endTime's, at 120 a minute and 96 ticks a quarter.
    auto player = std::make_unique<SongPlayer>();
    ParseError error;
    ASSERT_TRUE(player->open(marked.data(), marked.size(), 44100, &error)) << error.message;
    EXPECT_EQ(player->lengthFrames, 40000000ull * 220500000 / 960000);
}

// --init writes the MIDI file's name so that it reads back as the same bytes, control
// characters, quotes and backslashes included: the song compiles from where it was written.
TEST(GeneralMidiCorpus, InitNamesTheMidiFileWhateverItsName) {
    const std::string dir = test::tempPath("gmname");
    std::filesystem::create_directories(dir);
    const std::string name = std::string("a\x01tab\there \"q\" back\\slash\x7F.mid");
    writeFile(dir + "/" + name, format2File());
    CommandResult r =
        run("vantorelle-songc", "--init '" + dir + "/" + name + "' -o '" + dir + "/song.toml'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string song = test::readFile(dir + "/song.toml");
    EXPECT_NE(song.find("midi = \"a\\u0001tab\\u0009here \\\"q\\\" back\\\\slash\\u007F.mid\""),
              std::string::npos)
        << song.substr(0, 400);
    r = run("vantorelle-songc", "'" + dir + "/song.toml' -o '" + dir + "/x.img'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::filesystem::remove_all(dir);
}
