/*
 * Turns the TOML text of a song into a SongSource and writes a SongSource back as TOML.
 * readSongFile resets the song, lets checkNesting scan the raw text, parses it and hands the tree
 * to a Reader, whose methods take one section apiece, report faults with their position and carry
 * on, so one run can list several. Program numbers named by the maps are gathered on the way and
 * compared with the patches at the end. The result counts as good when no error line was added.
 * writeSongFile leans on the same parameter tables and neutral patch as the reader, so the two
 * must change together.
 */
#include "tools/songc/SongFile.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string_view>

// Has to stand before the include. readSongFile assigns the result of toml::parse to a table and
// catches toml::parse_error; with exceptions off, toml++ returns a result object instead and that
// code would no longer fit.
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

namespace vantorelle::songc {

namespace {

// The largest value of 32 bits, because read() narrows endTime to uint32_t. The constant is 64
// bits wide like TOML integers, so the range test runs before the narrowing and a value of
// 4294967296 is refused instead of wrapping to 0.
constexpr int64_t kMaxEndTime = 0xFFFFFFFF;
constexpr size_t kMaxSpeechBlock = 8191;  // a larger block would be skipped by the player

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Checks a document's nodes and fills a SongSource, collecting every error.
class Reader {
  public:
    // Keeps its own copy of the file name but only a reference to the diagnostics, which must
    // outlive the reader. The phonemizer may be null; readWords then leaves the texts silent.
    Reader(const std::string& fileName, Diagnostics& diagnostics, Phonemizer* phonemizer)
        : file_(fileName), diagnostics_(diagnostics), phonemizer_(phonemizer) {}

    void read(const toml::table& root, SongSource& song);

  private:
    // Reporting does not stop the reading. Callers skip the faulty item and go on, and
    // readSongFile later sees from the number of error lines that the song is not usable.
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
    // One [[patch]] while it is being read. The entries are gathered first and put in program
    // order afterwards, so the file may list its patches in a different order.
    struct PatchEntry {
        // Stays -1 when the key is absent or its value was refused; readPatches tells the two
        // apart to avoid a second message.
        int program = -1;
        // Starts as the position of the whole table and moves to the 'program' value once that is
        // read, so a message about a duplicate points at the number itself.
        toml::source_region at;
        PatchRecord patch;
        std::string name;
    };
    void readPatchParams(const toml::table& table, const std::string& prefix,
                         const std::string& where, PatchEntry& entry);
    void readRoutes(const toml::node& node, const std::string& where, PatchEntry& entry);
    // A route's source or destination: a name or a number 0..255; nothing after reporting
    // what is wrong.
    std::optional<uint8_t> routeSource(const toml::node& value);
    std::optional<uint8_t> routeDestination(const toml::node& value);
    void readPatches(const toml::node& node, SongSource& song);
    // The maps (SongMaps.h). Bank programs they name are checked once the patches are known.
    void readProgramMap(const toml::node& node, const std::string& where, ProgramMap& map);
    void readChannelMap(const toml::node& node, SongSource& song);
    void readChannelRoute(const toml::node& node, int midiChannel, ChannelRoute& route);
    void readKitPiece(const toml::node& node, const std::string& label, KitPiece& piece,
                      std::array<std::string, 128>& owner);
    void readControllerMap(const toml::node& node, SongSource& song);
    void readNoteMap(const toml::key& key, const toml::node& node, SongSource& song);
    bool gainLaw(const toml::node& node, const std::string& path);
    std::optional<int> mapKey(const toml::key& key, const std::string& where, int low, int high);
    std::optional<int16_t> bankProgram(const toml::node& node, const std::string& path);
    void checkBankPrograms(size_t programCount);

    std::string file_;
    Diagnostics& diagnostics_;
    Phonemizer* phonemizer_;
    // A program number named by a map, kept with its position and key so that it can still be
    // reported precisely after the reading has moved on.
    struct ProgramUse {
        int program;
        toml::source_region at;
        std::string path;
    };
    // Filled by bankProgram and read by checkBankPrograms. The check has to wait because toml++
    // walks a table in key order, which puts "channels" and "controllers" before "patch" wherever
    // they stand in the file.
    std::vector<ProgramUse> programUses_;
};

// The four keys that are not parameters come first, then the parameter table, so suggestions for a
// mistyped key cover both. The result holds views, not copies: the names behind patchParam must
// live as long as the list.
std::vector<std::string_view> patchKeys() {
    std::vector<std::string_view> keys = {"program", "name", "polyphony", "routes"};
    for (int i = 0; i < kPatchParamCount; ++i) keys.push_back(patchParam(i).key);
    return keys;
}

// The pieces are joined as they are: 'where' must start with its own space, as in " in [globals]",
// while 'allowed' goes after "; " and needs none. An empty answer from closestKey means that no
// suggestion is printed.
void Reader::unknownKey(const toml::key& key, const std::string& where, const std::string& path,
                        std::span<const std::string_view> candidates, const std::string& allowed) {
    std::string message = "unknown key " + quoted(path) + where;
    const std::string_view close = closestKey(path, candidates);
    if (!close.empty()) message += " (did you mean " + quoted(close) + "?)";
    message += "; " + allowed;
    error(key.source(), message);
}

// Both bounds are included. Nothing is returned after a report, so callers need no message of
// their own and can narrow the result to a smaller type, as the range has already been checked.
std::optional<int64_t> Reader::integer(const toml::node& node, const std::string& path, int64_t low,
                                       int64_t high) {
    // Matches integer nodes only, with no conversion: 3.0 or "3" is refused even where 3 would be
    // in range.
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

// Accepts what the parameter's table entry allows: a name, true/false or a number 0..127. The
// number is accepted for named parameters too, which lets paramText fall back to a number for a
// value without a name.
std::optional<uint8_t> Reader::paramValue(const toml::node& node, const std::string& path,
                                          const ParamInfo& info) {
    std::string allowed = "an integer 0..127";
    if (!info.names.empty()) allowed += " or one of " + enumNameList(info);
    if (info.acceptsBool) allowed += " or true/false";
    if (const auto* s = node.as_string()) {
        // A string for a parameter without names drops through to the general message at the end,
        // as do a boolean that is not accepted and other types such as floats. The names are
        // compared exactly, including case.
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

// Starts from the defaults already in song.globals and replaces just the values that are given and
// valid. The list of keys for the messages is built from the parameter table, so a new global
// parameter appears there by itself.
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

// The position in the array is the slot number of the text, so the order in the file matters. The
// limit on the number of texts is tested before the loop, the limit on their bytes after it, once
// words have become phonemes and their final length is known.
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
            // readWords has already reported the reason. A skipped item would shift the later
            // texts to lower slots, but the error makes readSongFile return false, so the loop
            // goes on just to find further faults.
            if (!text) continue;
        } else {
            error(item.source(), "speech text " + std::to_string(i) +
                                     " must be a string of phonemes or a table "
                                     "{ words = \"…\", mode = \"sung\" }");
            continue;
        }
        // A TOML escape can place a NUL inside a string. speechBlockSize counts one byte beyond
        // the length of a text, as for a terminator, and a NUL in the middle would look like the
        // end of the text.
        if (text->find('\0') != std::string::npos) {
            error(item.source(), "speech text " + std::to_string(i) + " contains a NUL character");
            continue;
        }
        song.speechTexts.push_back(*text);
    }
    // The limit covers the block's own overhead as well. With a single text, 4 + 4 + 1 bytes go to
    // overhead, so the text may have 8191 - 9 = 8182 bytes.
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
    // Records the fault but lets the loop continue, so one table with a wrong mode and a wrong
    // language gives both messages.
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
            // The node is remembered besides its value, because whether the key is allowed depends
            // on the mode, which can only be judged when the loop has seen the whole table.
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
    // When another fault was reported, such as a 'words' of the wrong type or a misspelt key, a
    // message that 'words' is missing would only mislead.
    if (!words) {
        if (!bad) error(entry.source(), what + " has no 'words'");
        return std::nullopt;
    }
    if (wait && options.mode == LyricsMode::kSung)
        fail(*wait, "'waitForNote' applies to spoken words (sung words wait for every note)");
    if (bad) return std::nullopt;
    if (!phonemizer_) {
        // The song's sounds still load (the plugin reads song files this way); the text is
        // silent until vantorelle-songc, which phonemizes, compiles the song.
        const toml::source_position at = words->source().begin;
        diagnostics_.warn(file_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column),
                          what +
                              ": words need the phonemizer (eSpeak NG), which this program "
                              "lacks: the text stays silent here");
        // An empty string instead of nothing: readSpeech still appends it, so this text keeps its
        // slot and those after it keep their numbers.
        return std::string();
    }
    Lyrics lyrics;
    std::string message;
    // Runs after the checks above, so the phonemizer receives only a string with options that were
    // accepted.
    if (!phonemizeLyrics(*phonemizer_, words->as_string()->get(), options, lyrics, message)) {
        error(words->source(), what + ": " + message);
        return std::nullopt;
    }
    const toml::source_position at = entry.source().begin;
    const std::string where =
        file_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    const bool sung = options.mode == LyricsMode::kSung;
    // Goes into the notes, not the error lines, so showing the phonemes and the syllable count
    // does not make readSongFile fail.
    diagnostics_.notes.push_back(where + ": " + what + ", " + (sung ? "sung" : "spoken") + ": " +
                                 std::to_string(lyrics.syllables) +
                                 (lyrics.syllables == 1 ? " syllable: " : " syllables: ") +
                                 lyrics.text);
    // The reader has no MIDI notes to compare with, so it passes on the slot, the number of
    // syllables and the position for a later check against the score. Spoken texts are not
    // recorded here.
    if (sung) song.sungTexts.push_back(SungText{slot, lyrics.syllables, where});
    return lyrics.text;
}

// Walks nested tables and builds the dotted path on the way, so filter1.cutoff = 5 and a
// [patch.filter1] table holding cutoff = 5 both arrive at the path "filter1.cutoff". The prefix is
// empty for the patch table itself and otherwise ends in a dot. checkNesting has limited the
// nesting of the text before this recursion runs.
void Reader::readPatchParams(const toml::table& table, const std::string& prefix,
                             const std::string& where, PatchEntry& entry) {
    static const std::vector<std::string_view> keys = patchKeys();
    for (auto&& [key, node] : table) {
        const std::string path = prefix + std::string(key.str());
        // These four keys have their meaning only directly in the patch. Deeper down, a key called
        // "name" is looked up as part of a parameter path like the others.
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
            // For "filter1.cutof" the last dot is at 7, the group is "filter1." and the message
            // lists the keys that begin with it, without the prefix. A path without a dot, or with
            // a group that matches no key, such as "foo.bar", leaves the list empty and gets the
            // general text below.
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
            // Parameter indexes run through the voice parameters first and the channel parameters
            // after them. The index kVoiceParamCount is therefore channel[0]; writeSongFile splits
            // the range in the same way.
            if (index < kVoiceParamCount)
                entry.patch.voice[index] = *v;
            else
                entry.patch.channel[index - kVoiceParamCount] = *v;
        }
    }
}

// Numbers are accepted up to 255 beside the known names, so that a source without a name can still
// be written and read back. writeSongFile uses the number exactly when sourceName has nothing to
// offer.
std::optional<uint8_t> Reader::routeSource(const toml::node& value) {
    if (const auto* s = value.as_string()) {
        const std::optional<uint8_t> source = findSource(s->get());
        if (!source)
            error(value.source(), "route source \"" + s->get() + "\" is not known; sources are " +
                                      sourceNameList());
        return source;
    }
    if (auto v = integer(value, "source", 0, 255)) return uint8_t(*v);
    return std::nullopt;
}

// A name becomes the index of the patch parameter, which is what the route stores, so the order of
// the parameter table is part of the format. A number is not compared with kPatchParamCount:
// writeSongFile emits bare numbers for indexes beyond the table, and they must be readable again.
std::optional<uint8_t> Reader::routeDestination(const toml::node& value) {
    if (const auto* s = value.as_string()) {
        const int index = findPatchParam(s->get());
        if (index >= 0) return uint8_t(index);
        std::vector<std::string_view> destinations;
        for (int i = 0; i < kPatchParamCount; ++i) destinations.push_back(patchParam(i).key);
        std::string message = "route destination \"" + s->get() + "\" is not a patch parameter";
        const std::string_view close = closestKey(s->get(), destinations);
        if (!close.empty()) message += " (did you mean " + quoted(close) + "?)";
        error(value.source(), message +
                                  "; use a parameter key such as 'filter1.cutoff' or "
                                  "'channel.volume', or a number 0..255");
        return std::nullopt;
    }
    if (auto v = integer(value, "destination", 0, 255)) return uint8_t(*v);
    return std::nullopt;
}

// Appends the valid routes to the patch in file order. Too many routes are refused as a whole
// before the loop, so the patch does not end up with an arbitrary first part of them.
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
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        const auto* route = item.as_table();
        if (!route) {
            error(item.source(),
                  "route " + std::to_string(i) +
                      " must be a table { source = …, amount = …, destination = … }");
            continue;
        }
        // Empty until the key was read successfully. 'bad' separates a key that was wrong, which
        // has its message already, from one that is absent, which is reported after the loop.
        std::optional<uint8_t> source, amount, destination;
        bool bad = false;
        for (auto&& [key, value] : *route) {
            const std::string k(key.str());
            if (k == "source") {
                source = routeSource(value);
                bad |= !source;
            } else if (k == "amount") {
                // The file shows a signed amount and the route stores it shifted by 64: -64
                // becomes 0, 0 becomes 64 and 63 becomes 127. writeSongFile subtracts the 64
                // again.
                if (auto v = integer(value, "amount", -64, 63))
                    amount = uint8_t(*v + 64);
                else
                    bad = true;
            } else if (k == "destination") {
                destination = routeDestination(value);
                bad |= !destination;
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

// Works in two passes: the first reads the tables into entries, the second orders them by program
// number and looks for duplicates and gaps. Faults in one patch do not keep the others from being
// checked.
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
        // Parameters the file leaves out keep these neutral values. writeSongFile omits values
        // equal to neutralPatch(), so both directions must use the same starting point.
        entry.patch = neutralPatch();
        entry.at = item.source();
        // Patches are counted from 1 in messages, by their place in the file, which need not be
        // their program number. The name is looked up ahead of the normal reading so that messages
        // about earlier keys can show it.
        std::string where = " in patch " + std::to_string(i + 1);
        if (const auto* name = table->get_as<std::string>("name"))
            where += " (" + quoted(name->get()) + ")";
        readPatchParams(*table, "", where, entry);
        // Only an absent key is reported here. When 'program' is present but invalid, integer()
        // has given the message and the entry stays with -1, to be passed over below.
        if (entry.program < 0 && !table->contains("program")) {
            error(item.source(), "patch " + std::to_string(i + 1) + " has no 'program' (0..127)");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // Sorts by program number. It holds pointers into 'entries', which must not grow from here on,
    // or the pointers would dangle.
    std::map<int, const PatchEntry*> byProgram;
    for (const PatchEntry& e : entries) {
        if (e.program < 0) continue;
        // emplace leaves an existing entry alone, so the first definition is kept and supplies the
        // line number shown for the second one.
        auto [it, inserted] = byProgram.emplace(e.program, &e);
        if (!inserted)
            error(e.at, "program " + std::to_string(e.program) +
                            " is defined twice (first at line " +
                            std::to_string(it->second->at.begin.line) + ")");
    }
    if (byProgram.empty()) return;
    // The highest program decides how many there must be. With programs 0, 1 and 3 the count is 4,
    // and program 2 is reported as missing.
    const int count = byProgram.rbegin()->first + 1;
    for (int p = 0; p < count; ++p)
        if (!byProgram.count(p))
            diagnostics_.add(file_, "program " + std::to_string(p) +
                                        " is missing: programs must run 0.." +
                                        std::to_string(count - 1) + " without gaps");
    song.patches.clear();
    song.patchNames.clear();
    // The map runs in ascending order, so without gaps patches[p] is program p and patchNames[p]
    // its name. writeSongFile relies on this when it writes the index as the program number.
    for (const auto& [program, entry] : byProgram) {
        song.patches.push_back(entry->patch);
        song.patchNames.push_back(entry->name);
    }
}

// TOML keys are text even when they look like numbers, hence the conversion by hand. One to three
// digits are accepted and nothing else: "7" and "007" both give 7, while "-1", "1.5" and an empty
// key are refused. The bounds are included.
std::optional<int> Reader::mapKey(const toml::key& key, const std::string& where, int low,
                                  int high) {
    const std::string_view k = key.str();
    int value = 0;
    bool digits = !k.empty() && k.size() <= 3;
    for (char c : k) {
        if (c < '0' || c > '9') digits = false;
        value = value * 10 + (c - '0');
    }
    if (!digits || value < low || value > high) {
        error(key.source(), "key " + quoted(k) + where + " must be a number " +
                                std::to_string(low) + ".." + std::to_string(high));
        return std::nullopt;
    }
    return value;
}

// Checks the number against the fixed limit now and notes its use for checkBankPrograms. Reading a
// bank program by another way would skip the later comparison with the patches that exist.
std::optional<int16_t> Reader::bankProgram(const toml::node& node, const std::string& path) {
    auto v = integer(node, path, 0, kMaxPrograms - 1);
    if (!v) return std::nullopt;
    programUses_.push_back({int(*v), node.source(), path});
    return int16_t(*v);
}

// Needs a programCount above zero, since the message prints programCount - 1 as the last valid
// number. Programs start at 0, so with 4 patches a use of 4 is the first one refused.
void Reader::checkBankPrograms(size_t programCount) {
    for (const ProgramUse& use : programUses_)
        if (size_t(use.program) >= programCount)
            error(use.at, quoted(use.path) + " = " + std::to_string(use.program) +
                              " names a program the song file does not define (programs 0.." +
                              std::to_string(programCount - 1) + ")");
}

// Serves both [programs] and the 'programs' table of a single channel, with 'where' telling them
// apart in messages. Keys are MIDI programs counted from 0, unlike MIDI channels, which the file
// counts from 1. Programs not named keep the value they had.
void Reader::readProgramMap(const toml::node& node, const std::string& where, ProgramMap& map) {
    const auto* table = node.as_table();
    if (!table) {
        error(node.source(), "the program map" + where +
                                 " must be a table of MIDI program = bank program, and default");
        return;
    }
    for (auto&& [key, value] : *table) {
        if (key.str() == "default") {
            if (auto p = bankProgram(value, "default")) map.fallback = *p;
            continue;
        }
        const auto midi = mapKey(key, where + " (a MIDI program, or default)", 0, 127);
        if (!midi) continue;
        if (auto p = bankProgram(value, std::string(key.str()))) map.programs[*midi] = *p;
    }
}

void Reader::readChannelMap(const toml::node& node, SongSource& song) {
    const auto* table = node.as_table();
    if (!table) {
        error(node.source(),
              "'channels' must be a table of MIDI channel = engine channel: "
              "write it as [channels]");
        return;
    }
    for (auto&& [key, value] : *table) {
        const auto midi = mapKey(key, " in [channels] (a MIDI channel)", 1, kMidiChannels);
        // The file counts channels from 1 and the arrays from 0: the key "10" fills channels[9].
        // writeMaps adds the 1 again.
        if (midi) readChannelRoute(value, *midi - 1, song.maps.channels[*midi - 1]);
    }
}

// midiChannel is already counted from 0 and gets its 1 back for messages. A bare integer is the
// short form of a table with just 'to', so 3 = 5 and 3 = { to = 5 } fill the route alike.
void Reader::readChannelRoute(const toml::node& node, int midiChannel, ChannelRoute& route) {
    const std::string where = " in [channels] " + std::to_string(midiChannel + 1);
    if (node.is_integer()) {
        if (auto v = integer(node, "channel " + std::to_string(midiChannel + 1), 1, kMidiChannels))
            route.channel = uint8_t(*v - 1);
        return;
    }
    const auto* table = node.as_table();
    if (!table) {
        error(node.source(), "MIDI channel " + std::to_string(midiChannel + 1) +
                                 " takes an engine channel 1..16 or a table { to, program, "
                                 "programs, kit }");
        return;
    }
    static const std::vector<std::string_view> keys = {"to", "program", "programs", "kit"};
    for (auto&& [key, value] : *table) {
        const std::string k(key.str());
        if (k == "to") {
            if (auto v = integer(value, "to", 1, kMidiChannels)) route.channel = uint8_t(*v - 1);
        } else if (k == "program") {
            if (auto p = bankProgram(value, "program")) route.program = *p;
        } else if (k == "programs") {
            readProgramMap(value, where + ".programs", route.programs);
        } else if (k == "kit") {
            const auto* array = value.as_array();
            if (!array || array->empty()) {
                error(value.source(),
                      "'kit' must be an array of pieces { name, keys, to, "
                      "program, key }");
                continue;
            }
            // Names the piece that holds a key, with an empty string for a free one. It is new for
            // this channel and shared by its pieces, so two channels may use the same key but two
            // pieces of one kit may not.
            std::array<std::string, 128> owner{};
            // Sized before the loop so that a piece sits at its place in the file, even if one
            // before it was refused, and the references handed to readKitPiece stay valid.
            route.kit.resize(array->size());
            for (size_t i = 0; i < array->size(); ++i)
                readKitPiece(*array->get(i),
                             "kit piece " + std::to_string(i + 1) + " of MIDI channel " +
                                 std::to_string(midiChannel + 1),
                             route.kit[i], owner);
        } else {
            unknownKey(key, where, k, keys, "a channel takes to, program, programs and kit");
        }
    }
    // Tested after the loop because it depends on several keys together, in whatever order they
    // were read.
    if (!route.kit.empty() && (route.channel || route.program >= 0))
        error(node.source(), "MIDI channel " + std::to_string(midiChannel + 1) +
                                 " has a kit: its pieces name their channels and programs, so "
                                 "'to' and 'program' do not apply");
}

void Reader::readKitPiece(const toml::node& node, const std::string& label, KitPiece& piece,
                          std::array<std::string, 128>& owner) {
    const auto* table = node.as_table();
    if (!table) {
        error(node.source(), "each kit piece must be a table { name, keys, to, program, key }");
        return;
    }
    static const std::vector<std::string_view> keys = {"name", "keys", "to", "program", "key"};
    bool hasKeys = false, hasTo = false;
    // Enters one key for the piece, or reports it when it is taken. A key listed twice within the
    // same piece is caught as well, for example 38 next to the range "36-40".
    auto addKey = [&](int key, const toml::node& at) {
        if (!owner[key].empty()) {
            error(at.source(),
                  "key " + std::to_string(key) + " of " + label + " is already in " + owner[key]);
            return;
        }
        // Cuts the label down to the piece: from "kit piece 2 of MIDI channel 10" it stores "kit
        // piece 2", since the message has already named the channel. The cut depends on the " of "
        // in the label that readChannelRoute builds.
        owner[key] = label.substr(0, label.find(" of "));
        piece.keys[key] = true;
    };
    for (auto&& [key, value] : *table) {
        const std::string k(key.str());
        if (k == "name") {
            if (const auto* s = value.as_string())
                piece.name = s->get();
            else
                error(value.source(), "'name' must be a string");
        } else if (k == "keys") {
            // Set as soon as the key is seen, whatever its value, so that a faulty list is not
            // also reported as missing. hasTo works the same way.
            hasKeys = true;
            const auto* array = value.as_array();
            if (!array) {
                error(value.source(), "'keys' must be an array of keys 0..127 or ranges \"A-B\"");
                continue;
            }
            for (const toml::node& item : *array) {
                if (const auto* s = item.as_string()) {
                    int low = -1, high = -1;
                    char tail = 0;
                    // The extra %c detects trailing text. "36-40" converts two fields and passes,
                    // "36" converts only one, and "36-40x" converts three; both of the latter are
                    // refused. Equal ends such as "36-36" are a valid range of one key.
                    if (std::sscanf(s->get().c_str(), "%d-%d%c", &low, &high, &tail) != 2 ||
                        low < 0 || high > 127 || low > high) {
                        error(item.source(), "key range \"" + s->get() +
                                                 "\" must read \"A-B\" with 0 <= A <= B <= 127");
                        continue;
                    }
                    for (int n = low; n <= high; ++n) addKey(n, item);
                } else if (auto v = integer(item, "keys", 0, 127)) {
                    addKey(int(*v), item);
                }
            }
        } else if (k == "to") {
            hasTo = true;
            if (auto v = integer(value, "to", 1, kMidiChannels)) piece.channel = uint8_t(*v - 1);
        } else if (k == "program") {
            if (auto p = bankProgram(value, "program")) piece.program = uint8_t(*p);
        } else if (k == "key") {
            if (auto v = integer(value, "key", 0, 127)) piece.fixedKey = int16_t(*v);
        } else {
            unknownKey(key, " in " + label, k, keys,
                       "a kit piece takes name, keys, to, program and key");
        }
    }
    if (!hasKeys || !hasTo)
        error(node.source(), label + " needs " + (!hasKeys ? "'keys'" : "'to'"));
}

// True stands for "gain", false for "linear". False is also the answer after a report, which does
// no harm as the error already makes the reading fail.
bool Reader::gainLaw(const toml::node& node, const std::string& path) {
    const auto law = node.value<std::string>();
    if (law && (*law == "gain" || *law == "linear")) return *law == "gain";
    error(node.source(), quoted(path) + " must be \"gain\" or \"linear\"");
    return false;
}

// `velocity = { law = "gain" }` and `bend = { to = N }` in [controllers].
void Reader::readNoteMap(const toml::key& key, const toml::node& node, SongSource& song) {
    // The caller passes only the keys "velocity" and "bend", so whatever is not velocity is
    // treated as bend from here on.
    const bool velocity = key.str() == "velocity";
    const std::string path = "controllers." + std::string(key.str());
    const auto* entry = node.as_table();
    if (!entry) {
        error(node.source(),
              quoted(path) + (velocity ? " takes a table { law }" : " takes a table { to }"));
        return;
    }
    static const std::vector<std::string_view> velocityKeys = {"law"}, bendKeys = {"to"};
    for (auto&& [k, v] : *entry) {
        const std::string name(k.str());
        if (velocity && name == "law") {
            song.maps.velocityGainLaw = gainLaw(v, path + ".law");
        } else if (!velocity && name == "to") {
            if (auto c = integer(v, path + ".to", 1, 7)) song.maps.bendController = uint8_t(*c);
        } else {
            unknownKey(k, " in " + quoted(path), name, velocity ? velocityKeys : bendKeys,
                       velocity ? "velocity takes law" : "bend takes to");
        }
    }
    // Controller 0 means that bend is not mapped, which is why the valid range starts at 1 and
    // zero can serve as the sign of a missing 'to'.
    if (!velocity && !song.maps.bendController)
        error(node.source(), quoted(path) + " needs 'to', an engine controller 1..7");
}

void Reader::readControllerMap(const toml::node& node, SongSource& song) {
    const auto* table = node.as_table();
    if (!table) {
        error(node.source(),
              "'controllers' must be a table of MIDI controller = engine "
              "controller: write it as [controllers]");
        return;
    }
    // Set by the presence of the table, even an empty one, so that a song with an empty
    // [controllers] can be told from a song without it. writeMaps writes the header back on the
    // strength of this flag.
    song.maps.hasControllerMap = true;
    static const std::vector<std::string_view> keys = {"to", "scale", "initial", "law"};
    for (auto&& [key, value] : *table) {
        if (key.str() == "velocity" || key.str() == "bend") {
            readNoteMap(key, value, song);
            continue;
        }
        const auto midi =
            mapKey(key, " in [controllers] (a MIDI controller, velocity or bend)", 0, 127);
        if (!midi) continue;
        const std::string path = "controllers." + std::string(key.str());
        // Besides the sustain pedal this refuses 120, 121 and 123 to 127. Controller 122 lies in
        // the same range but may be mapped. The message points at the key, since it is the
        // controller number that is wrong and not its value.
        if (*midi == kSustainPedal || (*midi >= 120 && *midi != 122)) {
            error(key.source(),
                  "controller " + std::to_string(*midi) + " is " +
                      (*midi == kSustainPedal ? "the sustain pedal" : "a channel mode message") +
                      ", which the compiler folds into note ends; it cannot be "
                      "mapped");
            continue;
        }
        // A reference into the song's table, so the fields below are stored at once, and those the
        // file leaves out keep what the table already held.
        ControllerRoute& route = song.maps.controllers[*midi];
        if (value.is_integer()) {
            if (auto v = integer(value, path, 1, 7)) route.controller = uint8_t(*v);
            continue;
        }
        const auto* entry = value.as_table();
        if (!entry) {
            error(value.source(), quoted(path) +
                                      " takes an engine controller 1..7 or a table "
                                      "{ to, scale, initial }");
            continue;
        }
        for (auto&& [k, v] : *entry) {
            const std::string name(k.str());
            if (name == "to") {
                if (auto c = integer(v, path + ".to", 1, 7)) route.controller = uint8_t(*c);
            } else if (name == "scale") {
                // Reading as double also accepts an integer, so scale = 2 works like 2.0. The
                // condition is written as a negated range because TOML has nan, which fails both
                // comparisons and is thereby refused.
                const auto number = v.value<double>();
                if (!number || !(*number >= 0 && *number <= 16))
                    error(v.source(), quoted(path + ".scale") + " must be a number 0..16");
                else
                    route.scale = float(*number);
            } else if (name == "initial") {
                if (auto c = integer(v, path + ".initial", 0, 127)) route.initial = int16_t(*c);
            } else if (name == "law") {
                route.gainLaw = gainLaw(v, path + ".law");
            } else {
                unknownKey(k, " in " + quoted(path), name, keys,
                           "a controller takes to, scale, initial and law");
            }
        }
        // As with bend, 0 stands for a controller without a target. A table that gives only a
        // scale, for example, is reported here instead of being silently without effect.
        if (!route.controller)
            error(value.source(), quoted(path) + " needs 'to', an engine controller 1..7");
    }
}

// Passes the top-level keys to their readers and then makes the checks that need the whole
// document. The sections do not depend on their order in the file.
void Reader::read(const toml::table& root, SongSource& song) {
    static const std::vector<std::string_view> keys = {
        "midi", "endTime", "speech", "globals", "patch", "programs", "channels", "controllers"};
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
        } else if (k == "programs") {
            readProgramMap(node, " in [programs]", song.maps.programs);
        } else if (k == "channels") {
            readChannelMap(node, song);
        } else if (k == "controllers") {
            readControllerMap(node, song);
        } else {
            unknownKey(key, " at the top level", k, keys,
                       "the song file takes midi, endTime, speech, [globals], [programs], "
                       "[channels], [controllers] and [[patch]]");
        }
    }
    // Must follow the loop, when both the maps and the patches have been read. Without a usable
    // patch it is left out: the count would be 0, and the last valid number shown in the message
    // would wrap around.
    if (sawPatches && !song.patches.empty()) checkBankPrograms(song.patches.size());
    // Tests for the key and not for a usable path, so a 'midi' of the wrong type gets only the
    // message from the loop. There is no node to point at, so the message carries just the file
    // name.
    if (!root.contains("midi")) diagnostics_.add(file_, "no 'midi' key: name the song's MIDI file");
    if (!sawPatches) diagnostics_.add(file_, "no [[patch]]: the song needs at least program 0");
}

// TOML basic string with the escapes the format requires.
std::string tomlString(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: as signed chars, the bytes of UTF-8 text above 0x7F could be
    // negative, fall below 0x20 and be escaped. This way they pass through unchanged.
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

// Prefers the name of a value and falls back to the plain number. paramValue reads both forms, so
// either one leads back to the same value.
std::string paramText(const ParamInfo& info, uint8_t value) {
    const std::string_view name = enumNameOf(info, value);
    if (!name.empty()) return tomlString(name);
    return std::to_string(value);
}

// The map as the inside of an inline table, for example "0 = 5, 12 = 3, default = 1". A negative
// entry is not mapped and is left out, so the reader leaves it untouched.
std::string programMapText(const ProgramMap& map) {
    std::string text;
    for (int p = 0; p < 128; ++p)
        if (map.programs[p] >= 0)
            text += (text.empty() ? "" : ", ") + std::to_string(p) + " = " +
                    std::to_string(map.programs[p]);
    if (map.fallback >= 0)
        text +=
            (text.empty() ? "" : ", ") + std::string("default = ") + std::to_string(map.fallback);
    return text;
}

// The counterpart of readProgramMap, readChannelMap and readControllerMap: a field added to the
// maps has to be handled there and here. Sections without content are left out, except for
// [controllers], whose presence alone carries meaning.
void writeMaps(std::ostringstream& out, const SongMaps& maps) {
    if (!maps.programs.empty()) {
        out << "\n[programs]\n";
        for (int p = 0; p < 128; ++p)
            if (maps.programs.programs[p] >= 0)
                out << p << " = " << maps.programs.programs[p] << "\n";
        if (maps.programs.fallback >= 0) out << "default = " << maps.programs.fallback << "\n";
    }
    bool header = false;
    for (int m = 0; m < kMidiChannels; ++m) {
        const ChannelRoute& r = maps.channels[m];
        // Skips channels without a route. The header is written at the first channel that has one,
        // so a song without routes gets no [channels] table.
        if (!r.channel && r.program < 0 && r.programs.empty() && r.kit.empty()) continue;
        if (!header) out << "\n[channels]\n";
        header = true;
        out << m + 1 << " = ";
        // The short form fits when the target channel is the only thing set. It can be
        // dereferenced here, because a route with neither channel, program, programs nor kit was
        // skipped above.
        if (r.kit.empty() && r.program < 0 && r.programs.empty()) {
            out << int(*r.channel) + 1 << "\n";
            continue;
        }
        std::string fields;
        // Joins the fields with commas on one line, because an inline table in TOML 1.0 may not be
        // broken between its fields. The line breaks in the kit are allowed since they stand
        // inside an array.
        auto add = [&](const std::string& f) { fields += (fields.empty() ? "" : ", ") + f; };
        if (r.channel) add("to = " + std::to_string(*r.channel + 1));
        if (r.program >= 0) add("program = " + std::to_string(r.program));
        if (!r.programs.empty()) add("programs = { " + programMapText(r.programs) + " }");
        if (!r.kit.empty()) {
            std::string pieces;
            for (const KitPiece& piece : r.kit) {
                // Keys are written one by one; a range given as "36-38" comes back as 36, 37, 38,
                // which sets the same keys.
                std::string keys;
                for (int k = 0; k < 128; ++k)
                    if (piece.keys[k]) keys += (keys.empty() ? "" : ", ") + std::to_string(k);
                pieces += "\n    { name = " + tomlString(piece.name) + ", keys = [" + keys +
                          "], to = " + std::to_string(piece.channel + 1) +
                          ", program = " + std::to_string(piece.program);
                if (piece.fixedKey >= 0) pieces += ", key = " + std::to_string(piece.fixedKey);
                pieces += " },";
            }
            add("kit = [" + pieces + "\n]");
        }
        out << "{ " << fields << " }\n";
    }
    if (maps.hasControllerMap) {
        out << "\n[controllers]\n";
        for (int c = 0; c < 128; ++c) {
            const ControllerRoute& r = maps.controllers[c];
            if (!r.controller) continue;
            out << c << " = { to = " << int(r.controller);
            // Values with a built-in meaning are left out: a scale of 1, a negative 'initial' for
            // none, and the linear law. This relies on a new ControllerRoute starting with them,
            // as the reader changes only what the file names.
            if (r.scale != 1.0f) out << ", scale = " << r.scale;
            if (r.initial >= 0) out << ", initial = " << r.initial;
            if (r.gainLaw) out << ", law = \"gain\"";
            out << " }\n";
        }
        if (maps.velocityGainLaw) out << "velocity = { law = \"gain\" }\n";
        if (maps.bendController) out << "bend = { to = " << int(maps.bendController) << " }\n";
    }
}
}  // namespace

// Counts 4 bytes, another 4 for each text, and then the texts with one extra byte apiece. For "AB"
// and an empty text that is 4 + 8 + 3 + 1 = 16. No texts take no bytes at all. Lengths are in
// bytes, so a character outside ASCII counts more than once.
size_t speechBlockSize(const std::vector<std::string>& texts) {
    if (texts.empty()) return 0;
    size_t size = 4 + 4 * texts.size();
    for (const std::string& t : texts) size += t.size() + 1;
    return size;
}

namespace {

// The TOML reader descends once per dotted key part and per nested array or inline table; a
// key of a hundred thousand parts would overflow the stack. Song files nest a few levels, so
// the text is refused before the reader sees it when a key has more than kMaxKeyParts parts or
// brackets nest deeper than kMaxDepth. Strings and comments are skipped.
bool checkNesting(const std::string& text, const std::string& fileName, Diagnostics& diagnostics) {
    constexpr int kMaxKeyParts = 32;
    constexpr int kMaxDepth = 32;
    uint32_t line = 1, column = 0;
    // 'parts' starts at 1 because a key without dots is one part already, and it begins anew with
    // each line, bracket, '=' or ','. 'depth' survives line ends, since arrays may span lines.
    int parts = 1, depth = 0;
    for (size_t i = 0; i < text.size(); ++i, ++column) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            column = 0;
            parts = 1;
            continue;
        }
        // Stops before the newline, so that the branch above still sees it, counts the line and
        // resets the parts.
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            // A string, basic or literal, one line or three quotes; a dotted key may quote its
            // parts, so a string does not end the run of parts.
            const bool multi = text.compare(i, 3, std::string(3, c)) == 0;
            i += multi ? 3 : 1;
            while (i < text.size()) {
                if (text[i] == '\n') ++line;
                // In a basic string a backslash takes the next character with it, so \" does not
                // end the string. Literal strings in single quotes have no escapes. The step may
                // go beyond the end of the text; the loop conditions then finish the scan.
                if (c == '"' && text[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (text[i] == c && (!multi || text.compare(i, 3, std::string(3, c)) == 0)) {
                    // Leaves i on the last closing quote, and the step of the outer loop moves
                    // past it.
                    i += multi ? 2 : 0;
                    break;
                }
                // An unclosed one-line string ends at the line break here, so that the rest of the
                // file is still scanned. Reporting the missing quote is left to the parser.
                if (!multi && text[i] == '\n') break;
                ++i;
            }
            continue;
        }
        if (c == '.') {
            // Dots are counted without asking whether they belong to a key. In a number such as
            // 0.5 a dot adds one part at most, as '=' or ',' has reset the count before it. A key
            // of 32 parts has 31 dots and passes; the 32nd dot is refused.
            if (++parts > kMaxKeyParts) {
                diagnostics.add(
                    fileName, line, column + 1,
                    "a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts");
                return false;
            }
        } else if (c == '[' || c == '{') {
            // Table headers count too: [[patch]] goes to depth 2 and returns to 0, so it does not
            // add to the depth of the lines below it.
            parts = 1;
            if (++depth > kMaxDepth) {
                diagnostics.add(fileName, line, column + 1,
                                "arrays, tables or table names nested more than " +
                                    std::to_string(kMaxDepth) + " deep");
                return false;
            }
        } else if (c == ']' || c == '}') {
            parts = 1;
            // A stray closing bracket must not push the depth below zero, or deeper nesting later
            // in the text would be counted too low.
            if (depth > 0) --depth;
        } else if (c == '=' || c == ',') {
            parts = 1;
        }
    }
    return true;
}

}  // namespace

bool readSongFile(const std::string& text, const std::string& fileName, SongSource& song,
                  Diagnostics& diagnostics, Phonemizer* phonemizer) {
    // Nothing from an earlier read remains in the song. When the function returns false, the song
    // may be partly filled and should not be used.
    song = SongSource{};
    // The diagnostics may already hold errors from other inputs. Comparing with this count makes
    // the result depend only on what is added here.
    const size_t before = diagnostics.lines.size();
    if (!checkNesting(text, fileName, diagnostics)) return false;
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& e) {
        // A syntax error ends the reading at once with a single message, as there is no tree for
        // the Reader to check.
        diagnostics.add(fileName, e.source().begin.line, e.source().begin.column,
                        std::string(e.description()));
        return false;
    }
    // The Reader lives for this one statement. The tree outlives it, which matters because the
    // Reader works with pointers to its nodes.
    Reader(fileName, diagnostics, phonemizer).read(root, song);
    return diagnostics.lines.size() == before;
}

// Writes text that readSongFile can read again. Speech texts are written as the phoneme strings
// the song holds, so a text that was given as words does not return to that form.
std::string writeSongFile(const SongSource& song) {
    std::ostringstream out;
    out << "# vantorelle song file: MIDI file, global settings, patches and speech texts.\n";
    out << "# Keys and values are described in docs/song-format.md.\n\n";
    // The keys midi, endTime and speech must come before the first header, because TOML assigns
    // whatever follows a header to that table.
    out << "midi = " << tomlString(song.midi) << "\n";
    // Tests whether a value is present, not whether it is nonzero, so an end time of 0 is written
    // too.
    if (song.endTime) out << "endTime = " << *song.endTime << "\n";
    if (!song.speechTexts.empty()) {
        out << "speech = [\n";
        for (const std::string& t : song.speechTexts) out << "    " << tomlString(t) << ",\n";
        out << "]\n";
    }
    writeMaps(out, song.maps);
    out << "\n[globals]\n";
    // Globals are written in full, unlike patch parameters, so the file shows their values without
    // reference to defaults.
    for (int i = 0; i < kGlobalParamCount; ++i)
        out << globalParam(i).key << " = " << paramText(globalParam(i), song.globals[i]) << "\n";
    // The reader fills a new patch with the same record, so parameters equal to it can be left out
    // below without changing the result.
    const PatchRecord neutral = neutralPatch();
    for (size_t p = 0; p < song.patches.size(); ++p) {
        const PatchRecord& patch = song.patches[p];
        out << "\n[[patch]]\nprogram = " << p << "\n";
        // The list of names may be shorter than the list of patches, hence the test of the index
        // before the access. A patch without a name is given one from its number, such as "program
        // 3", and will carry that name when read again.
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
                // An empty name means that the source is not in the list; its number is written
                // instead, which routeSource accepts. The destination below follows the same rule,
                // with kPatchParamCount as the limit for looking up a key.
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
