// What the plugin takes from outside and writes into a state folder: the sample rates it
// accepts give finite sound, hostile images and song files are refused with the reason, inputs
// that are not regular files are refused without waiting, and the state folder's song file is
// always written as a new file, whatever stood at its name.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "plugin/PluginSong.h"
#include "plugin/VantorellePlugin.h"
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Schedule.h"
#include "tests/support/TestSongs.h"

namespace vantorelle::test {
namespace {

namespace fs = std::filesystem;
using plugin::PluginSong;

// Clears what an earlier run left under the same name, since mkfifo and create_symlink fail on a
// name that exists and some tests count the folder's entries.
std::string freshDir(const std::string& name) {
    const std::string dir = tempPath(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete on return. A failed write isn't reported here.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Sample rates

TEST(PluginFileRates, RefusesRatesWhereTheFiltersLeaveTheirStableRange) {
    PluginHost& host = PluginHost::get();
    ASSERT_TRUE(host.plugin());
    // 44099 lies just below 44100, which the next test plays, so the two tests together pin the
    // lower limit to the exact hertz.
    for (double rate : {1.0, 8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44099.0}) {
        LilvInstance* instance = lilv_plugin_instantiate(host.plugin(), rate, host.features());
        EXPECT_EQ(instance, nullptr) << rate << " Hz";
        // Reached with an instance only when the expectation above has failed. Freeing it lets the
        // loop go on to the remaining rates without a leak.
        if (instance) lilv_instance_free(instance);
    }
}

// The embedded song's busiest seconds stay finite at the lowest and highest rate accepted.
TEST(PluginFileRates, TheSongIsFiniteAtTheEdgesOfTheRange) {
    for (int32_t rate : {44100, 96468}) {
        HostedPlugin plugin(rate);
        ASSERT_TRUE(plugin.instance());
        const Schedule schedule = songSchedule(kEmbeddedSong, kEmbeddedSongSize, rate);
        std::vector<float> out;
        // Twelve seconds, counted in frames: 44100 * 12 = 529200 at the low edge and 96468 * 12 =
        // 1157616 at the high one.
        plugin.play(schedule.messages, 0, uint64_t(rate) * 12, 512, out);
        size_t bad = 0;
        // Adds 1 for each NaN or infinity. Counting gives one failure per rate with the number of
        // bad samples, where a check per sample could print hundreds of thousands.
        for (float v : out) bad += !std::isfinite(v);
        EXPECT_EQ(bad, 0u) << rate << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile images and song files

std::vector<uint8_t> imageWith(void (*edit)(SongImageWriter&)) {
    // Builds a song image with two programs and one speech text. The edit runs last, just before
    // the image is built, so it can override any of these. A null edit gives the unchanged image.
    // The parameter is a plain function pointer, so a lambda passed here can't capture anything.
    SongImageWriter w = simpleSong();
    // Two programs let a case damage the second one and check that the message names program 1,
    // not just the first program.
    w.patchBank = SongImageWriter::buildPatchBank({sinePatch(), sinePatch()});
    w.speechTexts = {"!hehlow_"};
    if (edit) edit(w);
    return buildImage(w);
}

// One image and the outcome expected from loading it. The name also becomes the test's name and
// part of a file name, so it must be unique and made of characters that gtest accepts in test
// names. The message is a part of the error text, not the whole of it.
struct ImageCase {
    const char* name;
    std::vector<uint8_t> image;
    const char* message;  // empty: loads
};

// Found by gtest through argument-dependent lookup. Without it, a failure would print the
// parameter as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the image by value, so the caller's copy stays as it was and can be used for further
// cases.
std::vector<uint8_t> withTrailing(std::vector<uint8_t> image, size_t bytes) {
    image.resize(image.size() + bytes, 0xAB);
    return image;
}

// Every damaged image differs from the good one in a single respect, so a refusal can only come
// from that change. For example, the bad patch stands second in its bank, at index 1, and the
// message must say program 1.
std::vector<ImageCase> imageCases() {
    const std::vector<uint8_t> good = imageWith(nullptr);
    return {
        {"Clean", good, ""},
        {"HighCutAbove127",
         imageWith([](SongImageWriter& w) { w.globals[songc::findGlobalParam("highCut")] = 187; }),
         "global highCut = 187 is outside 0..127"},
        {"PatchParameterAbove127", imageWith([](SongImageWriter& w) {
             PatchRecord hot = sinePatch();
             hot.voice[kParamFilter1 + kFilterCutoff] = 255;
             w.patchBank = SongImageWriter::buildPatchBank({sinePatch(), hot});
         }),
         "program 1 parameter filter1.cutoff = 255 is outside 0..127"},
        {"OneByteAfterTheEnd", withTrailing(good, 1), "1 bytes follow the end of the song image"},
        {"JunkAfterTheEnd", withTrailing(good, 100000),
         "100000 bytes follow the end of the song image"},
    };
}

class PluginImage : public ::testing::TestWithParam<ImageCase> {};

// Loads each image twice, from memory and from a file, and expects the same verdict and reason
// both times. An empty message means that the load must succeed.
TEST_P(PluginImage, LoadsOnlyWhatTheEngineCanPlay) {
    const ImageCase& c = GetParam();
    const std::string message = c.message;
    PluginSong song;
    std::string error;
    EXPECT_EQ(song.loadImage(c.image.data(), c.image.size(), error), message.empty()) << error;
    if (!message.empty()) {
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }

    // The same image as a file, as the song file parameter and a state's path load it.
    const std::string path = tempPath(std::string("image-") + c.name + ".img");
    writeBytes(path, c.image);
    // A fresh object, so the result from the file can't lean on what the load from memory left
    // behind.
    PluginSong fromFile;
    std::vector<std::string> warnings;
    // The error still holds the text of the load from memory. Left in place, it could satisfy the
    // search below even if loadFile gave no reason.
    error.clear();
    EXPECT_EQ(fromFile.loadFile(path, error, warnings), message.empty()) << error;
    if (!message.empty()) {
        EXPECT_NE(error.find(message), std::string::npos) << error;
        // With a start position of 0, rfind can match only at the very beginning, so this checks
        // that the error starts with the path.
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Images, PluginImage, ::testing::ValuesIn(imageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluginSongFile, KeepsTheReadersWarnings) {
    const std::string path = tempPath("words.toml");
    std::ofstream(path)
        << "midi = \"x.mid\"\nspeech = [{ words = \"hello\" }]\n[[patch]]\nprogram = 0\n";
    PluginSong song;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(song.loadFile(path, error, warnings)) << error;
    // An assertion, not an expectation, because the next line reads the first element and must not
    // run on an empty list.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("words need the phonemizer"), std::string::npos) << warnings[0];
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------------
// Inputs that are not regular files

struct SpecialCase {
    // A way to make one kind of input, where it is loaded from, and the part of the error
    // expected. The make function gets an empty folder and returns the path to load, which may lie
    // elsewhere, as the device's does.
    const char* name;
    std::string (*make)(const std::string& dir);  // the path to load
    PluginSong::Place place;
    const char* message;  // empty: loads
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

// The smallest song the link cases need. It loads when reached through a chosen link, so the
// refusal of the same link in the state folder comes from the link and not from the contents.
std::string songFileIn(const std::string& dir) {
    const std::string path = dir + "/real.toml";
    std::ofstream(path) << "midi = \"x.mid\"\n[[patch]]\nprogram = 0\n";
    return path;
}

const SpecialCase kSpecialCases[] = {
    {"Fifo",
     [](const std::string& dir) {
         const std::string p = dir + "/fifo";
         // An expectation, because gtest's fatal assertions work only in functions that return
         // void. Nothing opens the FIFO for writing, so a plain blocking open for reading would
         // wait forever.
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
     },
     PluginSong::Place::kChosen, "not a regular file but a FIFO"},
    {"Folder", [](const std::string& dir) { return dir; }, PluginSong::Place::kChosen,
     "Is a directory"},
    {"Device", [](const std::string&) { return std::string("/dev/zero"); },
     PluginSong::Place::kChosen, "not a regular file but a device"},
    {"Missing", [](const std::string& dir) { return dir + "/none.toml"; },
     PluginSong::Place::kChosen, "cannot open: No such file or directory"},
    {"ChosenLinkIsFollowed",
     [](const std::string& dir) {
         fs::create_symlink(songFileIn(dir), dir + "/link.toml");
         return dir + "/link.toml";
     },
     PluginSong::Place::kChosen, ""},
    {"LinkInTheStateFolder",
     [](const std::string& dir) {
         // The same link and target as in the case before. Only the place differs, and it alone
         // turns the load into a refusal.
         fs::create_symlink(songFileIn(dir), dir + "/link.toml");
         return dir + "/link.toml";
     },
     PluginSong::Place::kStateFolder, "a symbolic link, which is not followed here"},
};

class PluginInput : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(PluginInput, OnlyRegularFilesAreRead) {
    const SpecialCase& c = GetParam();
    const std::string dir = freshDir(std::string("input-") + c.name);
    const std::string path = c.make(dir);
    const std::string message = c.message;
    PluginSong song;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_EQ(song.loadFile(path, error, warnings, c.place), message.empty()) << error;
    if (!message.empty()) {
        EXPECT_NE(error.find(message), std::string::npos) << error;
        // The error must start with the path, a colon and a space, so the missing file gives the
        // path of none.toml followed by ": " and the reason.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    }
    // Removes the folder and not the loaded path, which for the device case is /dev/zero. Links
    // inside are removed themselves, not followed.
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginInput, ::testing::ValuesIn(kSpecialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The state folder's song file

struct StateFileCase {
    const char* name;
    // Gets an existing, empty folder and may leave the name free. The table is shared by the
    // direct writer test and the test of a host's save.
    void (*prepare)(const std::string& dir);  // what stands at dir/song.toml before the save
};

void PrintTo(const StateFileCase& c, std::ostream* os) {
    *os << c.name;
}

const StateFileCase kStateFileCases[] = {
    {"Nothing", [](const std::string&) {}},
    {"OldFile", [](const std::string& dir) { std::ofstream(dir + "/song.toml") << "old"; }},
    {"LinkOutside",
     [](const std::string& dir) {
         // The name is built by appending to the folder's path, so the file is a sibling of the
         // folder and not an entry in it. It doesn't disturb the entry count and has to be deleted
         // separately.
         std::ofstream(dir + "-outside.toml") << "outside";
         fs::create_symlink(dir + "-outside.toml", dir + "/song.toml");
     }},
    {"Fifo",
     [](const std::string& dir) { EXPECT_EQ(mkfifo((dir + "/song.toml").c_str(), 0600), 0); }},
};

class PluginStateFile : public ::testing::TestWithParam<StateFileCase> {};

TEST_P(PluginStateFile, IsWrittenAsANewFile) {
    const StateFileCase& c = GetParam();
    const std::string dir = freshDir(std::string("state-file-") + c.name);
    // Written in every case, so the check for an untouched outside file below holds whatever the
    // case prepares. The link case writes the same text again.
    std::ofstream(dir + "-outside.toml") << "outside";
    c.prepare(dir);
    std::string error;
    ASSERT_TRUE(plugin::writeStateFile(dir + "/song.toml", "new\n", error)) << error;
    // symlink_status looks at the name itself. A plain status would follow a link left in place
    // and report its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/song.toml")));
    EXPECT_EQ(readFile(dir + "/song.toml"), "new\n");
    EXPECT_EQ(readFile(dir + "-outside.toml"), "outside");
    // song.toml must be the only entry. A leftover temporary file would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "a temporary file is left";
    fs::remove_all(dir);
    fs::remove(dir + "-outside.toml");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginStateFile, ::testing::ValuesIn(kStateFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluginStateFileErrors, AFolderThatTakesNoFileLeavesNothing) {
    const std::string dir = freshDir("state-file-locked");
    fs::create_directories(dir + "/song.toml");  // a folder at the name: rename fails
    std::string error;
    EXPECT_FALSE(plugin::writeStateFile(dir + "/song.toml", "new\n", error));
    EXPECT_NE(error.find(dir + "/song.toml: cannot write: "), std::string::npos) << error;
    // The one entry is the folder called song.toml that was made above, so a count of 1 means that
    // the failed write has cleaned up its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// A host's save into a folder where song.toml is a FIFO (it hung) or a link out of the folder
// (its target was replaced): the save ends, song.toml is the plugin's new file, and the file
// outside is untouched.
TEST(PluginFileSave, WritesItsSongFileAsANewFileInTheStateFolder) {
    PluginHost& host = PluginHost::get();
    HostedPlugin plugin(44100);
    ASSERT_TRUE(plugin.instance());
    // One plugin instance makes all the saves in turn, so only what stands at song.toml changes
    // from case to case.
    for (const StateFileCase& c : kStateFileCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDir(std::string("save-") + c.name);
        std::ofstream(dir + "-outside.toml") << "outside";
        c.prepare(dir);
        // The plugin's save runs inside this call, with dir as the save folder. The scratch, copy
        // and link folders are null, and no port values are asked for. Only the file written to
        // dir matters here, so the state is freed at once.
        LilvState* state = lilv_state_new_from_instance(
            host.plugin(), plugin.instance(), host.mapFeature(), nullptr, nullptr, nullptr,
            dir.c_str(), nullptr, nullptr, 0, host.features());
        ASSERT_TRUE(state);
        lilv_state_free(state);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/song.toml")));
        // A patch table in the text shows that a song was written, which neither an empty file nor
        // the old contents would pass.
        EXPECT_NE(readFile(dir + "/song.toml").find("[[patch]]"), std::string::npos);
        EXPECT_EQ(readFile(dir + "-outside.toml"), "outside");
        fs::remove_all(dir);
        fs::remove(dir + "-outside.toml");
    }
}

// ---------------------------------------------------------------------------------------------
// State restore through the plugin

struct OneValueState {
    // Plays the host's part in a restore with a single stored property. The struct itself is the
    // handle that retrieve gets back, and the returned pointer leads into its value, so it must
    // outlive the restore call.
    LV2_URID key;
    LV2_URID type;
    std::vector<uint8_t> value;
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        const auto* s = static_cast<const OneValueState*>(handle);
        // Null tells the plugin that the state has no such property, which is the answer for every
        // key but the one held.
        if (key != s->key) return nullptr;
        *size = s->value.size();
        *type = s->type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return s->value.data();
    }
};

// Calls the plugin's restore directly, without building a host state, so a test can choose the
// type and bytes freely. The const_cast is needed because an LV2 state handle is a plain void
// pointer. retrieve casts it back to const and only reads.
LV2_State_Status restoreOne(HostedPlugin& plugin, const OneValueState& given) {
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(plugin.instance(), LV2_STATE__interface));
    if (!iface) return LV2_STATE_ERR_UNKNOWN;
    return iface->restore(lilv_instance_get_handle(plugin.instance()), OneValueState::retrieve,
                          const_cast<OneValueState*>(&given), 0, PluginHost::get().features());
}

TEST(PluginFileRestore, RefusesAWrongTypedSongAndAHostileImage) {
    PluginHost& host = PluginHost::get();
    HostedPlugin plugin(44100);
    ASSERT_TRUE(plugin.instance());
    const LV2_URID song = host.map(std::string(plugin::kPluginUri) + "#song");
    const std::vector<uint8_t> image = imageWith(nullptr);
    // The image is a good one, so the wrong type alone must cause the refusal. The last check
    // restores the same bytes as a chunk and succeeds.
    EXPECT_EQ(restoreOne(plugin, {song, host.map(LV2_ATOM__String), image}),
              LV2_STATE_ERR_BAD_TYPE);
    const std::vector<uint8_t> hostile =
        imageWith([](SongImageWriter& w) { w.globals[songc::findGlobalParam("highCut")] = 187; });
    // Restore returns only a status code, so the reason for the refusal has to be read from what
    // is printed to stderr during the call.
    testing::internal::CaptureStderr();
    EXPECT_NE(restoreOne(plugin, {song, host.map(LV2_ATOM__Chunk), hostile}), LV2_STATE_SUCCESS);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("global highCut = 187 is outside 0..127"), std::string::npos) << log;
    // Runs on the instance that has just refused two states, which shows that a refusal doesn't
    // stop it from taking a good song afterwards.
    EXPECT_EQ(restoreOne(plugin, {song, host.map(LV2_ATOM__Chunk), image}), LV2_STATE_SUCCESS);
}

}  // namespace
}  // namespace vantorelle::test
