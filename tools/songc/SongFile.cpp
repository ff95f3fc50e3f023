#include "tools/songc/SongFile.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string_view>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

namespace vantorelle::songc {

namespace {

constexpr int64_t kMaxEndTime = 0xFFFFFFFF;
constexpr size_t kMaxSpeechBlock = 8191;  // a larger block would be skipped by the player

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Checks a document's nodes and fills a SongSource, collecting every error.
class Reader {
  public:
    Reader(const std::string& fileName, Diagnostics& diagnostics, Phonemizer* phonemizer)
        : file_(fileName), diagnostics_(diagnostics), phonemizer_(phonemizer) {}

    void read(const toml::table& root, SongSource& song);

  private:
    void error(const toml::source_region& at, const std::string& message) {
        diagnostics_.add(file_, at.begin.line, at.begin.column, message);
    }
    void unknownKey(const toml::key& key, const std::string& where, const std::string& path,
                    std::span<const std::string_view> candidates, const std::string& allowed);

    std::optional<int64_t> integer(const toml::node& node, const std::string& path, int64_t low,
                                   int64_t high);
    std::optional<uint8_t> paramValue(const toml::node& node, const std::string& path,
                                      const ParamInfo& info);
    void readGlobals(const toml::table& table, SongSource& song);
    void readSpeech(const toml::node& node, SongSource& song);
    std::optional<std::string> readWords(const toml::table& entry, size_t slot, SongSource& song);
    struct PatchEntry {
        int program = -1;
        toml::source_region at;
        PatchRecord patch;
        std::string name;
    };
    void readPatchParams(const toml::table& table, const std::string& prefix,
                         const std::string& where, PatchEntry& entry);
    void readRoutes(const toml::node& node, const std::string& where, PatchEntry& entry);
    void readPatches(const toml::node& node, SongSource& song);

    std::string file_;
    Diagnostics& diagnostics_;
    Phonemizer* phonemizer_;
};

std::vector<std::string_view> patchKeys() {
    std::vector<std::string_view> keys = {"program", "name", "polyphony", "routes"};
    for (int i = 0; i < kPatchParamCount; ++i) keys.push_back(patchParam(i).key);
    return keys;
}

void Reader::unknownKey(const toml::key& key, const std::string& where, const std::string& path,
                        std::span<const std::string_view> candidates, const std::string& allowed) {
    std::string message = "unknown key " + quoted(path) + where;
    const std::string_view close = closestKey(path, candidates);
    if (!close.empty()) message += " (did you mean " + quoted(close) + "?)";
    message += "; " + allowed;
    error(key.source(), message);
}

std::optional<int64_t> Reader::integer(const toml::node& node, const std::string& path, int64_t low,
                                       int64_t high) {
    const auto* value = node.as_integer();
    if (!value) {
        error(node.source(), quoted(path) + " must be an integer " + std::to_string(low) + ".." +
                                 std::to_string(high));
        return std::nullopt;
    }
    const int64_t v = value->get();
    if (v < low || v > high) {
        error(node.source(), quoted(path) + " = " + std::to_string(v) + " is outside " +
                                 std::to_string(low) + ".." + std::to_string(high));
        return std::nullopt;
    }
    return v;
}

std::optional<uint8_t> Reader::paramValue(const toml::node& node, const std::string& path,
                                          const ParamInfo& info) {
    std::string allowed = "an integer 0..127";
    if (!info.names.empty()) allowed += " or one of " + enumNameList(info);
    if (info.acceptsBool) allowed += " or true/false";
    if (const auto* s = node.as_string()) {
        if (!info.names.empty()) {
            for (const EnumName& e : info.names)
                if (e.name == s->get()) return e.value;
            error(node.source(), quoted(path) + " = \"" + s->get() + "\" is not a known name; " +
                                     quoted(path) + " takes " + allowed);
            return std::nullopt;
        }
    } else if (const auto* b = node.as_boolean()) {
        if (info.acceptsBool) return uint8_t(b->get() ? 1 : 0);
    } else if (const auto* i = node.as_integer()) {
        const int64_t v = i->get();
        if (v >= 0 && v <= 127) return uint8_t(v);
        error(node.source(), quoted(path) + " = " + std::to_string(v) + " is outside 0..127; " +
                                 quoted(path) + " takes " + allowed);
        return std::nullopt;
    }
    error(node.source(), quoted(path) + " must be " + allowed);
    return std::nullopt;
}

void Reader::readGlobals(const toml::table& table, SongSource& song) {
    std::vector<std::string_view> keys;
    std::string allowed = "[globals] takes ";
    for (int i = 0; i < kGlobalParamCount; ++i) {
        keys.push_back(globalParam(i).key);
        allowed += (i ? ", " : "") + std::string(globalParam(i).key);
    }
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        const int index = findGlobalParam(name);
        if (index < 0) {
            unknownKey(key, " in [globals]", name, keys, allowed);
            continue;
        }
        if (auto v = paramValue(node, name, globalParam(index))) song.globals[index] = *v;
    }
}

void Reader::readSpeech(const toml::node& node, SongSource& song) {
    const auto* array = node.as_array();
    if (!array) {
        error(node.source(),
              "'speech' must be an array of phoneme strings or { words = … } tables (slot 0 "
              "first)");
        return;
    }
    if (array->size() > size_t(kMaxSpeechTexts)) {
        error(node.source(), "'speech' holds " + std::to_string(array->size()) +
                                 " texts; at most " + std::to_string(kMaxSpeechTexts) + " fit");
        return;
    }
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        std::optional<std::string> text;
        if (const auto* s = item.as_string()) {
            text = s->get();
        } else if (const auto* words = item.as_table()) {
            text = readWords(*words, i, song);
            if (!text) continue;
        } else {
            error(item.source(), "speech text " + std::to_string(i) +
                                     " must be a string of phonemes or a table "
                                     "{ words = \"…\", mode = \"sung\" }");
            continue;
        }
        if (text->find('\0') != std::string::npos) {
            error(item.source(), "speech text " + std::to_string(i) + " contains a NUL character");
            continue;
        }
        song.speechTexts.push_back(*text);
    }
    const size_t size = speechBlockSize(song.speechTexts);
    if (size > kMaxSpeechBlock)
        error(node.source(), "the speech texts take " + std::to_string(size) +
                                 " bytes in the song image; at most " +
                                 std::to_string(kMaxSpeechBlock) + " fit");
}

// { words = "…", mode = "sung" | "spoken", language = "en-us", waitForNote = true }: the
// phoneme text of the words, or nothing after reporting why.
std::optional<std::string> Reader::readWords(const toml::table& entry, size_t slot,
                                             SongSource& song) {
    static const std::vector<std::string_view> keys = {"words", "mode", "language", "waitForNote"};
    const std::string what = "speech text " + std::to_string(slot);
    LyricsOptions options;
    const toml::node* words = nullptr;
    const toml::node* wait = nullptr;
    bool bad = false;
    auto fail = [&](const toml::node& node, const std::string& message) {
        error(node.source(), what + ": " + message);
        bad = true;
    };
    for (auto&& [key, node] : entry) {
        const std::string k(key.str());
        const auto* s = node.as_string();
        if (k == "words") {
            if (s)
                words = &node;
            else
                fail(node, "'words' must be a string");
        } else if (k == "mode") {
            if (s && s->get() == "sung")
                options.mode = LyricsMode::kSung;
            else if (s && s->get() == "spoken")
                options.mode = LyricsMode::kSpoken;
            else
                fail(node, "'mode' must be \"sung\" or \"spoken\"");
        } else if (k == "language") {
            if (s && isLanguageName(s->get()))
                options.language = s->get();
            else
                fail(node,
                     "'language' must be a language name such as \"en-us\", "
                     "\"en-gb\" or \"de\"");
        } else if (k == "waitForNote") {
            wait = &node;
            if (const auto* b = node.as_boolean())
                options.waitForNote = b->get();
            else
                fail(node, "'waitForNote' must be true or false");
        } else {
            unknownKey(key, " in " + what, k, keys,
                       "words take words, mode, language and waitForNote");
            bad = true;
        }
    }
    if (!words) {
        if (!bad) error(entry.source(), what + " has no 'words'");
        return std::nullopt;
    }
    if (wait && options.mode == LyricsMode::kSung)
        fail(*wait, "'waitForNote' applies to spoken words (sung words wait for every note)");
    if (bad) return std::nullopt;
    if (!phonemizer_) {
        error(words->source(), what +
                                   ": words need the phonemizer (eSpeak NG), which this program "
                                   "lacks; write the phoneme text instead");
        return std::nullopt;
    }
    Lyrics lyrics;
    std::string message;
    if (!phonemizeLyrics(*phonemizer_, words->as_string()->get(), options, lyrics, message)) {
        error(words->source(), what + ": " + message);
        return std::nullopt;
    }
    const toml::source_position at = entry.source().begin;
    const std::string where =
        file_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    const bool sung = options.mode == LyricsMode::kSung;
    diagnostics_.notes.push_back(where + ": " + what + ", " + (sung ? "sung" : "spoken") + ": " +
                                 std::to_string(lyrics.syllables) +
                                 (lyrics.syllables == 1 ? " syllable: " : " syllables: ") +
                                 lyrics.text);
    if (sung) song.sungTexts.push_back(SungText{slot, lyrics.syllables, where});
    return lyrics.text;
}

void Reader::readPatchParams(const toml::table& table, const std::string& prefix,
                             const std::string& where, PatchEntry& entry) {
    static const std::vector<std::string_view> keys = patchKeys();
    for (auto&& [key, node] : table) {
        const std::string path = prefix + std::string(key.str());
        if (prefix.empty()) {
            if (path == "program") {
                if (auto v = integer(node, "program", 0, kMaxPrograms - 1)) {
                    entry.program = int(*v);
                    entry.at = node.source();
                }
                continue;
            }
            if (path == "name") {
                if (const auto* s = node.as_string())
                    entry.name = s->get();
                else
                    error(node.source(), "'name' must be a string");
                continue;
            }
            if (path == "polyphony") {
                if (auto v = integer(node, "polyphony", 1, kMaxPolyphony))
                    entry.patch.polyphony = uint8_t(*v);
                continue;
            }
            if (path == "routes") {
                readRoutes(node, where, entry);
                continue;
            }
        }
        if (const auto* sub = node.as_table()) {
            readPatchParams(*sub, path + ".", where, entry);
            continue;
        }
        const int index = findPatchParam(path);
        if (index < 0) {
            // List the keys of the group the key belongs to, or the groups.
            std::string allowed;
            const size_t dot = path.rfind('.');
            if (dot != std::string::npos) {
                const std::string group = path.substr(0, dot + 1);
                for (std::string_view k : keys)
                    if (k.substr(0, group.size()) == group)
                        allowed +=
                            (allowed.empty() ? "" : ", ") + std::string(k.substr(group.size()));
                if (!allowed.empty()) allowed = quoted(group.substr(0, dot)) + " takes " + allowed;
            }
            if (allowed.empty())
                allowed =
                    "a patch takes program, name, polyphony, routes, pan, transpose, "
                    "osc1..osc3.*, filter1.*, filter2.*, filterRouting, filterBalance, "
                    "distMode, distGain, distParamA, distParamB, env1.*, env2.*, lfo1.*, "
                    "lfo2.*, retrigger and channel.*";
            unknownKey(key, where, path, keys, allowed);
            continue;
        }
        if (auto v = paramValue(node, path, patchParam(index))) {
            if (index < kVoiceParamCount)
                entry.patch.voice[index] = *v;
            else
                entry.patch.channel[index - kVoiceParamCount] = *v;
        }
    }
}

void Reader::readRoutes(const toml::node& node, const std::string& where, PatchEntry& entry) {
    const auto* array = node.as_array();
    if (!array) {
        error(node.source(), "'routes' must be an array of { source, amount, destination } tables");
        return;
    }
    if (array->size() > size_t(kMaxRoutes)) {
        error(node.source(), "'routes' holds " + std::to_string(array->size()) +
                                 " routes; at most " + std::to_string(kMaxRoutes) + " fit" + where);
        return;
    }
    static const std::vector<std::string_view> routeKeys = {"source", "amount", "destination"};
    std::vector<std::string_view> destinations;
    for (int i = 0; i < kPatchParamCount; ++i) destinations.push_back(patchParam(i).key);
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        const auto* route = item.as_table();
        if (!route) {
            error(item.source(),
                  "route " + std::to_string(i) +
                      " must be a table { source = …, amount = …, destination = … }");
            continue;
        }
        std::optional<uint8_t> source, amount, destination;
        bool bad = false;
        for (auto&& [key, value] : *route) {
            const std::string k(key.str());
            if (k == "source") {
                if (const auto* s = value.as_string()) {
                    source = findSource(s->get());
                    if (!source) {
                        error(value.source(), "route source \"" + s->get() +
                                                  "\" is not known; sources are " +
                                                  sourceNameList());
                        bad = true;
                    }
                } else if (auto v = integer(value, "source", 0, 255)) {
                    source = uint8_t(*v);
                } else {
                    bad = true;
                }
            } else if (k == "amount") {
                if (auto v = integer(value, "amount", -64, 63))
                    amount = uint8_t(*v + 64);
                else
                    bad = true;
            } else if (k == "destination") {
                if (const auto* s = value.as_string()) {
                    const int index = findPatchParam(s->get());
                    if (index < 0) {
                        std::string message =
                            "route destination \"" + s->get() + "\" is not a patch parameter";
                        const std::string_view close = closestKey(s->get(), destinations);
                        if (!close.empty()) message += " (did you mean " + quoted(close) + "?)";
                        error(value.source(), message +
                                                  "; use a parameter key such as "
                                                  "'filter1.cutoff' or 'channel.volume', "
                                                  "or a number 0..255");
                        bad = true;
                    } else {
                        destination = uint8_t(index);
                    }
                } else if (auto v = integer(value, "destination", 0, 255)) {
                    destination = uint8_t(*v);
                } else {
                    bad = true;
                }
            } else {
                unknownKey(key, " in a route", k, routeKeys,
                           "a route takes source, amount and destination");
                bad = true;
            }
        }
        if (bad) continue;
        if (!source || !amount || !destination) {
            error(item.source(), std::string("route ") + std::to_string(i) + " lacks " +
                                     (!source   ? "'source'"
                                      : !amount ? "'amount'"
                                                : "'destination'"));
            continue;
        }
        entry.patch.routes.push_back(ModRoute{*source, *amount, *destination});
    }
}

void Reader::readPatches(const toml::node& node, SongSource& song) {
    const auto* array = node.as_array();
    if (!array) {
        error(node.source(), "'patch' must be an array of tables: write each as [[patch]]");
        return;
    }
    std::vector<PatchEntry> entries;
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        const auto* table = item.as_table();
        if (!table) {
            error(item.source(), "each patch must be a table: write it as [[patch]]");
            continue;
        }
        PatchEntry entry;
        entry.patch = neutralPatch();
        entry.at = item.source();
        std::string where = " in patch " + std::to_string(i + 1);
        if (const auto* name = table->get_as<std::string>("name"))
            where += " (" + quoted(name->get()) + ")";
        readPatchParams(*table, "", where, entry);
        if (entry.program < 0 && !table->contains("program")) {
            error(item.source(), "patch " + std::to_string(i + 1) + " has no 'program' (0..127)");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    std::map<int, const PatchEntry*> byProgram;
    for (const PatchEntry& e : entries) {
        if (e.program < 0) continue;
        auto [it, inserted] = byProgram.emplace(e.program, &e);
        if (!inserted)
            error(e.at, "program " + std::to_string(e.program) +
                            " is defined twice (first at line " +
                            std::to_string(it->second->at.begin.line) + ")");
    }
    if (byProgram.empty()) return;
    const int count = byProgram.rbegin()->first + 1;
    for (int p = 0; p < count; ++p)
        if (!byProgram.count(p))
            diagnostics_.add(file_, "program " + std::to_string(p) +
                                        " is missing: programs must run 0.." +
                                        std::to_string(count - 1) + " without gaps");
    song.patches.clear();
    song.patchNames.clear();
    for (const auto& [program, entry] : byProgram) {
        song.patches.push_back(entry->patch);
        song.patchNames.push_back(entry->name);
    }
}

void Reader::read(const toml::table& root, SongSource& song) {
    static const std::vector<std::string_view> keys = {"midi", "endTime", "speech", "globals",
                                                       "patch"};
    bool sawPatches = false;
    for (auto&& [key, node] : root) {
        const std::string k(key.str());
        if (k == "midi") {
            if (const auto* s = node.as_string())
                song.midi = s->get();
            else
                error(node.source(), "'midi' must be a string: the path of the MIDI file");
        } else if (k == "endTime") {
            if (auto v = integer(node, "endTime", 0, kMaxEndTime)) song.endTime = uint32_t(*v);
        } else if (k == "speech") {
            readSpeech(node, song);
        } else if (k == "globals") {
            if (const auto* t = node.as_table())
                readGlobals(*t, song);
            else
                error(node.source(), "'globals' must be a table: write it as [globals]");
        } else if (k == "patch") {
            sawPatches = true;
            readPatches(node, song);
        } else {
            unknownKey(key, " at the top level", k, keys,
                       "the song file takes midi, endTime, speech, [globals] and [[patch]]");
        }
    }
    if (!root.contains("midi")) diagnostics_.add(file_, "no 'midi' key: name the song's MIDI file");
    if (!sawPatches) diagnostics_.add(file_, "no [[patch]]: the song needs at least program 0");
}

// TOML basic string with the escapes the format requires.
std::string tomlString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string paramText(const ParamInfo& info, uint8_t value) {
    const std::string_view name = enumNameOf(info, value);
    if (!name.empty()) return tomlString(name);
    return std::to_string(value);
}

}  // namespace

size_t speechBlockSize(const std::vector<std::string>& texts) {
    if (texts.empty()) return 0;
    size_t size = 4 + 4 * texts.size();
    for (const std::string& t : texts) size += t.size() + 1;
    return size;
}

bool readSongFile(const std::string& text, const std::string& fileName, SongSource& song,
                  Diagnostics& diagnostics, Phonemizer* phonemizer) {
    song = SongSource{};
    const size_t before = diagnostics.lines.size();
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& e) {
        diagnostics.add(fileName, e.source().begin.line, e.source().begin.column,
                        std::string(e.description()));
        return false;
    }
    Reader(fileName, diagnostics, phonemizer).read(root, song);
    return diagnostics.lines.size() == before;
}

std::string writeSongFile(const SongSource& song) {
    std::ostringstream out;
    out << "# vantorelle song file: MIDI file, global settings, patches and speech texts.\n";
    out << "# Keys and values are described in docs/song-format.md.\n\n";
    out << "midi = " << tomlString(song.midi) << "\n";
    if (song.endTime) out << "endTime = " << *song.endTime << "\n";
    if (!song.speechTexts.empty()) {
        out << "speech = [\n";
        for (const std::string& t : song.speechTexts) out << "    " << tomlString(t) << ",\n";
        out << "]\n";
    }
    out << "\n[globals]\n";
    for (int i = 0; i < kGlobalParamCount; ++i)
        out << globalParam(i).key << " = " << paramText(globalParam(i), song.globals[i]) << "\n";
    const PatchRecord neutral = neutralPatch();
    for (size_t p = 0; p < song.patches.size(); ++p) {
        const PatchRecord& patch = song.patches[p];
        out << "\n[[patch]]\nprogram = " << p << "\n";
        const std::string name = p < song.patchNames.size() && !song.patchNames[p].empty()
                                     ? song.patchNames[p]
                                     : "program " + std::to_string(p);
        out << "name = " << tomlString(name) << "\n";
        out << "polyphony = " << int(patch.polyphony) << "\n";
        for (int i = 0; i < kPatchParamCount; ++i) {
            const uint8_t value =
                i < kVoiceParamCount ? patch.voice[i] : patch.channel[i - kVoiceParamCount];
            const uint8_t base =
                i < kVoiceParamCount ? neutral.voice[i] : neutral.channel[i - kVoiceParamCount];
            if (value != base)
                out << patchParam(i).key << " = " << paramText(patchParam(i), value) << "\n";
        }
        if (!patch.routes.empty()) {
            out << "routes = [\n";
            for (const ModRoute& r : patch.routes) {
                const std::string_view source = sourceName(r.source);
                out << "    { source = "
                    << (source.empty() ? std::to_string(r.source) : tomlString(source))
                    << ", amount = " << int(r.amount) - 64 << ", destination = "
                    << (r.destination < kPatchParamCount ? tomlString(patchParam(r.destination).key)
                                                         : std::to_string(r.destination))
                    << " },\n";
            }
            out << "]\n";
        }
    }
    return out.str();
}

}  // namespace vantorelle::songc
