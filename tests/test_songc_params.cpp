// The parameter layout table: its rows are consistent, what is derived from it agrees with it,
// and the song format document carries its current reference. To refresh the document after
// changing the table:
//     VANTORELLE_UPDATE_DOCS=1 build/tests/test_songc_params
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "synth/core/ParamLayout.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tools/songc/SongParams.h"

namespace vantorelle {
namespace {

// Checks the patch table and the global table by the same rules. The set of keys is new for each
// table, so a key must be unique within its own table but may appear in both.
TEST(ParamLayout, RowsAreConsistent) {
    for (std::span<const ParamInfo> table :
         {std::span<const ParamInfo>(kPatchParams), std::span<const ParamInfo>(kGlobalParams)}) {
        std::set<std::string_view> keys;
        for (const ParamInfo& p : table) {
            // insert reports false in second when the key is already there, which catches a
            // duplicate wherever it stands in the table.
            EXPECT_TRUE(keys.insert(p.key).second) << "duplicate key " << p.key;
            EXPECT_LE(p.neutral, p.maximum) << p.key;
            EXPECT_LE(p.maximum, 127) << p.key;
            EXPECT_FALSE(p.doc.empty()) << p.key;
            // A parameter takes either true and false or a list of names, not both.
            EXPECT_FALSE(p.acceptsBool && !p.names.empty()) << p.key;
            // Enumeration values run 0, 1, 2, ... and the neutral value has a name.
            for (size_t i = 0; i < p.names.size(); ++i) EXPECT_EQ(p.names[i].value, i) << p.key;
            if (!p.names.empty()) {
                EXPECT_FALSE(songc::enumNameOf(p, p.neutral).empty()) << p.key;
            }
        }
    }
    // Comparing the two conditions checks both directions: no voice row may carry the "channel."
    // prefix, and every row from kVoiceParamCount on must have it.
    for (int i = 0; i < kPatchParamCount; ++i)
        EXPECT_EQ(kPatchParams[i].key.starts_with("channel."), i >= kVoiceParamCount) << i;
}

// The engine's group offsets point at the rows they name.
TEST(ParamLayout, EngineOffsetsNameTheirRows) {
    // Pairs an engine index with the key expected there. Offsets inside a group, such as
    // kParamOsc2 + 5 for "osc2.gain", also check the order of the rows, so a row inserted into the
    // table without moving the constants shows up here.
    const std::pair<int, std::string_view> voice[] = {
        {kParamPan, "pan"},
        {kParamTranspose, "transpose"},
        {kParamOsc1, "osc1.mode"},
        {kParamOsc2 + 5, "osc2.gain"},
        {kParamOsc3, "osc3.mode"},
        {kParamFilter1 + 1, "filter1.cutoff"},
        {kParamFilter2 + 2, "filter2.resonance"},
        {kParamFilterRouting, "filterRouting"},
        {kParamFilterBalance, "filterBalance"},
        {kParamDistortion + 3, "distParamB"},
        {kParamEnv1 + 3, "env1.sustainRate"},
        {kParamEnv2 + 5, "env2.gain"},
        {kParamLfo1 + 6, "lfo1.amount"},
        {kParamLfo2, "lfo2.wave"},
        {kParamRetrigger, "retrigger"},
    };
    for (auto [index, key] : voice) EXPECT_EQ(kPatchParams[index].key, key);
    // These indexes count from the start of the channel block, not of the patch, so the loop adds
    // kPatchChannelBlock. Using a group's count minus 1 tests its last row, and with it the
    // group's length.
    const std::pair<int, std::string_view> channel[] = {
        {kChannelVolume, "channel.volume"},
        {kChannelDelaySend, "channel.delaySend"},
        {kChannelFxOrder, "channel.fxOrder"},
        {kChannelBassBoost, "channel.bassBoost"},
        {kChannelDistortion, "channel.distMode"},
        {kChannelModDelay + kModDelayParamCount - 1, "channel.chorusPhase"},
        {kChannelCompressor + kCompressorParamCount - 1, "channel.compOutGain"},
    };
    for (auto [index, key] : channel) EXPECT_EQ(kPatchParams[kPatchChannelBlock + index].key, key);
    const std::pair<int, std::string_view> globals[] = {
        {kGlobalReverb + kReverbParamCount - 1, "reverbGain"},
        {kGlobalDelay + kModDelayParamCount - 1, "delayPhase"},
        {kGlobalLowCut, "lowCut"},
        {kGlobalHighCut, "highCut"},
        {kGlobalCompressor, "compMode"},
    };
    for (auto [index, key] : globals) EXPECT_EQ(kGlobalParams[index].key, key);
}

// Each parameter must sit at the byte equal to its row number, because the loop uses one index for
// both.
TEST(ParamLayout, NeutralPatchAndGlobalsComeFromTheTable) {
    const PatchRecord patch = songc::neutralPatch();
    const std::vector<uint8_t> bytes = patch.bytes();
    // A patch with no routes is exactly the header long, which agrees with the route count of 0
    // checked below.
    ASSERT_EQ(bytes.size(), size_t(kPatchHeaderSize));
    for (int i = 0; i < kPatchParamCount; ++i) EXPECT_EQ(bytes[i], kPatchParams[i].neutral) << i;
    EXPECT_EQ(bytes[kPatchPolyphony], kNeutralPolyphony);
    EXPECT_EQ(bytes[kPatchRouteCount], 0);
    const auto globals = songc::neutralGlobals();
    for (int i = 0; i < kGlobalParamCount; ++i) EXPECT_EQ(globals[i], kGlobalParams[i].neutral);
}

// The tests' transparent patch and globals differ from the song file's defaults only where it
// makes them quieter or plainer (envelope 2, filter cutoffs, distortion and chorus settings of
// units that are off); what makes them transparent is the same.
TEST(ParamLayout, TestFixturesAreTransparentLikeTheDefaults) {
    const PatchRecord test = test::neutralPatch();
    const PatchRecord song = songc::neutralPatch();
    for (std::string_view key :
         {"pan", "transpose", "osc1.mode", "osc2.mode", "osc3.mode", "filter1.mode", "filter2.mode",
          "distMode", "env1.sustain", "env1.gain", "env1.sustainRate", "channel.volume",
          "channel.chorusMix", "channel.compMode", "channel.compOutGain", "channel.bassBoost",
          "channel.reverbSend", "channel.delaySend"}) {
        // The result is negative when no row has this key, so a renamed parameter fails here
        // instead of indexing the arrays with it.
        const int i = songc::findPatchParam(key);
        ASSERT_GE(i, 0) << key;
        // The table numbers voice and channel parameters in one run, but the record keeps them in
        // two arrays. An index from kVoiceParamCount on has that count taken off to reach the
        // channel array.
        const auto& t = i < kVoiceParamCount ? test.voice[i] : test.channel[i - kVoiceParamCount];
        const auto& s = i < kVoiceParamCount ? song.voice[i] : song.channel[i - kVoiceParamCount];
        EXPECT_EQ(t, s) << key;
    }
}

// ---------------------------------------------------------------------------------------------
// The generated sections of docs/song-format.md.

std::string beginMarker(std::string_view section) {
    return "<!-- generated from synth/core/ParamLayout.h: " + std::string(section) + " -->\n";
}
std::string endMarker(std::string_view section) {
    return "<!-- end of generated " + std::string(section) + " -->\n";
}

// Compares each generated section with the text between its markers. Normally a difference is a
// failure; with the environment variable set, the section is replaced and the file rewritten.
TEST(ParamReference, SongFormatDocumentIsUpToDate) {
    const std::string path = test::sourceDir() + "/docs/song-format.md";
    std::string doc = test::readFile(path);
    ASSERT_FALSE(doc.empty()) << path;
    // Only the variable's presence counts, so even an empty value switches updating on.
    const bool update = std::getenv("VANTORELLE_UPDATE_DOCS") != nullptr;
    bool changed = false;
    for (std::string_view section : songc::kReferenceSections) {
        const std::string begin = beginMarker(section), end = endMarker(section);
        // Searched afresh for each section, because replacing an earlier one can change the length
        // of the document and shift all that follows.
        const size_t at = doc.find(begin);
        ASSERT_NE(at, std::string::npos) << path << " has no section " << section;
        const size_t from = at + begin.size();
        const size_t to = doc.find(end, from);
        ASSERT_NE(to, std::string::npos) << path << ": section " << section << " is not closed";
        const std::string want = songc::parameterReference(section);
        if (doc.compare(from, to - from, want) == 0) continue;
        if (update) {
            doc.replace(from, to - from, want);
            changed = true;
        } else {
            // Not fatal, so one run lists every stale section.
            ADD_FAILURE() << path << ": section " << section
                          << " is stale; refresh it with VANTORELLE_UPDATE_DOCS=1 "
                             "build/tests/test_songc_params\nexpected:\n"
                          << want;
        }
    }
    if (changed) {
        // The new text goes to a temporary file first and replaces the document only by the
        // rename, so a failed write stops at the assertion with the old document still in place.
        const std::string temp = path + ".tmp";
        {
            // The inner block closes the stream, and so flushes it, before the rename. Binary mode
            // keeps the line ends as they are in doc.
            std::ofstream out(temp, std::ios::binary);
            out << doc;
            ASSERT_TRUE(out.good()) << temp;
        }
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0) << path;
    }
}

}  // namespace
}  // namespace vantorelle
