/*
 * Builds the fixed table of plugin parameters once, on first use, and answers lookups in it by
 * index or by key. makeParams() places the rows by soundParam() and globalParamIndex(): for each
 * program its polyphony and then its patch bytes, and after the last program the global settings.
 * The prefix of a row's key decides its unit, stored as a position in kUnits. Nothing changes the
 * table afterwards, so indexes and references into it stay good, and the label functions need only
 * a row and the sound name their caller passes.
 */
#include "plugin/PluginParams.h"

#include <algorithm>
#include <array>

namespace vantorelle::plugin {

namespace {

// The units in the order hosts and the editor show them: a sound's, then the master section's.
constexpr ParamUnit kUnits[] = {
    {"voice", "voice"},
    {"osc1", "oscillator 1"},
    {"osc2", "oscillator 2"},
    {"osc3", "oscillator 3"},
    {"filter1", "filter 1"},
    {"filter2", "filter 2"},
    {"filters", "filter routing"},
    {"dist", "distortion"},
    {"env1", "envelope 1 (amplitude)"},
    {"env2", "envelope 2"},
    {"lfo1", "LFO 1"},
    {"lfo2", "LFO 2"},
    {"channel", "channel strip"},
    {"channelDist", "channel distortion"},
    {"chorus", "channel chorus"},
    {"comp", "channel compressor"},
    {"reverb", "reverb"},
    {"delay", "delay"},
    {"masterCut", "master cut"},
    {"masterComp", "master compressor"},
};
// The position of "reverb" in kUnits, counted from 0 ("voice" is 0, "comp" is 15). isSoundUnit()
// splits the list here, so a sound unit added to the list must raise this number as well.
constexpr int kFirstMasterUnit = 16;

// An unknown symbol gives 0, the voice unit: a misspelt unit in the rules below would not fail,
// but file its parameters under voice.
int unitOf(std::string_view symbol) {
    for (int i = 0; i < int(std::size(kUnits)); ++i)
        if (kUnits[i].symbol == symbol) return i;
    return 0;
}

// The unit of a key, by the first prefix that matches; the voice's loose parameters (pan,
// transpose, retrigger, polyphony) and the master cuts are what is left.
struct UnitRule {
    std::string_view prefix;
    std::string_view unit;
};
// The order matters because the first match wins. "filter1.cutoff" has to meet "filter1." before
// the bare "filter", which would send it to the routing unit, and the three longer channel
// prefixes have to stand before "channel.".
constexpr UnitRule kSoundRules[] = {
    {"osc1.", "osc1"},
    {"osc2.", "osc2"},
    {"osc3.", "osc3"},
    {"filter1.", "filter1"},
    {"filter2.", "filter2"},
    {"filter", "filters"},
    {"dist", "dist"},
    {"env1.", "env1"},
    {"env2.", "env2"},
    {"lfo1.", "lfo1"},
    {"lfo2.", "lfo2"},
    {"channel.dist", "channelDist"},
    {"channel.chorus", "chorus"},
    {"channel.comp", "comp"},
    {"channel.", "channel"},
};
// Global keys need rules of their own: "comp" at the start of a key means the master compressor
// here, while a sound's compressor has keys under "channel.comp".
constexpr UnitRule kMasterRules[] = {
    {"reverb", "reverb"}, {"delay", "delay"}, {"comp", "masterComp"}};

// A key shorter than a prefix is no error: substr() stops at the key's end and the comparison
// fails. A key that no rule matches goes to the unit named by rest.
int unitOfKey(std::string_view key, std::span<const UnitRule> rules, std::string_view rest) {
    for (const UnitRule& r : rules)
        if (key.substr(0, r.prefix.size()) == r.prefix) return unitOf(r.unit);
    return unitOf(rest);
}

std::string soundKey(int program, std::string_view field) {
    return "program" + std::to_string(program) + "." + std::string(field);
}

// The index functions fill each slot once. With 88 patch bytes a sound takes 89 rows, so program 3
// has its polyphony at 3 * 89 = 267 and its first byte at 268, and the globals start at 16 * 89 =
// 1424.
std::array<PluginParam, kPluginParamCount> makeParams() {
    std::array<PluginParam, kPluginParamCount> params;
    const PatchField& polyphony = kPolyphonyField;
    for (int p = 0; p < kSoundCount; ++p) {
        params[soundParam(p, -1)] = PluginParam{ParamKind::kPolyphony,
                                                p,
                                                0,
                                                soundKey(p, polyphony.key),
                                                polyphony.key,
                                                unitOf("voice"),
                                                polyphony.minimum,
                                                polyphony.maximum,
                                                polyphony.neutral,
                                                {},
                                                false,
                                                polyphony.doc};
        // A value above a row's maximum means nothing of its own, so the host offers none.
        for (int i = 0; i < songc::kPatchParamCount; ++i) {
            const songc::ParamInfo& info = songc::kPatchParams[i];
            params[soundParam(p, i)] = PluginParam{ParamKind::kPatch,
                                                   p,
                                                   i,
                                                   soundKey(p, info.key),
                                                   info.key,
                                                   unitOfKey(info.key, kSoundRules, "voice"),
                                                   0,
                                                   info.maximum,
                                                   info.neutral,
                                                   info.names,
                                                   info.acceptsBool,
                                                   info.doc};
        }
    }
    for (int i = 0; i < songc::kGlobalParamCount; ++i) {
        const songc::ParamInfo& info = songc::kGlobalParams[i];
        // Program -1 marks a row that belongs to no sound, which paramLabel() tests for.
        params[globalParamIndex(i)] = PluginParam{ParamKind::kGlobal,
                                                  -1,
                                                  i,
                                                  "globals." + std::string(info.key),
                                                  info.key,
                                                  unitOfKey(info.key, kMasterRules, "masterCut"),
                                                  0,
                                                  info.maximum,
                                                  info.neutral,
                                                  info.names,
                                                  info.acceptsBool,
                                                  info.doc};
    }
    return params;
}

const std::array<PluginParam, kPluginParamCount>& params() {
    // The language initialises this static on the first call, and only once even when threads meet
    // here. That call allocates all the key strings; later ones just return the table.
    static const std::array<PluginParam, kPluginParamCount> table = makeParams();
    return table;
}

}  // namespace

const PluginParam& pluginParam(int i) {
    // There is no range check: a -1 from findPluginParam() must be caught before it is used as an
    // index here.
    return params()[i];
}

std::string paramUri(const PluginParam& param) {
    return std::string(kPluginUri) + "#" + param.key;
}

// Compares whole keys from row 0 on, so "filter1.cutoff" without its "program3." finds nothing.
int findPluginParam(std::string_view key) {
    for (int i = 0; i < kPluginParamCount; ++i)
        if (params()[i].key == key) return i;
    return -1;
}

std::span<const ParamUnit> paramUnits() {
    return kUnits;
}

bool isSoundUnit(int unit) {
    return unit < kFirstMasterUnit;
}

std::string paramLabel(const PluginParam& param, std::string_view soundName) {
    if (param.program < 0) return param.key;
    return soundLabel(param.program, soundName) + ": " + std::string(param.field);
}

std::string soundLabel(int program, std::string_view name) {
    // Two digits (programs 0..99), so that lists sorted by label keep program order.
    const char tens = char('0' + program / 10 % 10), ones = char('0' + program % 10);
    return std::string{tens, ones, ' '} + std::string(name.empty() ? "(unnamed)" : name);
}

}  // namespace vantorelle::plugin
