/*
 * Turns the summary of a MIDI file into the text of a starting song file. First the channels that
 * play and the drum pieces are gathered, squeezed into fifteen engine channels and numbered, and
 * the instruments they use get bank programs; then the sections are written from those tables. The
 * order matters: the bank is built after the folding, so a folded drum piece asks for no patch of
 * its own, and the text needs both the channel numbers and the bank. Channels are counted from 0
 * inside and written from 1. Nothing is kept between calls.
 */
#include "tools/songc/SongInit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <vector>

#include "tools/songc/GeneralMidi.h"
#include "tools/songc/Palette.h"
#include "tools/songc/SongMaps.h"

namespace vantorelle::songc {

namespace {

// Engine channels 0 to 14 are handed out below; index 15 is never given to a melodic channel or a
// kit piece.
constexpr int kMusicChannels = 15;  // channel 16 feeds the speech voice

// The engine controllers the starting song file maps the usual MIDI controllers to; the palette
// patches' routes read them (Palette.h).
struct ControllerLine {
    // An initial of -1 leaves the initial key out of the written entry.
    int midi, engine, initial;
    const char* what;
};
constexpr ControllerLine kControllers[] = {
    {1, 2, -1, "modulation wheel: vibrato or filter movement"},
    {7, 7, 100, "channel volume"},
    {10, 1, 64, "pan"},
    {11, 6, 127, "expression: with volume, the channel volume"},
    {91, 3, 40, "reverb send"},
};

// Fixed keys for the kit pieces whose patch is tuned to one key.
int fixedKey(Instrument piece) {
    if (piece == Instrument::kKick) return 43;
    if (piece == Instrument::kSnare) return 64;
    // -1 means no key is written, so the notes keep their own. The folded drums piece ends here
    // too, as it can hold several drum keys.
    return -1;
}

// The search resumes where the replacement was put in, not behind it, so the new text must not
// contain the searched text, nor may the searched text be empty, or the loop would not end. The
// callers replace names in braces with decimal numbers.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with);
    return text;
}

std::string tomlQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Quotes and backslashes need an escape in a TOML basic string: a\b becomes a\\b.
        if (c == '"' || c == '\\') out += '\\';
        // Control characters are dropped. The cast keeps bytes from 0x80 up, such as those of
        // UTF-8 names, from counting as negative and being dropped too where char is signed.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    return out + "\"";
}

struct MelodicChannel {
    int midi;
    uint32_t notes;
    Instrument first;  // the instrument of its first program
    // A MIDI channel number, not an index into the vector; -1 while the channel keeps an engine
    // channel of its own.
    int mergedInto = -1;
};

struct Piece {
    Instrument instrument;
    std::vector<int> keys;
    uint32_t notes = 0;
    // Engine channel from 0, set once the melodic channels have theirs.
    int channel = -1;
};

}  // namespace

// Needs at least one entry in the tempo map and at least one program for each melodic channel with
// notes, because the first and last elements are read without a check.
std::string initSongText(const MidiSummary& s, const std::string& midiPath) {
    // The channels that play, and the kit pieces the drum channel needs.
    std::vector<MelodicChannel> melodic;
    for (int ch = 0; ch < kMidiChannels; ++ch) {
        const MidiSummary::Channel& c = s.channels[ch];
        // Silent channels take no engine channel. The drum channel is left to the kit loop, which
        // splits it by key.
        if (!c.notes || ch == kGeneralMidiDrumChannel) continue;
        melodic.push_back({ch, c.notes, instrumentForProgram(c.programs.front())});
    }
    std::vector<Piece> pieces;
    std::vector<int> unmappedKeys;
    for (const auto& [key, count] : s.channels[kGeneralMidiDrumChannel].keys) {
        const Instrument instrument = instrumentForDrumKey(key);
        // kCount marks a key without a palette instrument; it is remembered for the note under the
        // kit.
        if (instrument == Instrument::kCount) {
            unmappedKeys.push_back(key);
            continue;
        }
        auto it = std::find_if(pieces.begin(), pieces.end(),
                               [&](const Piece& p) { return p.instrument == instrument; });
        // Several keys can share an instrument, so a new piece is made just for the first of them.
        // The insertion returns a fresh iterator, as growing the vector may invalidate the old
        // one.
        if (it == pieces.end()) it = pieces.insert(pieces.end(), Piece{instrument, {}});
        it->keys.push_back(key);
        it->notes += count;
    }
    // Palette order settles which piece gets the lower engine channel, and it is also the order
    // that equal note counts keep in the folding below.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.instrument < b.instrument; });

    // Fifteen channels: merge the quietest melodic channels while even one kit channel would
    // not fit, then fold the kit pieces that do not fit into one "drums" piece.
    auto active = [&] {
        return int(std::count_if(melodic.begin(), melodic.end(),
                                 [](const MelodicChannel& m) { return m.mergedInto < 0; }));
    };
    // One channel is held back for the drums if any piece exists, so kitRoom below is at least 1
    // whenever there are pieces. With 15 melodic channels and drums, 15 + 1 > 15 merges one
    // channel and leaves 14 + 1.
    const int kitMinimum = pieces.empty() ? 0 : 1;
    while (active() + kitMinimum > kMusicChannels) {
        MelodicChannel* quietest = nullptr;
        for (MelodicChannel& m : melodic)
            if (m.mergedInto < 0 && (!quietest || m.notes < quietest->notes)) quietest = &m;
        MelodicChannel* target = nullptr;
        for (MelodicChannel& m : melodic) {
            if (&m == quietest || m.mergedInto >= 0) continue;
            // A target with the same first instrument wins over one with another, since merged
            // channels end up on one patch. Between equals the one with fewer notes wins, and on a
            // tie the lower channel stays.
            const bool same = m.first == quietest->first;
            const bool targetSame = target && target->first == quietest->first;
            if (!target || (same && !targetSame) || (same == targetSame && m.notes < target->notes))
                target = &m;
        }
        quietest->mergedInto = target->midi;
        // The target now counts the notes of both, so a further round would rank it by its real
        // load.
        target->notes += quietest->notes;
    }
    const int kitRoom = kMusicChannels - active();
    if (int(pieces.size()) > kitRoom) {
        // The busiest pieces keep channels of their own. With 12 melodic channels and 5 pieces
        // kitRoom is 3: the two with the most notes stay, and the other three share the last
        // channel.
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const Piece& a, const Piece& b) { return a.notes > b.notes; });
        Piece merged{Instrument::kDrums, {}};
        // Starts at kitRoom - 1 because the merged piece itself needs one channel; with kitRoom 1
        // all pieces are folded.
        for (size_t i = size_t(kitRoom - 1); i < pieces.size(); ++i) {
            merged.keys.insert(merged.keys.end(), pieces[i].keys.begin(), pieces[i].keys.end());
            merged.notes += pieces[i].notes;
        }
        std::sort(merged.keys.begin(), merged.keys.end());
        pieces.resize(size_t(kitRoom - 1));
        pieces.push_back(merged);
    }

    // Engine channels: a melodic channel keeps its number where it can; channel 16 and the
    // kit pieces take the free ones, lowest first.
    std::array<int, kMidiChannels> engine;
    engine.fill(-1);
    std::array<bool, kMidiChannels> taken{};
    // Channels that can keep their number claim it before any free one is handed out; otherwise
    // MIDI channel 16 could take a number that a later channel wants to keep.
    for (MelodicChannel& m : melodic)
        if (m.mergedInto < 0 && m.midi < kMusicChannels) {
            engine[m.midi] = m.midi;
            taken[m.midi] = true;
        }
    // Cannot run past the array: at most 15 channels are asked for in all and those already taken
    // lie in 0 to 14, so the lowest free one is at most 14.
    auto nextFree = [&] {
        int e = 0;
        while (taken[e]) ++e;
        taken[e] = true;
        return e;
    };
    for (MelodicChannel& m : melodic)
        if (m.mergedInto < 0 && engine[m.midi] < 0) engine[m.midi] = nextFree();
    for (MelodicChannel& m : melodic)
        if (m.mergedInto >= 0) {
            // Follows the merges to the channel that was kept, whose engine number is already set.
            // Storing that root lets the [channels] section look it up in one step.
            int root = m.mergedInto;
            while (true) {
                auto it = std::find_if(melodic.begin(), melodic.end(),
                                       [&](const MelodicChannel& x) { return x.midi == root; });
                if (it->mergedInto < 0) break;
                root = it->mergedInto;
            }
            engine[m.midi] = engine[root];
            m.mergedInto = root;
        }
    for (Piece& p : pieces) p.channel = nextFree();

    // The bank: the palette instruments in use, in palette order.
    std::array<bool, kInstrumentCount> used{};
    std::map<int, Instrument> programInstrument;  // every program a melodic channel plays
    // Merged channels count here too, so their programs also appear in [programs].
    for (const MelodicChannel& m : melodic)
        for (uint8_t p : s.channels[m.midi].programs) {
            programInstrument[p] = instrumentForProgram(p);
            used[int(instrumentForProgram(p))] = true;
        }
    for (const Piece& p : pieces) used[int(p.instrument)] = true;
    if (std::none_of(used.begin(), used.end(), [](bool u) { return u; }))
        used[int(Instrument::kPluck)] = true;  // a file without notes still gets a patch
    // Palette index to bank program, -1 for unused. Numbers are dense: if just palette entries 2
    // and 5 are used, they become programs 0 and 1.
    std::array<int, kInstrumentCount> bank;
    bank.fill(-1);
    int programs = 0;
    for (int i = 0; i < kInstrumentCount; ++i)
        if (used[i]) bank[i] = programs++;
    // The first melodic channel's first instrument is surely in the bank. Without melodic channels
    // 0 is valid, as at least one patch is in use.
    const int fallback = melodic.empty() ? 0 : bank[int(melodic.front().first)];

    std::string out;
    char line[512];
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        out += line;
    };
    out +=
        "# Starting song file written by vantorelle-songc --init: the MIDI file's channels,\n"
        "# programs, drum keys and controllers placed on the synthesizer, and a patch for\n"
        "# each instrument family it uses. docs/song-format.md describes every key.\n\n";
    out += "midi = " + tomlQuoted(midiPath) + "\n";
    // Two seconds in ticks at the last tempo: with 480 ticks and 500000 microseconds a quarter, 2
    // * 480 * 1000000 / 500000 = 1920. The lower bound of 1 avoids a division by zero.
    const uint64_t tail =
        2ull * s.division * 1000000ull / std::max<uint32_t>(1, s.tempoMap.back().microsPerQuarter);
    // The sum is formed in 64 bits and then held to the 32-bit maximum.
    add("endTime = %llu           # the last tick, plus two seconds for the tails\n",
        (unsigned long long)std::min<uint64_t>(s.lastTick + tail, 0xFFFFFFFFull));

    // Globals: a hall, an echo of a dotted eighth and a quarter at the first tempo, a limiter.
    const double quarterSamples = s.tempoMap.front().microsPerQuarter * 44100.0 / 1e6;
    // One step is 248 samples. At 500000 microseconds a quarter has 22050 samples, which gives 89,
    // and the dotted eighth gives 67. Slow tempos stop at 127: at 1000000 microseconds both delays
    // do.
    auto delayStep = [](double samples) { return std::clamp(int(samples / 248.0 + 0.5), 1, 127); };
    out +=
        "\n[globals]\nreverbTime = 70\nreverbDamping = 90\nreverbLowCut = 40\n"
        "reverbGain = 80\ndelayMix = 80\ndelayFeedback = 84\n";
    add("delayTimeL = %d          # a dotted eighth at the first tempo\n",
        delayStep(quarterSamples * 0.75));
    add("delayTimeR = %d          # a quarter\n", delayStep(quarterSamples));
    out +=
        "lowCut = 7\ncompMode = \"peak\"        # master limiter\ncompStereo = \"stereo\"\n"
        "compLookahead = 2\ncompThreshold = 87\ncompRatio = 126\ncompAttack = 0\n"
        "compRelease = 72\n";

    out +=
        "\n# General MIDI program -> program of the bank below, by instrument family.\n"
        "[programs]\n";
    for (const auto& [program, instrument] : programInstrument)
        add("%d = %d%*s# %s (%s) -> %s\n", program, bank[int(instrument)],
            program < 10    ? 6
            : program < 100 ? 5
                            : 4,
            "", std::string(gmProgramName(program)).c_str(),
            std::string(gmFamilyName(program)).c_str(),
            std::string(palettePatch(instrument).name).c_str());
    add("default = %d      # programs the file selects but plays no note with\n", fallback);

    out +=
        "\n# MIDI channel -> synthesizer channel 1..15 (16 feeds the speech voice).\n"
        "[channels]\n";
    // The channel must be in the list, as the result is not checked; it is called with the root of
    // a merge, which is.
    auto byMidi = [&](int midi) -> const MelodicChannel& {
        return *std::find_if(melodic.begin(), melodic.end(),
                             [&](const MelodicChannel& x) { return x.midi == midi; });
    };
    for (const MelodicChannel& m : melodic) {
        std::string plays;
        for (uint8_t p : s.channels[m.midi].programs)
            plays += (plays.empty() ? "" : ", ") + std::string(gmProgramName(p));
        // True on both sides of a merge. The kept channel needs a fixed program too, or its
        // program changes would alter the patch that the others share.
        const bool shared = m.mergedInto >= 0 || std::any_of(melodic.begin(), melodic.end(),
                                                             [&](const MelodicChannel& x) {
                                                                 return x.mergedInto == m.midi;
                                                             });
        if (shared) {  // one patch for all: the first instrument of the channel kept
            const MelodicChannel& root = m.mergedInto >= 0 ? byMidi(m.mergedInto) : m;
            add("%d = { to = %d, program = %d }    # %s; shares channel %d\n", m.midi + 1,
                engine[m.midi] + 1, bank[int(root.first)], plays.c_str(), engine[m.midi] + 1);
            continue;
        }
        add("%d = %d%*s# %s\n", m.midi + 1, engine[m.midi] + 1, m.midi < 9 ? 6 : 5, "",
            plays.c_str());
    }
    if (!pieces.empty()) {
        out +=
            "\n# The drum channel split by key: each piece on its own channel and patch.\n"
            "[channels.10]\nkit = [\n";
        for (const Piece& p : pieces) {
            std::string keys, names;
            for (int k : p.keys) {
                keys += (keys.empty() ? "" : ", ") + std::to_string(k);
                names += (names.empty() ? "" : ", ") + std::string(gmDrumName(k));
            }
            const PalettePatch& patch = palettePatch(p.instrument);
            add("    # %s\n", names.c_str());
            add("    { name = \"%s\", keys = [%s], to = %d, program = %d",
                std::string(patch.name).c_str(), keys.c_str(), p.channel + 1,
                bank[int(p.instrument)]);
            if (fixedKey(p.instrument) >= 0) add(", key = %d", fixedKey(p.instrument));
            out += " },\n";
        }
        out += "]\n";
        if (!unmappedKeys.empty()) {
            out += "# Keys outside the General MIDI kit, left out:";
            for (int k : unmappedKeys) add(" %d", k);
            out += "\n";
        }
    }

    out +=
        "\n# MIDI controller -> synthesizer controller 1..7, which the patches' routes read;\n"
        "# initial: the value before the file sends one.\n[controllers]\n";
    for (const ControllerLine& c : kControllers) {
        std::string entry = std::to_string(c.midi) + " = { to = " + std::to_string(c.engine);
        if (c.initial >= 0) entry += ", initial = " + std::to_string(c.initial);
        entry += " }";
        // Pads to 31 columns so that the remarks line up, with at least one space before each.
        entry.resize(std::max<size_t>(entry.size() + 1, 31), ' ');
        out += entry + "# " + c.what + "\n";
    }

    for (int i = 0; i < kInstrumentCount; ++i) {
        if (bank[i] < 0) continue;
        const PalettePatch& patch = palettePatch(Instrument(i));
        std::string standsFor;
        for (const auto& [program, instrument] : programInstrument)
            if (int(instrument) == i)
                standsFor += (standsFor.empty() ? "" : ", ") + std::string(gmProgramName(program));
        // For an instrument that plays a kit piece, this replaces the program names gathered
        // above.
        for (const Piece& p : pieces)
            if (int(p.instrument) == i) standsFor = "the drum channel's " + std::string(patch.name);
        add("\n# %s: %s.\n", std::string(patch.name).c_str(), std::string(patch.standsFor).c_str());
        if (!standsFor.empty()) out += "# Plays " + standsFor + ".\n";
        add("[[patch]]\nprogram = %d\nname = \"%s\"\n", bank[i], std::string(patch.name).c_str());
        out += patch.body;
        // Volume gets 60 and expression 30 percent of the patch's level, rounded to the nearest
        // whole number by the + 5: level 90 gives 54 and 27.
        std::string routes = replaceAll(std::string(commonRoutes()), "{volume}",
                                        std::to_string((patch.level * 6 + 5) / 10));
        routes = replaceAll(routes, "{expression}", std::to_string((patch.level * 3 + 5) / 10));
        routes = replaceAll(routes, "{reverb}", std::to_string(patch.reverb));
        // The common routes come first and the patch's own follow in the same list.
        out += "routes = [\n" + routes + std::string(patch.routes) + "]\n";
    }
    return out;
}

}  // namespace vantorelle::songc
