// The LV2 plugin in a lilv host: the song player's events through the plugin give the
// renderer's bits at any block size; state saves, restores and exports the song's sounds;
// parameters change the sound from the next control tick and read back; instances at different
// rates do not disturb each other.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>
#include <sys/stat.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"
#include "plugin/EmbeddedSounds.h"
#include "plugin/PluginParams.h"
#include "plugin/PluginSong.h"
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Schedule.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tools/songc/Palette.h"
#include "tools/songc/SongCompiler.h"

namespace vantorelle::test {
namespace {

// The reference file is compared at this rate, so the schedule and the instances checked against
// it must use the same one.
constexpr int32_t kRate = 44100;

// The embedded song rendered by `vantorelle-render --format f32` (the test fixture
// plugin_reference writes it before this suite runs).
const std::vector<float>& reference() {
    // Read once per process. If the file cannot be read the vector is empty, and the length checks
    // in the tests fail.
    static const std::vector<float> samples =
        readFloatWave(buildDir() + "/tests/plugin/reference-f32.wav");
    return samples;
}

const Schedule& embeddedSchedule() {
    // Parsed and stepped through once, then shared read-only; tests that need other frame numbers
    // shift a copy.
    static const Schedule schedule = songSchedule(kEmbeddedSong, kEmbeddedSongSize, kRate);
    return schedule;
}

// The first frame at which two interleaved outputs differ in their bits, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t frames) {
    // Both vectors must hold at least 2 * frames samples. Comparing bytes tells 0.0 from -0.0 and
    // accepts equal NaNs. Sample 7 is the right channel of frame 3.
    for (size_t i = 0; i < 2 * frames; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return int64_t(i / 2);
    return -1;
}

// Checks the lengths before firstDifference indexes into the vectors. A failed ASSERT leaves this
// function only; the calling test carries on.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& want, size_t frames) {
    ASSERT_GE(got.size(), 2 * frames);
    ASSERT_GE(want.size(), 2 * frames);
    EXPECT_EQ(firstDifference(got, want, frames), -1) << "first differing frame";
}

// Whatever an earlier, interrupted run left in the directory is deleted first, so a test never
// reads an old file.
std::string scratchDir(const std::string& name) {
    const std::string dir = tempPath(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A parameter's value as the plugin answers patch:Get (in a run of no frames).
int readBack(HostedPlugin& plugin, const std::string& key) {
    std::vector<float> ignored;
    plugin.getParam(0, key);
    // Even a run of no frames delivers the queued events and collects the answers, so the
    // instance's clock stands still.
    plugin.run(0, ignored);
    int value = -1;
    // If the parameter was announced more than once, the last value counts.
    for (const Announcement& a : plugin.announcements())
        if (a.property == key) value = a.value;
    if (value < 0) ADD_FAILURE() << "no answer for " << key;
    return value;
}

// ---------------------------------------------------------------------------------------------
// The song through the plugin

class PluginBlockSize : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PluginBlockSize, PlaysTheSongLikeTheRenderer) {
    const uint32_t block = GetParam();
    const Schedule& schedule = embeddedSchedule();
    // Shows first that the schedule and the renderer agree on the song's length, at two samples a
    // frame; otherwise a later mismatch would say little about the plugin.
    ASSERT_EQ(reference().size(), 2 * schedule.frames) << "the renderer's length";
    // One frame per run is slow; a stretch with the song's start, its first notes and ticks.
    const uint64_t frames = block == 1 ? 3 * kRate : schedule.frames;
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    std::vector<float> out;
    out.reserve(2 * frames);
    plugin.play(schedule.messages, 0, frames, block, out);
    expectSameBits(out, reference(), frames);
}

// 37 does not divide the 128-frame control tick, so ticks fall inside runs; 128 matches it, and
// 4096 is the largest block the test host has buffers for.
INSTANTIATE_TEST_SUITE_P(Blocks, PluginBlockSize, ::testing::Values(1u, 37u, 128u, 4096u));

// Hosts often run their audio threads with flush-to-zero and denormals-are-zero; the plugin
// sounds the same under them.
TEST(PluginHostMode, FlushToZeroInTheHostChangesNothing) {
    // The destructor puts the thread's mode back on any way out of the test, so later tests are
    // not affected.
    struct HostMode {
        unsigned saved = _mm_getcsr();
        ~HostMode() { _mm_setcsr(saved); }
    } host;
    const unsigned saved = host.saved;
    _mm_setcsr(saved | 0x8040u);  // FTZ and DAZ
    const Schedule& schedule = embeddedSchedule();
    const uint64_t frames = 8 * kRate;
    std::vector<float> out;
    {
        // The inner scope makes the plugin's construction and destruction run in the host's mode
        // as well.
        HostedPlugin plugin(kRate);
        // A plain if instead of an ASSERT, so that the mode is still checked and restored below; a
        // missing instance then shows as output that is too short.
        if (plugin.instance()) {
            // Global set-up arithmetic, in the host's mode: away and back to the song's value.
            const int value = readBack(plugin, "globals.reverbTime");
            plugin.setParam(0, "globals.reverbTime", 127);
            // Both changes are at frame 0 and apply in the order queued, so the song starts with
            // its own value again.
            plugin.setParam(0, "globals.reverbTime", value);
            plugin.play(schedule.messages, 0, frames, 256, out);
        }
    }
    // Read before the mode is restored, or the check would see the test's own setting.
    const unsigned mode = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(mode & 0x8040u, 0x8040u) << "the plugin changed the host's mode";
    expectSameBits(out, reference(), frames);
}

// ---------------------------------------------------------------------------------------------
// State

struct StateFixture : ::testing::Test {
    PluginHost& host = PluginHost::get();

    LilvState* save(HostedPlugin& plugin, const std::string& dir) {
        return lilv_state_new_from_instance(host.plugin(), plugin.instance(), host.mapFeature(),
                                            nullptr, nullptr, nullptr, dir.c_str(), nullptr,
                                            nullptr, 0, host.features());
    }
    void restore(LilvState* state, HostedPlugin& plugin) {
        lilv_state_restore(state, plugin.instance(), nullptr, nullptr, 0, host.features());
    }
    // The state read back from the Turtle text a session file holds; frees the state given.
    LilvState* throughText(LilvState* state) {
        char* text = lilv_state_to_string(host.world(), host.mapFeature(), host.unmapFeature(),
                                          state, "urn:vantorelle:test-state", nullptr);
        lilv_state_free(state);
        LilvState* parsed =
            text ? lilv_state_new_from_string(host.world(), host.mapFeature(), text) : nullptr;
        lilv_free(text);
        return parsed;
    }
};

TEST_F(StateFixture, SavedSessionRestoresTheSoundsAndExportsTheSongFile) {
    const std::string dir = scratchDir("state");
    HostedPlugin edited(kRate);
    ASSERT_TRUE(edited.instance());
    std::vector<float> ignored;
    edited.setParam(0, "program3.filter1.cutoff", 11);
    edited.setParam(0, "globals.reverbGain", 5);
    edited.run(64, ignored);

    // Saved as a host saves a session: a state file with the song image as a portable chunk.
    LilvState* state = save(edited, dir);
    ASSERT_TRUE(state);
    ASSERT_EQ(lilv_state_save(host.world(), host.mapFeature(), host.unmapFeature(), state, nullptr,
                              dir.c_str(), "state.ttl"),
              0);
    lilv_state_free(state);
    const std::string ttl = readFile(dir + "/state.ttl");
    EXPECT_NE(ttl.find("vantorelle#song>"), std::string::npos) << ttl.substr(0, 2000);

    LilvState* loaded = lilv_state_new_from_file(host.world(), host.mapFeature(), nullptr,
                                                 (dir + "/state.ttl").c_str());
    ASSERT_TRUE(loaded);
    HostedPlugin restored(kRate);
    ASSERT_TRUE(restored.instance());
    restore(loaded, restored);
    lilv_state_free(loaded);
    EXPECT_EQ(readBack(restored, "program3.filter1.cutoff"), 11);
    EXPECT_EQ(readBack(restored, "globals.reverbGain"), 5);

    // The export next to it is the song compiler's song file with the edits in it.
    songc::SongSource exported;
    songc::Diagnostics diagnostics;
    ASSERT_TRUE(
        songc::readSongFile(readFile(dir + "/song.toml"), "song.toml", exported, diagnostics))
        << (diagnostics.lines.empty() ? "" : diagnostics.lines[0]);
    ASSERT_GT(exported.patches.size(), 3u);
    EXPECT_EQ(exported.patches[3].voice[songc::findPatchParam("filter1.cutoff")], 11);
    // Under the song file's names, which the song image does not carry.
    EXPECT_EQ(exported.patchNames[3], plugin::kEmbeddedSoundNames[3]);
    EXPECT_EQ(exported.globals[songc::findGlobalParam("reverbGain")], 5);
    std::filesystem::remove_all(dir);
}

TEST_F(StateFixture, UneditedExportIsTheCompilersDump) {
    const std::string dir = scratchDir("dump");
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    LilvState* state = save(plugin, dir);
    ASSERT_TRUE(state);
    lilv_state_free(state);
    songc::SongSource song;
    std::vector<uint8_t> midi;
    std::string error;
    ASSERT_TRUE(songc::dumpImage(kEmbeddedSong, kEmbeddedSongSize, song, midi, error)) << error;
    song.endTime.reset();  // the score's, not the sounds'
    // The sounds keep the names the embedded song's song file gives them.
    song.patchNames.assign(plugin::kEmbeddedSoundNames,
                           plugin::kEmbeddedSoundNames + plugin::kEmbeddedSoundNameCount);
    EXPECT_EQ(readFile(dir + "/song.toml"), songc::writeSongFile(song));
    std::filesystem::remove_all(dir);
}

TEST_F(StateFixture, SaveThenRestoreRendersLikeTheRenderer) {
    HostedPlugin original(kRate);
    ASSERT_TRUE(original.instance());
    // Through the Turtle text a session file holds, without a state directory.
    LilvState* state = lilv_state_new_from_instance(host.plugin(), original.instance(),
                                                    host.mapFeature(), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, 0, host.features());
    ASSERT_TRUE(state);
    LilvState* parsed = throughText(state);
    ASSERT_TRUE(parsed);

    // The restoring instance has played something else first.
    HostedPlugin restored(kRate);
    ASSERT_TRUE(restored.instance());
    std::vector<float> out;
    restored.setParam(0, "globals.compOutGain", 0);
    restored.midi(3, {0x90, 60, 100});
    restored.run(1000, out);
    restore(parsed, restored);
    lilv_state_free(parsed);

    out.clear();
    const Schedule& schedule = embeddedSchedule();
    const uint64_t frames = 20 * kRate;
    HostedPlugin& p = restored;
    std::vector<float> rendered;
    // Frames count from the restore.
    std::vector<TimedMessage> shifted = schedule.messages;
    for (TimedMessage& m : shifted) m.frame += p.framesPlayed();
    p.play(shifted, 0, p.framesPlayed() + frames, 128, rendered);
    expectSameBits(rendered, reference(), frames);
}

// A state that holds only what the test gives it.
struct GivenState {
    LV2_URID key;
    LV2_URID type;
    std::vector<uint8_t> value;

    // The host's side of a restore: the plugin asks for keys one by one. Null for any key but the
    // given one means the state does not hold it.
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        const auto* s = static_cast<const GivenState*>(handle);
        if (key != s->key) return nullptr;
        *size = s->value.size();
        *type = s->type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into the struct without a copy, so the GivenState must stay alive until the
        // restore returns.
        return s->value.data();
    }
};

// Calls the plugin's state interface directly instead of through lilv, so that a test can hand
// over arbitrary bytes and see whether the plugin accepted them.
bool restoreGiven(HostedPlugin& plugin, const GivenState& given) {
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(plugin.instance(), LV2_STATE__interface));
    if (!iface) return false;
    // The handle type is a non-const pointer, hence the cast; retrieve only reads through it.
    return iface->restore(lilv_instance_get_handle(plugin.instance()), GivenState::retrieve,
                          const_cast<GivenState*>(&given), 0,
                          PluginHost::get().features()) == LV2_STATE_SUCCESS;
}

// A short song of its own: two patches, a chord, a program change, a speech text.
std::vector<uint8_t> smallSong() {
    // A quarter is 96 ticks and lasts 0.4 s, so the last event, at tick 480, comes after five
    // quarters or 2 s.
    SongImageWriter w = simpleSong(96, 400000);
    PatchRecord second = sinePatch();
    second.voice[kParamFilter1 + kFilterMode] = 1;  // lowpass
    second.voice[kParamFilter1 + kFilterCutoff] = 70;
    second.routes.push_back(ModRoute{8, 90, kParamFilter1 + kFilterCutoff});
    w.patchBank = SongImageWriter::buildPatchBank({sinePatch(), second});
    w.speechTexts = {"!hehlow_"};
    // The chord is keys 60, 64 and 68, held from tick 0 to 192, which is 0.8 s.
    for (int k = 0; k < 3; ++k) w.note(0, 0, uint8_t(60 + 4 * k), 100);
    for (int k = 0; k < 3; ++k) w.note(0, 192, uint8_t(60 + 4 * k), 0);
    // Set at tick 0, ahead of this channel's first note at 96, so that note already sounds with
    // the second patch.
    w.program(1, 0, 1);
    w.note(1, 96, 48, 90);
    w.note(1, 480, 48, 0);
    // Channel index 15 is the one that speaks, so the song exercises the speech voice beside the
    // ordinary ones.
    w.note(15, 0, 55, 80);
    w.note(15, 384, 55, 0);
    // Has to follow the last note, since the end is taken from the events entered so far.
    w.setEndToLastEvent();
    return buildImage(w);
}

// The small song as an image file, rendered by vantorelle-render, and its schedule.
struct SmallSong {
    std::vector<uint8_t> image;
    std::string imagePath;
    std::vector<float> rendered;
    Schedule schedule;
};

// Rendering runs a separate program, so the result is built on first use and shared by the tests
// in this process.
const SmallSong& smallSongFiles() {
    static const SmallSong song = [] {
        SmallSong s;
        s.image = smallSong();
        s.imagePath = tempPath("small.img");
        const std::string wavePath = tempPath("small.wav");
        std::FILE* f = std::fopen(s.imagePath.c_str(), "wb");
        // EXPECT and not ASSERT in here, because ASSERT returns without a value and this lambda
        // returns a SmallSong.
        EXPECT_TRUE(f);
        if (f) {
            std::fwrite(s.image.data(), 1, s.image.size(), f);
            std::fclose(f);
        }
        // The quotes keep paths with spaces in one piece for the shell.
        const std::string command = buildDir() + "/vantorelle-render '" + s.imagePath +
                                    "' --format f32 --quiet -o '" + wavePath + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        s.rendered = readFloatWave(wavePath);
        std::remove(wavePath.c_str());
        s.schedule = songSchedule(s.image.data(), s.image.size(), kRate);
        // The renderer's output and the schedule must agree in length, or comparing frame by frame
        // would mean nothing.
        EXPECT_EQ(s.rendered.size(), 2 * s.schedule.frames);
        // The image stays until the process ends, because tests load it by its path. atexit takes
        // a plain function, so the lambda captures nothing and forms the path again.
        std::atexit([] { std::remove(tempPath("small.img").c_str()); });
        return s;
    }();
    return song;
}

TEST(PluginRestore, FromASongImageOrItsPathRendersLikeTheRenderer) {
    const SmallSong& song = smallSongFiles();
    PluginHost& host = PluginHost::get();
    const std::string uri = std::string(plugin::kPluginUri);
    const GivenState asImage{host.map(uri + "#song"), host.map(LV2_ATOM__Chunk), song.image};
    std::vector<uint8_t> path(song.imagePath.begin(), song.imagePath.end());
    // An atom path includes its terminating zero, which the string's iterators leave out.
    path.push_back(0);
    const GivenState asPath{host.map(uri + "#songFile"), host.map(LV2_ATOM__Path), path};
    // Each form gets a new instance, so the second cannot pass on sounds the first one loaded.
    for (const GivenState* given : {&asImage, &asPath}) {
        HostedPlugin plugin(kRate);
        ASSERT_TRUE(plugin.instance());
        ASSERT_TRUE(restoreGiven(plugin, *given));
        std::vector<float> out;
        plugin.play(song.schedule.messages, 0, song.schedule.frames, 256, out);
        expectSameBits(out, song.rendered, song.schedule.frames);
    }
}

TEST(PluginSongFile, ParameterLoadsASongWhilePlaying) {
    const SmallSong& song = smallSongFiles();
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    std::vector<float> out;
    plugin.play(embeddedSchedule().messages, 0, kRate + 5, 512, out);
    // A path that cannot be read changes nothing; the worker reports it.
    plugin.setSongFile(3, tempPath("no-such-song.toml"));
    plugin.run(64, out);
    ASSERT_EQ(plugin.workResults().size(), 1u);
    EXPECT_EQ(plugin.workResults()[0], LV2_WORKER_ERR_UNKNOWN);

    // The loaded song's sounds take over from the next block, with a fresh engine.
    plugin.setSongFile(10, song.imagePath);
    plugin.run(64, out);
    // The host is told where the sounds now come from.
    plugin.getParam(0, plugin::kSongFileKey);
    plugin.run(0, out);
    std::string announced;
    for (const Announcement& a : plugin.announcements())
        if (a.property == plugin::kSongFileKey) announced = a.path;
    EXPECT_EQ(announced, song.imagePath);
    out.clear();
    std::vector<TimedMessage> shifted = song.schedule.messages;
    for (TimedMessage& m : shifted) m.frame += plugin.framesPlayed();
    plugin.play(shifted, 0, plugin.framesPlayed() + song.schedule.frames, 100, out);
    expectSameBits(out, song.rendered, song.schedule.frames);
}

TEST(PluginRestore, FromASongFilePathTakesItsSounds) {
    // The embedded song's sounds as a song file: the plugin then plays the song as rendered.
    songc::SongSource song;
    std::vector<uint8_t> midi;
    std::string error;
    // Takes the embedded image apart into its sounds and its MIDI score; just the sounds go into
    // the file.
    ASSERT_TRUE(songc::dumpImage(kEmbeddedSong, kEmbeddedSongSize, song, midi, error)) << error;
    const std::string songPath = tempPath("song.toml");
    {
        const std::string text = songc::writeSongFile(song);
        std::FILE* f = std::fopen(songPath.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    PluginHost& host = PluginHost::get();
    std::vector<uint8_t> path(songPath.begin(), songPath.end());
    path.push_back(0);
    const GivenState given{host.map(std::string(plugin::kPluginUri) + "#songFile"),
                           host.map(LV2_ATOM__Path), path};
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    // A different bank first, so that the file is what sets the sounds.
    ASSERT_TRUE(restoreGiven(plugin, GivenState{host.map(std::string(plugin::kPluginUri) + "#song"),
                                                host.map(LV2_ATOM__Chunk), smallSong()}));
    // Replaces the small song's bank, so matching the reference shows that the path was really
    // read.
    ASSERT_TRUE(restoreGiven(plugin, given));
    std::vector<float> out;
    const uint64_t frames = 10 * kRate;
    // The file supplies the sounds and the schedule the notes, so the output must equal the
    // renderer's for the full image.
    plugin.play(embeddedSchedule().messages, 0, frames, 512, out);
    expectSameBits(out, reference(), frames);
    std::remove(songPath.c_str());
}

TEST(PluginRestore, RefusesABrokenStateAndKeepsItsSounds) {
    PluginHost& host = PluginHost::get();
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    // The first 40 bytes of a valid image: it begins correctly and then breaks off.
    std::vector<uint8_t> broken(kEmbeddedSong, kEmbeddedSong + 40);
    EXPECT_FALSE(
        restoreGiven(plugin, GivenState{host.map(std::string(plugin::kPluginUri) + "#song"),
                                        host.map(LV2_ATOM__Chunk), broken}));
    const std::string missing = tempPath("no-such-song.toml");
    std::vector<uint8_t> path(missing.begin(), missing.end());
    path.push_back(0);
    EXPECT_FALSE(
        restoreGiven(plugin, GivenState{host.map(std::string(plugin::kPluginUri) + "#songFile"),
                                        host.map(LV2_ATOM__Path), path}));
    std::vector<float> out;
    const uint64_t frames = 4 * kRate;
    // The embedded song still plays as rendered, so neither refused restore changed part of the
    // bank or the engine.
    plugin.play(embeddedSchedule().messages, 0, frames, 128, out);
    expectSameBits(out, reference(), frames);
}

// ---------------------------------------------------------------------------------------------
// Parameters

struct ParamCase {
    const char* key;
    bool patch;  // a patch parameter of the program sounding at the change
};

// GoogleTest finds this overload by the argument's type and prints the key in its messages instead
// of the struct's raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.key;
}

class PluginParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(PluginParam, ChangesTheSoundFromTheNextControlTickAndReadsBack) {
    const ParamCase c = GetParam();
    const Schedule& schedule = embeddedSchedule();
    const uint32_t tick = 128;
    const uint64_t change = 30 * kRate + 77;  // inside a tick
    const uint64_t nextTick = (change + tick - 1) / tick * tick;

    // The program of the channel with the most voices at that point.
    int program = 0;
    if (c.patch) {
        auto player = std::make_unique<SongPlayer>();
        player->timeUnitsPerSecond = 1000;
        ASSERT_TRUE(player->open(kEmbeddedSong, kEmbeddedSongSize, kRate, nullptr));
        player->play(0);
        std::vector<float> skip(2 * change);
        player->render(skip.data(), uint32_t(change), 0);
        int32_t counts[kChannelCount + 1];
        int32_t programs[kChannelCount];
        player->engine.voiceCounts(counts);
        player->engine.channelPrograms(programs);
        int busiest = 0;
        for (int ch = 1; ch < kChannelCount; ++ch)
            if (counts[ch] > counts[busiest]) busiest = ch;
        ASSERT_GT(counts[busiest], 0);
        program = programs[busiest];
    }

    HostedPlugin plain(kRate), changed(kRate);
    ASSERT_TRUE(plain.instance() && changed.instance());
    std::vector<float> a, b;
    plain.play(schedule.messages, 0, change, 4096, a);
    size_t next = changed.play(schedule.messages, 0, change - 50, 4096, b);

    // Read the current value of that program's parameter, then change it in the middle of a
    // block.
    const std::string key = c.patch ? "program" + std::to_string(program) + "." + c.key : c.key;
    std::vector<float> ignored;
    changed.getParam(0, key);
    // Messages due in this block still go in, in frame order around the change.
    std::vector<TimedMessage> due;
    while (next < schedule.messages.size() && schedule.messages[next].frame < change) {
        changed.midi(uint32_t(schedule.messages[next].frame - (change - 50)),
                     schedule.messages[next].bytes);
        ++next;
    }
    changed.run(50, b);
    int before = -1;
    for (const Announcement& an : changed.announcements())
        if (an.property == key) before = an.value;
    ASSERT_GE(before, 0) << "patch:Get of " << key;
    const int value = before < 64 ? 127 : 0;
    changed.setParam(0, key, value);

    const uint64_t end = nextTick + 4 * tick;
    plain.play(schedule.messages, 0, end, 4096, a);
    changed.play(schedule.messages, next, end, 4096, b);
    // The block the change fell into sounds as before; the next tick takes the value.
    const int64_t first = firstDifference(a, b, end);
    EXPECT_EQ(first >= 0 ? uint64_t(first) / tick * tick : 0, nextTick)
        << key << " " << before << " -> " << value << ": first differing frame " << first;

    changed.getParam(0, key);
    changed.run(1, ignored);
    bool answered = false;
    for (const Announcement& an : changed.announcements())
        if (an.property == key) {
            EXPECT_EQ(an.value, value);
            answered = true;
        }
    EXPECT_TRUE(answered) << "patch:Get of " << key;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginParam,
                         ::testing::Values(ParamCase{"env1.gain", true},
                                           ParamCase{"channel.volume", true},
                                           ParamCase{"globals.compOutGain", false}),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so "env1.gain" becomes "env1_gain".
                             std::string name = info.param.key;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

TEST(PluginParams, GetWithoutPropertyAnnouncesEveryParameter) {
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    std::vector<float> out;
    plugin.run(8, out);  // a new instance announces itself
    // Every parameter, and the names and routes to one who asked for them by name, over as
    // many cycles as the notify port needs.
    plugin.getParam(0, "");
    plugin.getParam(0, "soundNames");
    plugin.getParam(0, "routes");
    std::map<std::string, Announcement> seen;
    for (int cycle = 0; cycle < 20; ++cycle) {
        plugin.run(8, out);
        for (const Announcement& a : plugin.announcements()) {
            // The texts asked for by name come once for that and once with everything.
            if (a.property != "soundNames" && a.property != "routes") {
                EXPECT_EQ(seen.count(a.property), 0u) << a.property << " twice";
            }
            seen[a.property] = a;
        }
    }
    EXPECT_EQ(seen.size(), size_t(plugin::kPluginParamCount + 2));
    // The routes as the embedded song stores them, a line each.
    plugin::PluginSong song;
    std::string error;
    ASSERT_TRUE(song.loadImage(kEmbeddedSong, kEmbeddedSongSize, error)) << error;
    std::string routes;
    for (uint32_t p = 0; p < uint32_t(plugin::kSoundCount); ++p)
        for (uint32_t r = 0; r < song.routeCount(p); ++r) {
            const uint8_t* route = song.record(p) + kPatchRoutes + kModRouteSize * r;
            routes += std::to_string(p) + " " + std::to_string(route[0]) + " " +
                      std::to_string(route[1]) + " " + std::to_string(route[2]) + "\n";
        }
    EXPECT_GT(routes.size(), 100u);
    EXPECT_EQ(seen["routes"].path, routes);
    std::string names;
    for (size_t p = 0; p < plugin::kEmbeddedSoundNameCount; ++p)
        names += std::string(plugin::kEmbeddedSoundNames[p]) + "\n";
    EXPECT_EQ(seen["soundNames"].path, names);
    // Values out of range are clamped, and the echo says so.
    plugin.setParam(0, "program2.polyphony", 500);
    plugin.setParam(0, "program5.osc1.mode", -3);
    plugin.run(8, out);
    ASSERT_EQ(plugin.announcements().size(), 2u);
    EXPECT_EQ(plugin.announcements()[0].property, "program2.polyphony");
    EXPECT_EQ(plugin.announcements()[0].value, songc::kMaxPolyphony);
    EXPECT_EQ(plugin.announcements()[1].property, "program5.osc1.mode");
    EXPECT_EQ(plugin.announcements()[1].value, 0);
}

TEST(PluginParams, NamesAndRoutesGoOnlyToWhoAskedForThem) {
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    std::vector<float> out;
    auto announced = [&](const std::string& key) {
        bool found = false;
        for (int cycle = 0; cycle < 20; ++cycle) {
            plugin.run(8, out);
            for (const Announcement& a : plugin.announcements()) found |= a.property == key;
        }
        return found;
    };
    // A host that lists the writable parameters only (Ardour) would warn of unknown ones.
    plugin.getParam(0, "");
    EXPECT_FALSE(announced("soundNames"));
    EXPECT_FALSE(announced("routes"));
    plugin.getParam(0, "routes");
    EXPECT_TRUE(announced("routes"));
    // From then on they come with every new set of sounds.
    plugin.getParam(0, "");
    EXPECT_TRUE(announced("soundNames"));
}

TEST(PluginParams, NotifyEventsStayInsideTheBlockInTimeOrder) {
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    std::vector<float> out;
    for (uint32_t frames : {1u, 7u, 64u, 300u}) {
        plugin.setParam(frames - 1, "program1.env1.decay", int(frames));
        plugin.getParam(frames / 2, "");
        plugin.setParam(frames - 1, "globals.delayMix", 70);
        plugin.run(frames, out);
        ASSERT_FALSE(plugin.announcements().empty());
        uint32_t last = 0;
        for (const Announcement& a : plugin.announcements()) {
            EXPECT_LT(a.frame, frames) << a.property;
            EXPECT_GE(a.frame, last) << a.property;
            last = a.frame;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// System Reset and sample rates

TEST(PluginMidi, SystemResetRestartsWithTheCurrentSounds) {
    const Schedule& schedule = embeddedSchedule();
    const uint64_t frames = 6 * kRate;
    HostedPlugin fresh(kRate), reset(kRate);
    ASSERT_TRUE(fresh.instance() && reset.instance());
    std::vector<float> want, got;
    // Both instances get the same edit. The reset has to keep it, or the second would fall back to
    // the song's own reverb gain.
    fresh.setParam(0, "globals.reverbGain", 20);
    fresh.play(schedule.messages, 0, frames, 128, want);

    reset.setParam(0, "globals.reverbGain", 20);
    // 88211 frames end 19 frames into a control tick, so the reset must also start the tick count
    // afresh.
    reset.play(schedule.messages, 0, 2 * kRate + 11, 128, got);
    const uint64_t at = reset.framesPlayed();
    // Queued before the shifted song, so at their shared frame the reset comes ahead of the song's
    // first messages.
    reset.midi(0, {0xFF});
    std::vector<TimedMessage> shifted = schedule.messages;
    for (TimedMessage& m : shifted) m.frame += at;
    got.clear();
    // Compared from the reset on with an instance that never played anything else, so a voice or
    // reverb tail left over would show.
    reset.play(shifted, 0, at + frames, 128, got);
    expectSameBits(got, want, frames);
}

TEST(PluginRates, RefusesRatesTheEngineCannotRun) {
    // Above 96468 Hz a control tick would not fit the engine's 280-frame buses.
    PluginHost& host = PluginHost::get();
    ASSERT_TRUE(host.plugin());
    // Zero, a negative rate, the first whole rate above the limit and one far above it.
    for (double rate : {0.0, -44100.0, 96469.0, 192000.0}) {
        // Instantiated directly, because HostedPlugin would report the expected refusal as a
        // failure.
        LilvInstance* instance = lilv_plugin_instantiate(host.plugin(), rate, host.features());
        EXPECT_EQ(instance, nullptr) << rate << " Hz";
        if (instance) lilv_instance_free(instance);
    }
    // The same features at a permitted rate succeed, so the refusals above are due to the rate.
    LilvInstance* instance = lilv_plugin_instantiate(host.plugin(), 96000.0, host.features());
    EXPECT_NE(instance, nullptr);
    if (instance) lilv_instance_free(instance);
}

// The embedded song's first seconds, and the small song, whose channel 16 speaks from its start
// (the speech voice's rate scales are each engine's own).
class PluginRatesSong : public ::testing::TestWithParam<bool> {};

TEST_P(PluginRatesSong, InstancesAtTwoRatesRenderAsTheyDoAlone) {
    const bool small = GetParam();
    const std::vector<uint8_t> image =
        small ? smallSong()
              : std::vector<uint8_t>(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    const GivenState sounds{PluginHost::get().map(std::string(plugin::kPluginUri) + "#song"),
                            PluginHost::get().map(LV2_ATOM__Chunk), image};
    const uint64_t tenths = 40;  // seconds / 10
    const int32_t rates[2] = {44100, 48000};
    Schedule schedules[2];
    std::vector<float> alone[2], together[2];
    for (int r = 0; r < 2; ++r) {
        // The frames of the messages depend on the rate, so each rate needs its own schedule.
        schedules[r] = songSchedule(image.data(), image.size(), rates[r]);
        HostedPlugin p(rates[r]);
        ASSERT_TRUE(p.instance());
        ASSERT_TRUE(restoreGiven(p, sounds));
        // 40 tenths are 4 seconds: 176400 frames at 44100 Hz and 192000 at 48000 Hz. The small
        // song ends after 2, so its release is compared too.
        p.play(schedules[r].messages, 0, tenths * rates[r] / 10, 256, alone[r]);
    }
    HostedPlugin a(rates[0]), b(rates[1]);
    ASSERT_TRUE(a.instance() && b.instance());
    ASSERT_TRUE(restoreGiven(a, sounds) && restoreGiven(b, sounds));
    HostedPlugin* both[2] = {&a, &b};
    size_t next[2] = {0, 0};
    // The instances take turns every tenth of a second, 4410 frames against 4800, so anything they
    // shared would be overwritten by the other before it is used again. Each keeps its own place
    // in its schedule through next.
    for (uint64_t t = 1; t <= tenths; ++t)
        for (int r = 0; r < 2; ++r)
            next[r] =
                both[r]->play(schedules[r].messages, next[r], t * rates[r] / 10, 256, together[r]);
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(rates[r]);
        // Two silent outputs would also be equal, so the song must be heard for the comparison to
        // count.
        float peak = 0.0f;
        for (float x : alone[r]) peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << "the song sounds";
        expectSameBits(together[r], alone[r], tenths * rates[r] / 10);
    }
}

// The flag chooses the song: false is the embedded one and true the small one, and the test names
// say which.
INSTANTIATE_TEST_SUITE_P(Songs, PluginRatesSong, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "small" : "embedded"; });

// ---------------------------------------------------------------------------------------------
// Presets

// Every parameter's value and the names, as the plugin announces them after a patch:Get.
std::map<std::string, Announcement> allValues(HostedPlugin& plugin) {
    std::vector<float> ignored;
    plugin.getParam(0, "");
    plugin.getParam(0, "soundNames");
    std::map<std::string, Announcement> seen;
    for (int cycle = 0; cycle < 20; ++cycle) {
        plugin.run(8, ignored);
        for (const Announcement& a : plugin.announcements()) seen[a.property] = a;
    }
    return seen;
}

struct PresetFixture : StateFixture {
    // Applies a preset of the bundle as a host does.
    void apply(const std::string& fragment, HostedPlugin& plugin) {
        const std::string uri = std::string(plugin::kPluginUri) + "#" + fragment;
        LilvNode* node = lilv_new_uri(host.world(), uri.c_str());
        lilv_world_load_resource(host.world(), node);
        LilvState* state = lilv_state_new_from_world(host.world(), host.mapFeature(), node);
        lilv_node_free(node);
        ASSERT_TRUE(state) << uri;
        restore(state, plugin);
        lilv_state_free(state);
    }
};

TEST_F(PresetFixture, TheBundleOffersTheSongsSoundsAndTwoBanks) {
    LilvNode* presetClass = lilv_new_uri(host.world(), LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(host.world(), LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(host.plugin(), presetClass);
    std::vector<std::string> labels;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(host.world(), preset);
        LilvNodes* names = lilv_world_find_nodes(host.world(), preset, label, nullptr);
        if (names) labels.push_back(lilv_node_as_string(lilv_nodes_get_first(names)));
        lilv_nodes_free(names);
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
    std::sort(labels.begin(), labels.end());
    ASSERT_EQ(labels.size(), size_t(plugin::kEmbeddedSoundNameCount + 2));
    for (size_t p = 0; p < plugin::kEmbeddedSoundNameCount; ++p)
        EXPECT_NE(std::find(labels.begin(), labels.end(),
                            plugin::soundLabel(int(p), plugin::kEmbeddedSoundNames[p])),
                  labels.end())
            << p;
}

// What automating one sound's parameter changes in the bank: that byte of that record alone,
// whichever sound is edited and in whatever order.
TEST_F(StateFixture, AParameterChangesItsSoundsByteAndNothingElse) {
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    std::vector<float> ignored;
    plugin::PluginSong original;
    std::string error;
    ASSERT_TRUE(original.loadImage(kEmbeddedSong, kEmbeddedSongSize, error)) << error;
    const int cutoff = songc::findPatchParam("filter1.cutoff");
    const uint8_t was = original.record(3)[cutoff];
    plugin.setParam(0, "program4.filter1.cutoff", original.record(4)[cutoff]);  // unchanged
    plugin.setParam(1, "program3.filter1.cutoff", was == 11 ? 12 : 11);
    plugin.run(8, ignored);

    LilvState* state = save(plugin, "");
    ASSERT_TRUE(state);
    LilvState* parsed = throughText(state);
    ASSERT_TRUE(parsed);
    HostedPlugin reloaded(kRate);
    ASSERT_TRUE(reloaded.instance());
    restore(parsed, reloaded);
    lilv_state_free(parsed);
    // Every parameter of every sound reads as the song's but the one set.
    const std::map<std::string, Announcement> values = allValues(reloaded);
    int differing = 0;
    for (int i = 0; i < plugin::kPluginParamCount; ++i) {
        const plugin::PluginParam& p = plugin::pluginParam(i);
        int song;
        if (p.kind == plugin::ParamKind::kGlobal)
            song = original.globals[size_t(p.index)];
        else if (p.kind == plugin::ParamKind::kPolyphony)
            song = original.record(uint32_t(p.program))[kPatchPolyphony];
        else
            song = original.record(uint32_t(p.program))[p.index];
        ASSERT_EQ(values.count(p.key), 1u) << p.key;
        if (values.at(p.key).value != song) {
            ++differing;
            EXPECT_EQ(p.key, "program3.filter1.cutoff");
        }
    }
    EXPECT_EQ(differing, 1);
}

TEST_F(PresetFixture, ASoundsPresetSetsThatSoundBackAndNoOther) {
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    const int original = readBack(plugin, "program3.filter1.cutoff");
    plugin.setParam(0, "program3.filter1.cutoff", original == 11 ? 12 : 11);
    plugin.setParam(0, "program4.filter1.cutoff", 13);
    plugin.setParam(0, "globals.reverbGain", 7);
    std::vector<float> ignored;
    plugin.run(8, ignored);
    apply("preset.program3", plugin);
    EXPECT_EQ(readBack(plugin, "program3.filter1.cutoff"), original);
    EXPECT_EQ(readBack(plugin, "program4.filter1.cutoff"), 13);
    EXPECT_EQ(readBack(plugin, "globals.reverbGain"), 7);
}

TEST_F(PresetFixture, TheSongsBankAfterThePalettePlaysLikeTheRenderer) {
    HostedPlugin plugin(kRate);
    ASSERT_TRUE(plugin.instance());
    apply("preset.palette", plugin);
    const std::map<std::string, Announcement> palette = allValues(plugin);
    ASSERT_EQ(palette.count("soundNames"), 1u);
    // Each of --init's palette sounds once, in palette order (the kit pieces on their own, not
    // folded into one "drums" patch), under --init's names.
    std::string names = palette.at("soundNames").path;
    for (int i = 0; i < int(songc::Instrument::kDrums); ++i) {
        const std::string want(songc::palettePatch(songc::Instrument(i)).name);
        EXPECT_EQ(names.substr(0, want.size()), want) << i;
        names.erase(0, std::min(names.size(), names.find('\n') + 1));
    }
    EXPECT_EQ(names, "");

    // The engine starts afresh with the song's sounds, here.
    apply("preset.song", plugin);
    std::vector<float> out;
    std::vector<TimedMessage> shifted = embeddedSchedule().messages;
    for (TimedMessage& m : shifted) m.frame += plugin.framesPlayed();
    const uint64_t frames = 10 * kRate;
    plugin.play(shifted, 0, plugin.framesPlayed() + frames, 256, out);
    expectSameBits(out, reference(), frames);
    const std::string first = std::string(plugin::kEmbeddedSoundNames[0]) + "\n";
    EXPECT_EQ(allValues(plugin).at("soundNames").path.substr(0, first.size()), first);
}

TEST_F(PresetFixture, APresetSavedAsJalvSavesOneLoadsBackEveryValue) {
    // jalv's Save Preset: the state into a bundle directory of its own, then loaded from there.
    const std::string dir = scratchDir("preset.lv2");
    HostedPlugin edited(kRate);
    ASSERT_TRUE(edited.instance());
    apply("preset.palette", edited);
    edited.setParam(0, "program2.env1.release", 99);
    edited.setParam(0, "program15.channel.volume", 1);
    edited.setParam(0, "globals.delayMix", 3);
    const std::map<std::string, Announcement> want = allValues(edited);
    LilvState* state = save(edited, dir);
    ASSERT_TRUE(state);
    lilv_state_set_label(state, "my palette");
    ASSERT_EQ(lilv_state_save(host.world(), host.mapFeature(), host.unmapFeature(), state, nullptr,
                              dir.c_str(), "preset.ttl"),
              0);
    lilv_state_free(state);

    LilvState* loaded = lilv_state_new_from_file(host.world(), host.mapFeature(), nullptr,
                                                 (dir + "/preset.ttl").c_str());
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(lilv_state_get_label(loaded), "my palette");
    HostedPlugin restored(kRate);
    ASSERT_TRUE(restored.instance());
    restore(loaded, restored);
    lilv_state_free(loaded);
    const std::map<std::string, Announcement> got = allValues(restored);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [key, a] : want) {
        ASSERT_EQ(got.count(key), 1u) << key;
        EXPECT_EQ(got.at(key).value, a.value) << key;
        EXPECT_EQ(got.at(key).path, a.path) << key;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorelle::test
