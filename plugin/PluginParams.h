#pragma once
// The plugin's parameters: the edited program, that program's polyphony and its 88 patch bytes,
// and the 22 global settings. The patch, header and global rows come from the one parameter layout
// table (synth/core/ParamLayout.h, through the song compiler's names), so the plugin description
// (written by vantorelle-lv2-ttl at build time) and the plugin itself use the song file's names,
// ranges, enumeration labels and documentation.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/songc/SongParams.h"

namespace vantorelle::plugin {

// Set by the build (plugin/CMakeLists.txt), which also names the plugin to the LV2 tools.
inline constexpr const char* kPluginUri = VANTORELLE_PLUGIN_URI;

enum class ParamKind : uint8_t {
    kProgram,    // which program the patch parameters show and change
    kPolyphony,  // the edited program's polyphony limit
    kPatch,      // byte `index` (0..87) of the edited program's record
    kGlobal,     // global setting `index` (0..21)
};

struct PluginParam {
    ParamKind kind;
    int index;
    std::string key;  // the song file's key: "osc1.mode", "channel.volume", "globals.reverbTime"
    int minimum;
    int maximum;
    int neutral;                             // the value a song file that leaves it out gets
    std::span<const songc::EnumName> names;  // enumeration labels, empty for plain numbers
    bool isSwitch;                           // 0 off, 1 on
    std::string_view doc;                    // one line on what it does
};

// One more parameter, outside the table: a song file (or image) path whose sounds the plugin
// loads, also the state key of the song file a saved state exports.
inline constexpr const char* kSongFileKey = "songFile";

inline constexpr int kProgramParam = 0;
inline constexpr int kPolyphonyParam = 1;
inline constexpr int kFirstPatchParam = 2;
inline constexpr int kFirstGlobalParam = kFirstPatchParam + songc::kPatchParamCount;
inline constexpr int kPluginParamCount = kFirstGlobalParam + songc::kGlobalParamCount;

const PluginParam& pluginParam(int i);
// The parameter's URI: the plugin URI, '#', its key.
std::string paramUri(const PluginParam& param);
// The index of a parameter by key, or -1.
int findPluginParam(std::string_view key);

}  // namespace vantorelle::plugin
