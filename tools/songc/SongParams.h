#pragma once
// The names a song file uses for patch parameters, global settings, enumerations and
// modulation sources, with the values a parameter takes when the song file leaves it out.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player/SongImageWriter.h"
#include "synth/core/ParamLayout.h"

namespace vantorelle::songc {

// The counts and the parameter rows come from the engine's one layout table.
using vantorelle::kChannelParamCount;
using vantorelle::kGlobalParamCount;
using vantorelle::kPatchParamCount;
using vantorelle::kVoiceParamCount;
inline constexpr int kMaxSpeechTexts = 64;
inline constexpr int kMaxRoutes = kRouteCountField.maximum;
inline constexpr int kMaxPolyphony = kPolyphonyField.maximum;
inline constexpr int kMaxPrograms = 128;

using EnumName = ParamEnumName;
using ParamInfo = vantorelle::ParamInfo;

// The rows themselves, for iterating: kPatchParams (88) and kGlobalParams (22) in
// synth/core/ParamLayout.h; key, neutral value, enumeration names, switch flag, largest meaningful
// value and a line of documentation each.
using vantorelle::kGlobalParams;
using vantorelle::kPatchHeaderFields;
using vantorelle::kPatchParams;

// Patch parameter index 0..87: voice block first, then the channel block (keys "channel.…").
const ParamInfo& patchParam(int index);
// The index of a patch parameter key, or -1.
int findPatchParam(std::string_view key);

const ParamInfo& globalParam(int index);
int findGlobalParam(std::string_view key);

// Modulation sources by name: velocity, cc1..cc7, env1, env2, lfo1, lfo2, key.
std::optional<uint8_t> findSource(std::string_view name);
// The canonical name of a source byte (every byte from 12 on reads the key position, but only
// 12 is called "key"); empty for the bytes that have no name.
std::string_view sourceName(uint8_t source);
std::string sourceNameList();

// The name of value v of a parameter, if it has one.
std::string_view enumNameOf(const ParamInfo& param, uint8_t value);
std::string enumNameList(const ParamInfo& param);

// The default patch: every byte its table's neutral value (every unit switched off or
// transparent, pan centred, gate-like envelopes, neutral channel strip), polyphony 8, no routes.
PatchRecord neutralPatch();
std::array<uint8_t, kGlobalParamCount> neutralGlobals();

// The closest key of a candidate list within a small edit distance, or empty.
std::string_view closestKey(std::string_view key, std::span<const std::string_view> candidates);

// A generated section of docs/song-format.md's parameter reference: "globals", "voice" and
// "channel" (tables of key, values, default and meaning) or "default-patch" (the neutral
// patch's bytes); empty for other names. A test keeps the document's copies fresh.
inline constexpr std::string_view kReferenceSections[] = {"globals", "default-patch", "voice",
                                                          "channel"};
std::string parameterReference(std::string_view section);

}  // namespace vantorelle::songc
