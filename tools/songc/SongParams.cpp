/*
 * Looks up song file names in the engine's parameter tables, builds default records from them and
 * writes the parameter reference. Lookups scan the tables in order and report a miss as -1, an
 * empty optional or an empty view, so callers must test the result before using it. Patch
 * parameters form one index range, the voice block followed by the channel block, and the default
 * patch, the reference tables and the byte listing all split it at kVoiceParamCount. The defaults
 * and the reference read the same rows, so a changed row shows up in both.
 */
#include "tools/songc/SongParams.h"

#include <algorithm>
#include <vector>

namespace vantorelle::songc {

namespace {

// The position is the source byte: cc3 is 3, env1 is 8 and lfo2 is 11. Reordering the names would
// change what a song file's routes mean.
constexpr std::string_view kSourceNames[12] = {"velocity", "cc1", "cc2",  "cc3",  "cc4",  "cc5",
                                               "cc6",      "cc7", "env1", "env2", "lfo1", "lfo2"};

}  // namespace

// The index is not checked; it must lie in 0 to kPatchParamCount - 1, so a -1 from findPatchParam
// must not be passed on.
const ParamInfo& patchParam(int index) {
    return kPatchParams[index];
}

int findPatchParam(std::string_view key) {
    for (int i = 0; i < kPatchParamCount; ++i)
        if (kPatchParams[i].key == key) return i;
    return -1;
}

const ParamInfo& globalParam(int index) {
    return kGlobalParams[index];
}

int findGlobalParam(std::string_view key) {
    for (int i = 0; i < kGlobalParamCount; ++i)
        if (kGlobalParams[i].key == key) return i;
    return -1;
}

std::optional<uint8_t> findSource(std::string_view name) {
    for (int i = 0; i < 12; ++i)
        if (kSourceNames[i] == name) return uint8_t(i);
    // The key position has no place in the table and is matched by itself.
    if (name == "key") return uint8_t(kSourceKey);
    return std::nullopt;
}

std::string_view sourceName(uint8_t source) {
    if (source < 12) return kSourceNames[source];
    if (source == kSourceKey) return "key";
    // Bytes without a name give an empty view, which a caller can replace with the number.
    return {};
}

std::string sourceNameList() {
    std::string out;
    for (std::string_view n : kSourceNames) {
        out += n;
        out += ", ";
    }
    return out + "key or a number 0..255";
}

// The first entry with the value wins if two names share it.
std::string_view enumNameOf(const ParamInfo& param, uint8_t value) {
    for (const EnumName& e : param.names)
        if (e.value == value) return e.name;
    return {};
}

std::string enumNameList(const ParamInfo& param) {
    std::string out;
    for (const EnumName& e : param.names) {
        if (!out.empty()) out += ", ";
        out += e.name;
    }
    return out;
}

PatchRecord neutralPatch() {
    PatchRecord p;
    for (int i = 0; i < kVoiceParamCount; ++i) p.voice[i] = kPatchParams[i].neutral;
    // The channel block is numbered from 0 in the record but follows the voice block in the table,
    // hence the offset.
    for (int i = 0; i < kChannelParamCount; ++i)
        p.channel[i] = kPatchParams[kVoiceParamCount + i].neutral;
    p.polyphony = kNeutralPolyphony;
    return p;
}

std::array<uint8_t, kGlobalParamCount> neutralGlobals() {
    std::array<uint8_t, kGlobalParamCount> g{};
    for (int i = 0; i < kGlobalParamCount; ++i) g[i] = kGlobalParams[i].neutral;
    return g;
}

namespace {

// Counts the insertions, deletions and replacements that turn one text into the other, keeping one
// row of the usual table. Before the pass for i, row[j] holds the distance from the first i - 1
// characters of a to the first j of b.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left, saved because row[j - 1] has been overwritten by the time
        // it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // Setting bit 0x20 makes ASCII letters match in either case, so distmode and distMode
            // are 0 apart, while lfo1 and lfo2 are 1 apart.
            const size_t cost = (a[i - 1] | 0x20) == (b[j - 1] | 0x20) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// The result views the candidate's own characters, so it is valid as long as they are.
std::string_view closestKey(std::string_view key, std::span<const std::string_view> candidates) {
    std::string_view best;
    // Accept up to about a third of the key mistyped (at least two edits).
    size_t bestDistance = std::max<size_t>(3, key.size() / 3 + 1);
    for (std::string_view c : candidates) {
        const size_t d = editDistance(key, c);
        // The limit itself is excluded: a 4-letter key starts at 3 and accepts 2 edits, a
        // 12-letter key starts at 5 and accepts 4. On a tie the earlier candidate stays.
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace vantorelle::songc

namespace vantorelle::songc {

namespace {

// The key with its unit's number replaced, so that rows of repeated units can share a line.
std::string keyPattern(std::string_view key) {
    std::string out(key);
    for (char& c : out)
        if (c >= '0' && c <= '9') c = '#';
    return out;
}

std::string valuesText(const ParamInfo& p) {
    // Tested before the names, so a switch is shown as one even if its row also has names.
    if (p.acceptsBool) return "switch";
    if (p.names.empty()) return "0 … 127";
    std::string out;
    for (const EnumName& e : p.names)
        out += (out.empty() ? "`" : ", `") + std::string(e.name) + "`";
    return out;
}

std::string defaultText(const ParamInfo& p) {
    if (p.acceptsBool) return p.neutral ? "on" : "off";
    const std::string_view name = enumNameOf(p, p.neutral);
    return name.empty() ? std::to_string(p.neutral) : "`" + std::string(name) + "`";
}

// One row per parameter, rows of repeated units (osc1.mode, osc2.mode, ...) merged.
std::string parameterTable(std::span<const ParamInfo> params) {
    std::vector<std::vector<const ParamInfo*>> rows;
    for (const ParamInfo& p : params) {
        bool merged = false;
        for (auto& row : rows) {
            const ParamInfo& first = *row.front();
            // Rows merge when all the columns but the key would read the same; a unit with another
            // default gets its own row. The names are compared by address, so they must share one
            // array. The row stays where its first key stood, even if the others come much later.
            if (keyPattern(first.key) == keyPattern(p.key) && first.doc == p.doc &&
                first.neutral == p.neutral && first.names.data() == p.names.data() &&
                first.acceptsBool == p.acceptsBool) {
                row.push_back(&p);
                merged = true;
                break;
            }
        }
        if (!merged) rows.push_back({&p});
    }
    std::string out = "| Key | Values | Default | Meaning |\n|---|---|---|---|\n";
    for (const auto& row : rows) {
        std::string keys;
        for (const ParamInfo* p : row)
            keys += (keys.empty() ? "`" : ", `") + std::string(p->key) + "`";
        out += "| " + keys + " | " + valuesText(*row.front()) + " | " + defaultText(*row.front()) +
               " | " + std::string(row.front()->doc) + " |\n";
    }
    return out;
}

// The unit a key belongs to, for grouping bytes: the part before the last dot, or for a
// plain key (after "channel.") its lower-case start ("distMode" -> "dist").
std::string_view unitOf(std::string_view key) {
    // Drops the 8 characters of the prefix, so that channel keys are grouped by what follows it.
    if (key.starts_with("channel.")) key.remove_prefix(8);
    const size_t dot = key.rfind('.');
    if (dot != std::string_view::npos) return key.substr(0, dot);
    size_t n = 0;
    while (n < key.size() && !(key[n] >= 'A' && key[n] <= 'Z')) ++n;
    return key.substr(0, n);
}

std::string defaultPatchBytes() {
    const PatchRecord neutral = neutralPatch();
    std::string out;
    // bytes is indexed from 0 within the block, while first shifts the same position into the
    // whole parameter table.
    auto block = [&](std::string_view label, int first, int count, const uint8_t* bytes) {
        std::string line = "    " + std::string(label);
        // Both labels are padded to 13 columns, and continued lines are indented as far, so the
        // values line up.
        line.resize(13, ' ');
        const size_t indent = line.size();
        std::string_view unit;
        for (int i = 0; i < count; ++i) {
            const std::string_view u = unitOf(kPatchParams[first + i].key);
            std::string item = std::to_string(bytes[i]);
            // Units apart by two spaces; a new line when the next unit would pass 88 columns.
            if (i > 0 && u != unit) {
                int end = i;
                while (end < count && unitOf(kPatchParams[first + end].key) == u) ++end;
                size_t width = 0;
                // Each value counts with one space after it: 64 0 127 takes 3 + 2 + 4 = 9.
                // Measuring the whole unit first keeps it from being split across lines.
                for (int j = i; j < end; ++j) width += std::to_string(bytes[j]).size() + 1;
                if (line.size() + 2 + width > 88) {
                    out += line + "\n";
                    line = std::string(indent, ' ');
                } else {
                    line += "  ";
                }
            } else if (i > 0) {
                line += " ";
            }
            unit = u;
            line += item;
        }
        out += line + "\n";
    };
    block("voice:", 0, kVoiceParamCount, neutral.voice.data());
    block("channel:", kVoiceParamCount, kChannelParamCount, neutral.channel.data());
    // The zero is fixed text; it has to agree with neutralPatch, which adds no routes.
    out += "    polyphony " + std::to_string(neutral.polyphony) + ", route count 0\n";
    return out;
}

}  // namespace

// The names handled here must match kReferenceSections; another name gives an empty string, not an
// error.
std::string parameterReference(std::string_view section) {
    if (section == "globals") return parameterTable(kGlobalParams);
    if (section == "voice") return parameterTable(std::span(kPatchParams).first(kVoiceParamCount));
    if (section == "channel")
        return parameterTable(std::span(kPatchParams).subspan(kVoiceParamCount));
    if (section == "default-patch") return defaultPatchBytes();
    return {};
}

}  // namespace vantorelle::songc
