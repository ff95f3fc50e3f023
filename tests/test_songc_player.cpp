// The song file's [player] table: read, checked, compiled into the image's player block and
// written back by the dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/SongImage.h"
#include "tools/songc/MidiFile.h"
#include "tools/songc/SongCompiler.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kPatch = "\n[[patch]]\nprogram = 0\n";

MidiScore oneNote() {
    MidiTrackOut track;
    track.events = {{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}};
    const Bytes file = writeMidiFile(96, {track});
    MidiScore score;
    MidiError error;
    EXPECT_TRUE(readMidiFile(file.data(), file.size(), score, error)) << error.message;
    return score;
}

Bytes compiled(const std::string& text) {
    SongSource song;
    Diagnostics d;
    EXPECT_TRUE(readSongFile(text, "song.toml", song, d)) << (d.lines.empty() ? "" : d.lines[0]);
    Bytes image;
    EXPECT_TRUE(compileSong(song, oneNote(), "t.mid", image, d, nullptr));
    return image;
}

}  // namespace

TEST(SongFilePlayer, TableGoesIntoTheImageAndBackOut) {
    const Bytes plain = compiled("midi = \"t.mid\"\n" + kPatch);
    const Bytes image = compiled(
        "midi = \"t.mid\"\n[player]\ntitle = \"Night Ride - öde\"\naddress = \"example.org\"\n"
        "waveFile = \"night ride.wav\"\n" +
        kPatch);
    // The block follows what the image had: nothing before it changes.
    ASSERT_GT(image.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.begin()));
    SongView view;
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
    EXPECT_STREQ(view.title, "Night Ride - öde");
    EXPECT_STREQ(view.address, "example.org");
    EXPECT_STREQ(view.waveFile, "night ride.wav");

    SongSource song;
    Bytes midi;
    std::string error;
    ASSERT_TRUE(dumpImage(image.data(), image.size(), song, midi, error)) << error;
    ASSERT_TRUE(song.player);
    EXPECT_EQ(song.player->title, "Night Ride - öde");
    const std::string text = writeSongFile(song);
    EXPECT_NE(text.find("\n[player]\ntitle = \"Night Ride - öde\"\naddress = \"example.org\"\n"
                        "waveFile = \"night ride.wav\"\n"),
              std::string::npos)
        << text;
    // An image without the block dumps without the table.
    ASSERT_TRUE(dumpImage(plain.data(), plain.size(), song, midi, error)) << error;
    EXPECT_FALSE(song.player);
    EXPECT_EQ(writeSongFile(song).find("[player]"), std::string::npos);
}

TEST(SongFilePlayer, KeysLeftOutTakeTheEmbeddedSongsTexts) {
    const Bytes image =
        compiled("midi = \"t.mid\"\n[player]\ntitle = \"Only the title\"\n" + kPatch);
    SongView view;
    ASSERT_TRUE(parseSongImage(image.data(), image.size(), view, nullptr));
    EXPECT_STREQ(view.title, "Only the title");
    EXPECT_STREQ(view.address, "www.morvelund.org");
    EXPECT_STREQ(view.waveFile, "kelmoth qz1998 - vantorelle.wav");
}

TEST(SongFilePlayer, BadTablesAreRefusedWithTheirPlace) {
    struct Case {
        const char* table;
        const char* message;
    };
    const Case cases[] = {
        {"player = 3\n", "song.toml:2:10: 'player' must be a table"},
        {"[player]\ntitel = \"x\"\n",
         "song.toml:3:1: unknown key 'titel' in [player] (did you "
         "mean 'title'?)"},
        {"[player]\ntitle = 5\n", "song.toml:3:9: 'player.title' must be a string"},
        {"[player]\nwaveFile = \"songs/a.wav\"\n",
         "song.toml:3:12: 'player.waveFile' must be a plain file name, without a folder"},
        {"[player]\nwaveFile = \"\"\n", "song.toml:3:12: 'player.waveFile' must be a plain file"},
        {"[player]\naddress = \"a\\tb\"\n",
         "song.toml:3:11: 'player.address' holds a control character"},
    };
    for (const Case& c : cases) {
        SongSource song;
        Diagnostics d;
        EXPECT_FALSE(readSongFile("midi = \"t.mid\"\n" + std::string(c.table) + kPatch, "song.toml",
                                  song, d))
            << c.table;
        ASSERT_FALSE(d.lines.empty()) << c.table;
        EXPECT_EQ(d.lines[0].rfind(c.message, 0), 0u) << d.lines[0];
    }
}
