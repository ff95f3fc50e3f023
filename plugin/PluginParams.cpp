/*
 * Builds one flat table describing the plugin's parameters and looks its entries up by position or
 * by key. The program and polyphony rows come first, then the patch rows, then the global rows,
 * the last two groups in the order of the song compiler's tables. The table is built on first use
 * and stays constant, so a reference to an entry holds until the program exits.
 */
#include "plugin/PluginParams.h"

#include <array>

namespace vantorelle::plugin {

namespace {

std::array<PluginParam, kPluginParamCount> makeParams() {
    std::array<PluginParam, kPluginParamCount> params;
    params[kProgramParam] =
        PluginParam{ParamKind::kProgram,
                    0,
                    "program",
                    0,
                    songc::kMaxPrograms - 1,
                    0,
                    {},
                    false,
                    "the program whose patch the other patch parameters show and change"};
    const PatchField& polyphony = kPolyphonyField;
    params[kPolyphonyParam] = PluginParam{ParamKind::kPolyphony,
                                          0,
                                          std::string(polyphony.key),
                                          polyphony.minimum,
                                          polyphony.maximum,
                                          polyphony.neutral,
                                          {},
                                          false,
                                          polyphony.doc};
    // A value above a row's maximum means nothing of its own, so the host offers none.
    for (int i = 0; i < songc::kPatchParamCount; ++i) {
        // The stored index counts within the group, not within the whole table: patch row 5 has
        // index 5 but sits at position 7.
        const songc::ParamInfo& info = songc::kPatchParams[i];
        params[kFirstPatchParam + i] =
            PluginParam{ParamKind::kPatch, i,          std::string(info.key), 0,       info.maximum,
                        info.neutral,      info.names, info.acceptsBool,      info.doc};
    }
    for (int i = 0; i < songc::kGlobalParamCount; ++i) {
        const songc::ParamInfo& info = songc::kGlobalParams[i];
        // The prefix is part of the key, so both the URI and a lookup by key carry it.
        params[kFirstGlobalParam + i] = PluginParam{ParamKind::kGlobal,
                                                    i,
                                                    "globals." + std::string(info.key),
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
    // A local static is initialised once even if several threads make the first call together;
    // that call bears the cost of building the key strings.
    static const std::array<PluginParam, kPluginParamCount> table = makeParams();
    return table;
}

}  // namespace

// i is not checked and must lie in 0..kPluginParamCount - 1, so a caller has to catch the -1 of
// findPluginParam first.
const PluginParam& pluginParam(int i) {
    return params()[i];
}

std::string paramUri(const PluginParam& param) {
    return std::string(kPluginUri) + "#" + param.key;
}

// Compares whole keys, case included, from the front of the table.
int findPluginParam(std::string_view key) {
    for (int i = 0; i < kPluginParamCount; ++i)
        if (params()[i].key == key) return i;
    return -1;
}

}  // namespace vantorelle::plugin
