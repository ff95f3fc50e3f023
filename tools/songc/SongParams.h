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

namespace vantorelle::songc {

inline constexpr int kVoiceParamCount = 59;
inline constexpr int kChannelParamCount = 29;
inline constexpr int kPatchParamCount = kVoiceParamCount + kChannelParamCount;  // indices 0..87
inline constexpr int kGlobalParamCount = 22;
inline constexpr int kMaxSpeechTexts = 64;
inline constexpr int kMaxRoutes = 255;
inline constexpr int kMaxPolyphony = 64;
inline constexpr int kMaxPrograms = 128;

struct EnumName {
    std::string_view name;
    uint8_t value;
};

// One parameter byte: its key as written in the song file, its neutral value and, for an
// enumeration, the names it accepts besides plain numbers 0..127.
struct ParamInfo {
    std::string_view key;
    uint8_t neutral;
    std::span<const EnumName> names;
    bool acceptsBool;  // on/off switches may also be written true/false
};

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

// The default patch: every unit switched off or transparent, pan centred, gate-like
// envelopes, neutral channel strip, polyphony 8, no routes.
PatchRecord neutralPatch();
std::array<uint8_t, kGlobalParamCount> neutralGlobals();

// The closest key of a candidate list within a small edit distance, or empty.
std::string_view closestKey(std::string_view key, std::span<const std::string_view> candidates);

}  // namespace vantorelle::songc
