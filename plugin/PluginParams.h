#pragma once
// The plugin's parameters: every sound's polyphony and 88 patch bytes, for each of the first
// kSoundCount programs, and the 22 global settings. Each parameter means one fixed thing — the
// cutoff of program 3's first filter is always "program3.filter1.cutoff" — so that a host's
// automation lane, MIDI learn and presets name their sound, and two lanes never interfere.
// The rows come from the one parameter layout table (synth/core/ParamLayout.h, through the song
// compiler's names), so the plugin description (written by vantorelle-lv2-ttl at build time),
// the plugin, its editor and its presets use the song file's names, ranges, enumeration labels
// and documentation.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/songc/SongParams.h"

namespace vantorelle::plugin {

// Set by the build (plugin/CMakeLists.txt), which also names the plugin to the LV2 tools.
inline constexpr const char* kPluginUri = VANTORELLE_PLUGIN_URI;
inline constexpr const char* kPluginUiUri = VANTORELLE_PLUGIN_URI "#ui";

// Programs with parameters of their own: one per MIDI channel's worth of sounds, as many as the
// embedded song holds. A larger bank's further programs play, and are edited in a song file.
inline constexpr int kSoundCount = 16;

enum class ParamKind : uint8_t {
    kPolyphony,  // a program's polyphony limit
    kPatch,      // byte `index` (0..87) of a program's record
    kGlobal,     // global setting `index` (0..21)
};

// A unit of the synthesizer whose parameters the editor draws as one section.
struct ParamUnit {
    std::string_view symbol;  // "osc1", "chorus"
    std::string_view label;   // "oscillator 1", "channel chorus"
};

struct PluginParam {
    ParamKind kind;
    int program;      // the sound's program for polyphony and patch rows, -1 for globals
    int index;        // the patch byte or global setting
    std::string key;  // "program3.filter1.cutoff", "program3.polyphony", "globals.reverbTime"
    std::string_view field;  // the song file's key inside its table: "filter1.cutoff"
    int unit;                // index into paramUnits()
    int minimum;
    int maximum;
    int neutral;                             // the value a song file that leaves it out gets
    std::span<const songc::EnumName> names;  // enumeration labels, empty for plain numbers
    bool isSwitch;                           // 0 off, 1 on
    std::string_view doc;                    // one line on what it does
};

// Further properties, outside the table. A song file (or image) path whose sounds the plugin
// loads, also the state key of the song file a saved state exports; the sounds' names, one a
// line in program order (read-only: they come with a song file).
inline constexpr const char* kSongFileKey = "songFile";
inline constexpr const char* kSoundNamesKey = "soundNames";
// The modulation routes of the sounds with parameters, one a line, read-only (routes are edited
// in a song file): "PROGRAM SOURCE AMOUNT DESTINATION", four numbers as a patch stores them.
inline constexpr const char* kRoutesKey = "routes";
// The names and routes reach the editor in messages of this kind, with patch:property and
// patch:value as a patch:Set has them: a host takes a patch:Set of a property it does not list
// for a fault.
inline constexpr const char* kEditorTextKey = "EditorText";

inline constexpr int kParamsPerSound = 1 + songc::kPatchParamCount;  // polyphony, then the bytes
inline constexpr int kFirstGlobalParam = kSoundCount * kParamsPerSound;
inline constexpr int kPluginParamCount = kFirstGlobalParam + songc::kGlobalParamCount;

const PluginParam& pluginParam(int i);
// The parameter of a program's polyphony (patchByte -1) or patch byte.
inline constexpr int soundParam(int program, int patchByte) {
    return program * kParamsPerSound + 1 + patchByte;
}
inline constexpr int globalParamIndex(int global) {
    return kFirstGlobalParam + global;
}
// The parameter's URI: the plugin URI, '#', its key.
std::string paramUri(const PluginParam& param);
// The index of a parameter by key, or -1.
int findPluginParam(std::string_view key);

// The units, sound units first (each once per program), then the master section's.
std::span<const ParamUnit> paramUnits();
// Whether a unit belongs to a sound (else to the master section).
bool isSoundUnit(int unit);

// The label a host shows for a program's sound: "03 bass".
std::string soundLabel(int program, std::string_view name);
// The label a host shows for a parameter, given its sound's name: "03 bass: filter1.cutoff",
// "globals.reverbTime". Hosts list parameters by label (jalv sorts them so), so the
// two-digit program keeps a sound's parameters together and in program order, its units
// together inside it, and the master section's after every sound.
std::string paramLabel(const PluginParam& param, std::string_view soundName);

}  // namespace vantorelle::plugin
