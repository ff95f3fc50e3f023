#include "tools/songc/SongInit.h"

#include <algorithm>
#include <array>
#include <cmath>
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
// patches' routes read them (Palette.h). Volume and expression are General MIDI gains onto one
// controller, which multiplies them.
struct ControllerLine {
    int midi, engine, initial;
    bool gain;
    const char* what;
};
constexpr ControllerLine kControllers[] = {
    {1, 2, -1, false, "modulation wheel: vibrato or filter movement"},
    {7, 7, 100, true, "channel volume, 40 log10(x / 127) dB"},
    {10, 1, 64, false, "pan"},
    {11, 7, 127, true, "expression: the same curve, times the volume"},
    {91, 3, 40, false, "reverb send"},
};
constexpr int kBendController = 4;
// Bend range of the pitched patches: General MIDI's 2 semitones, or 12 when the file sets
// ranges of its own (registered parameter 0), which then scale into it.
constexpr int kDefaultBendRange = 2;
constexpr int kWideBendRange = 12;
constexpr int kTranspose = 76;  // +12: note 69 sounds at 440 Hz, as General MIDI files expect

// Fixed keys for the kit pieces whose patch is tuned to one key.
int fixedKey(Instrument piece) {
    if (piece == Instrument::kKick) return 43;
    if (piece == Instrument::kSnare) return 64;
    // -1 means no key is written, so the notes keep their own. The folded drums piece ends here
    // too, as it can hold several drum keys.
    return -1;
}

bool isKitPiece(Instrument instrument) {
    return instrument >= Instrument::kKick;
}

// The search resumes where the replacement was put in, not behind it, so the new text must not
// contain the searched text, nor may the searched text be empty, or the loop would not end. The
// callers replace names in braces with decimal numbers.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with);
    return text;
}

// A TOML basic string that reads back as exactly these bytes: quotes, backslashes and control
// characters escaped (a file name may hold any of them).
std::string tomlQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct MelodicChannel {
    int midi;
    uint32_t notes;
    uint8_t firstProgram;  // the program it plays first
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

// One patch of the bank: a palette sound at the level of one General MIDI program (-1 for a
// kit piece, at its own level).
struct BankEntry {
    Instrument instrument;
    int program;
    bool operator==(const BankEntry&) const = default;
};

BankEntry entryForProgram(int program) {
    return {instrumentForProgram(program), program};
}

// What the starting song file says, worked out before it is written.
struct InitPlan {
    std::vector<MelodicChannel> melodic;
    std::vector<Piece> pieces;
    std::vector<int> unmappedKeys;
    std::array<int, kMidiChannels> engine;  // per MIDI channel, -1 none
    std::vector<BankEntry> bank;            // bank program -> entry
    std::map<int, int> programBank;         // every program a melodic channel plays
    int fallback = 0;
    int bendRange = kDefaultBendRange;

    int bankOf(const BankEntry& e) const {
        return int(std::find(bank.begin(), bank.end(), e) - bank.begin());
    }
    const MelodicChannel& byMidi(int midi) const {
        return *std::find_if(melodic.begin(), melodic.end(),
                             [&](const MelodicChannel& x) { return x.midi == midi; });
    }
};

// The channels that play, and the kit pieces the drum channel needs.
void collectChannels(const MidiSummary& s, InitPlan& plan) {
    for (int ch = 0; ch < kMidiChannels; ++ch) {
        const MidiSummary::Channel& c = s.channels[ch];
        if (!c.notes || ch == kGeneralMidiDrumChannel) continue;
        plan.melodic.push_back({ch, c.notes, c.programs.front()});
        if (c.controllers.count(100) || c.controllers.count(101)) plan.bendRange = kWideBendRange;
    }
    for (const auto& [key, count] : s.channels[kGeneralMidiDrumChannel].keys) {
        const Instrument instrument = instrumentForDrumKey(key);
        if (instrument == Instrument::kCount) {
            plan.unmappedKeys.push_back(key);
            continue;
        }
        auto it = std::find_if(plan.pieces.begin(), plan.pieces.end(),
                               [&](const Piece& p) { return p.instrument == instrument; });
        if (it == plan.pieces.end())
            it = plan.pieces.insert(plan.pieces.end(), Piece{instrument, {}});
        it->keys.push_back(key);
        it->notes += count;
    }
    std::sort(plan.pieces.begin(), plan.pieces.end(),
              [](const Piece& a, const Piece& b) { return a.instrument < b.instrument; });
}

int activeChannels(const InitPlan& plan) {
    return int(std::count_if(plan.melodic.begin(), plan.melodic.end(),
                             [](const MelodicChannel& m) { return m.mergedInto < 0; }));
}

// Fifteen channels: merge the quietest melodic channels into one of the same instrument (or
// the quietest other) while even one kit channel would not fit.
void mergeMelodicChannels(InitPlan& plan) {
    const int kitMinimum = plan.pieces.empty() ? 0 : 1;
    auto instrument = [](const MelodicChannel& m) { return instrumentForProgram(m.firstProgram); };
    while (activeChannels(plan) + kitMinimum > kMusicChannels) {
        MelodicChannel* quietest = nullptr;
        for (MelodicChannel& m : plan.melodic)
            if (m.mergedInto < 0 && (!quietest || m.notes < quietest->notes)) quietest = &m;
        MelodicChannel* target = nullptr;
        for (MelodicChannel& m : plan.melodic) {
            if (&m == quietest || m.mergedInto >= 0) continue;
            const bool same = instrument(m) == instrument(*quietest);
            const bool targetSame = target && instrument(*target) == instrument(*quietest);
            if (!target || (same && !targetSame) || (same == targetSame && m.notes < target->notes))
                target = &m;
        }
        quietest->mergedInto = target->midi;
        target->notes += quietest->notes;
    }
}

// The kit pieces that do not fit the channels left fold into one "drums" piece.
void foldKitPieces(InitPlan& plan) {
    const int kitRoom = kMusicChannels - activeChannels(plan);
    std::vector<Piece>& pieces = plan.pieces;
    if (int(pieces.size()) <= kitRoom) return;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.notes > b.notes; });
    Piece merged{Instrument::kDrums, {}};
    for (size_t i = size_t(kitRoom - 1); i < pieces.size(); ++i) {
        merged.keys.insert(merged.keys.end(), pieces[i].keys.begin(), pieces[i].keys.end());
        merged.notes += pieces[i].notes;
    }
    std::sort(merged.keys.begin(), merged.keys.end());
    pieces.resize(size_t(kitRoom - 1));
    pieces.push_back(merged);
}

// Engine channels: a melodic channel keeps its number where it can; channel 16, the merged
// channels' roots and the kit pieces take the free ones, lowest first.
void assignEngineChannels(InitPlan& plan) {
    plan.engine.fill(-1);
    std::array<bool, kMidiChannels> taken{};
    for (const MelodicChannel& m : plan.melodic)
        if (m.mergedInto < 0 && m.midi < kMusicChannels) {
            plan.engine[m.midi] = m.midi;
            taken[m.midi] = true;
        }
    auto nextFree = [&] {
        int e = 0;
        while (taken[e]) ++e;
        taken[e] = true;
        return e;
    };
    for (const MelodicChannel& m : plan.melodic)
        if (m.mergedInto < 0 && plan.engine[m.midi] < 0) plan.engine[m.midi] = nextFree();
    for (MelodicChannel& m : plan.melodic) {
        if (m.mergedInto < 0) continue;
        int root = m.mergedInto;
        while (plan.byMidi(root).mergedInto >= 0) root = plan.byMidi(root).mergedInto;
        plan.engine[m.midi] = plan.engine[root];
        m.mergedInto = root;
    }
    for (Piece& p : plan.pieces) p.channel = nextFree();
}

// The bank: a patch per General MIDI program in use, its palette sound at the program's
// level, and one per kit piece, in palette order.
void buildBank(const MidiSummary& s, InitPlan& plan) {
    std::vector<BankEntry> used;
    for (const MelodicChannel& m : plan.melodic)
        for (uint8_t p : s.channels[m.midi].programs) used.push_back(entryForProgram(p));
    for (const Piece& p : plan.pieces) used.push_back({p.instrument, -1});
    if (used.empty()) used.push_back(entryForProgram(0));  // a file without notes still plays
    std::sort(used.begin(), used.end(), [](const BankEntry& a, const BankEntry& b) {
        return a.instrument != b.instrument ? a.instrument < b.instrument : a.program < b.program;
    });
    used.erase(std::unique(used.begin(), used.end()), used.end());
    plan.bank = used;
    for (const MelodicChannel& m : plan.melodic)
        for (uint8_t p : s.channels[m.midi].programs)
            plan.programBank[p] = plan.bankOf(entryForProgram(p));
    plan.fallback =
        plan.melodic.empty() ? 0 : plan.bankOf(entryForProgram(plan.melodic.front().firstProgram));
}

// snprintf onto a string.
template <typename... Args>
void add(std::string& out, const char* fmt, Args... args) {
    char line[512];
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
}

// The tail after the last event: the longest release in the bank falling 60 dB, then the hall.
double tailSeconds(const InitPlan& plan) {
    int release = 0;
    for (const BankEntry& e : plan.bank)
        release = std::max(release, palettePatch(e.instrument).release);
    return releaseSeconds(release) + kHallSeconds;
}

void writeHeader(std::string& out, const MidiSummary& s, const InitPlan& plan,
                 const std::string& midiPath) {
    out +=
        "# Starting song file written by vantorelle-songc --init: the MIDI file's channels,\n"
        "# programs, drum keys and controllers placed on the synthesizer, and a patch for\n"
        "# each program it plays, balanced as General MIDI players balance them.\n"
        "# docs/song-format.md describes every key.\n\n";
    out += "midi = " + tomlQuoted(midiPath) + "\n";
    const double seconds = tailSeconds(plan);
    const double ticks =
        seconds * 1e6 * s.division / std::max<uint32_t>(1, s.tempoMap.back().microsPerQuarter);
    add(out,
        "endTime = %llu           # the last tick, plus %.1f s for the longest release and the "
        "hall\n",
        (unsigned long long)std::min<uint64_t>(s.lastTick + uint64_t(std::ceil(ticks)),
                                               0xFFFFFFFFull),
        seconds);
}

// A hall, an echo of a dotted eighth and a quarter at the first tempo, a limiter.
void writeGlobals(std::string& out, const MidiSummary& s) {
    const double quarterSamples = s.tempoMap.front().microsPerQuarter * 44100.0 / 1e6;
    auto delayStep = [](double samples) { return std::clamp(int(samples / 248.0 + 0.5), 1, 127); };
    out +=
        "\n[globals]\nreverbTime = 70\nreverbDamping = 90\nreverbLowCut = 40\n"
        "reverbGain = 80\ndelayMix = 80\ndelayFeedback = 84\n";
    add(out, "delayTimeL = %d          # a dotted eighth at the first tempo\n",
        delayStep(quarterSamples * 0.75));
    add(out, "delayTimeR = %d          # a quarter\n", delayStep(quarterSamples));
    out +=
        "lowCut = 7\ncompMode = \"peak\"        # master limiter\ncompStereo = \"stereo\"\n"
        "compLookahead = 2\ncompThreshold = 87\ncompRatio = 126\ncompAttack = 0\n"
        "compRelease = 72\n";
}

std::string entryName(const BankEntry& e) {
    std::string name(palettePatch(e.instrument).name);
    if (e.program >= 0) name += ": " + std::string(gmProgramName(e.program));
    return name;
}

void writePrograms(std::string& out, const InitPlan& plan) {
    out +=
        "\n# General MIDI program -> program of the bank below, by instrument family.\n"
        "[programs]\n";
    for (const auto& [program, bank] : plan.programBank)
        add(out, "%d = %d%*s# %s (%s) -> %s\n", program, bank,
            program < 10    ? 6
            : program < 100 ? 5
                            : 4,
            "", std::string(gmProgramName(program)).c_str(),
            std::string(gmFamilyName(program)).c_str(),
            std::string(palettePatch(plan.bank[size_t(bank)].instrument).name).c_str());
    add(out, "default = %d      # programs the file selects but plays no note with\n",
        plan.fallback);
}

void writeChannels(std::string& out, const MidiSummary& s, const InitPlan& plan) {
    out +=
        "\n# MIDI channel -> synthesizer channel 1..15 (16 feeds the speech voice).\n"
        "[channels]\n";
    for (const MelodicChannel& m : plan.melodic) {
        std::string plays;
        for (uint8_t p : s.channels[m.midi].programs)
            plays += (plays.empty() ? "" : ", ") + std::string(gmProgramName(p));
        const bool shared =
            m.mergedInto >= 0 ||
            std::any_of(plan.melodic.begin(), plan.melodic.end(),
                        [&](const MelodicChannel& x) { return x.mergedInto == m.midi; });
        const int engine = plan.engine[m.midi] + 1;
        if (shared) {  // one patch for all: the first instrument of the channel kept
            const MelodicChannel& root = m.mergedInto >= 0 ? plan.byMidi(m.mergedInto) : m;
            add(out, "%d = { to = %d, program = %d }    # %s; shares channel %d\n", m.midi + 1,
                engine, plan.bankOf(entryForProgram(root.firstProgram)), plays.c_str(), engine);
            continue;
        }
        add(out, "%d = %d%*s# %s\n", m.midi + 1, engine, m.midi < 9 ? 6 : 5, "", plays.c_str());
    }
}

void writeKit(std::string& out, const InitPlan& plan) {
    if (plan.pieces.empty()) return;
    out +=
        "\n# The drum channel split by key: each piece on its own channel and patch.\n"
        "[channels.10]\nkit = [\n";
    for (const Piece& p : plan.pieces) {
        std::string keys, names;
        for (int k : p.keys) {
            keys += (keys.empty() ? "" : ", ") + std::to_string(k);
            names += (names.empty() ? "" : ", ") + std::string(gmDrumName(k));
        }
        add(out, "    # %s\n", names.c_str());
        add(out, "    { name = \"%s\", keys = [%s], to = %d, program = %d",
            std::string(palettePatch(p.instrument).name).c_str(), keys.c_str(), p.channel + 1,
            plan.bankOf({p.instrument, -1}));
        if (fixedKey(p.instrument) >= 0) add(out, ", key = %d", fixedKey(p.instrument));
        out += " },\n";
    }
    out += "]\n";
    if (!plan.unmappedKeys.empty()) {
        out += "# Keys outside the General MIDI kit, left out:";
        for (int k : plan.unmappedKeys) add(out, " %d", k);
        out += "\n";
    }
}

void writeControllers(std::string& out) {
    out +=
        "\n# MIDI controller -> synthesizer controller 1..7, which the patches' routes read;\n"
        "# initial: the value before the file sends one; law \"gain\": a General MIDI gain.\n"
        "[controllers]\n";
    auto line = [&](std::string entry, const char* what) {
        entry.resize(std::max<size_t>(entry.size() + 1, 46), ' ');
        out += entry + "# " + what + "\n";
    };
    for (const ControllerLine& c : kControllers) {
        std::string entry = std::to_string(c.midi) + " = { to = " + std::to_string(c.engine);
        if (c.initial >= 0) entry += ", initial = " + std::to_string(c.initial);
        if (c.gain) entry += ", law = \"gain\"";
        line(entry + " }", c.what);
    }
    line("velocity = { law = \"gain\" }", "a note's level, 40 log10(v / 127) dB");
    line("bend = { to = " + std::to_string(kBendController) + " }",
         "pitch bend, in the channel's bend range");
}

void writePatch(std::string& out, const InitPlan& plan, size_t program) {
    const BankEntry& e = plan.bank[program];
    const PalettePatch& patch = palettePatch(e.instrument);
    add(out, "\n# %s: %s.\n", std::string(patch.name).c_str(),
        std::string(patch.standsFor).c_str());
    if (e.program >= 0)
        add(out, "# Plays %s, at its General MIDI level.\n",
            std::string(gmProgramName(e.program)).c_str());
    else
        add(out, "# Plays the drum channel's %s, at the level of a General MIDI kit's.\n",
            std::string(patch.name).c_str());
    add(out, "[[patch]]\nprogram = %zu\nname = \"%s\"\n", program, entryName(e).c_str());
    const bool bends = !isKitPiece(e.instrument);
    std::string body =
        replaceAll(std::string(patch.body), "{release}", std::to_string(patch.release));
    out +=
        replaceAll(body, "{transpose}", std::to_string(kTranspose - (bends ? plan.bendRange : 0)));
    std::string routes = std::string(commonRoutes()) + (bends ? std::string(bendRoute()) : "");
    routes = replaceAll(routes, "{volume}", std::to_string(volumeAmount(e.instrument, e.program)));
    routes = replaceAll(routes, "{reverb}", std::to_string(patch.reverb));
    routes = replaceAll(routes, "{bend}", std::to_string(plan.bendRange));
    out += "routes = [\n" + routes + std::string(patch.routes) + "]\n";
}

}  // namespace

std::string initSongText(const MidiSummary& s, const std::string& midiPath) {
    InitPlan plan;
    collectChannels(s, plan);
    mergeMelodicChannels(plan);
    foldKitPieces(plan);
    assignEngineChannels(plan);
    buildBank(s, plan);

    std::string out;
    writeHeader(out, s, plan, midiPath);
    writeGlobals(out, s);
    writePrograms(out, plan);
    writeChannels(out, s, plan);
    writeKit(out, plan);
    writeControllers(out);
    for (size_t program = 0; program < plan.bank.size(); ++program) writePatch(out, plan, program);
    return out;
}

}  // namespace vantorelle::songc
