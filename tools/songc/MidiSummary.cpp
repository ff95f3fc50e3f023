/*
 * Condenses a MIDI score into counts, key ranges and a tempo map, and prints these as a text
 * report. summarize makes one pass over the events, tracking the current program of each channel,
 * and afterwards turns the tempo map into a length in seconds. inspectText takes the finished
 * summary and joins the header, tempo, track and channel sections, each built by its own function.
 * Tracks and channels count from 0 in the data and from 1 in the text.
 */
#include "tools/songc/MidiSummary.h"

#include <algorithm>
#include <cstdio>

#include "io/EscapedText.h"
#include "tools/songc/GeneralMidi.h"

namespace vantorelle::songc {

namespace {

std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Lists the indices in ascending order with 1 added: {0, 9} gives "1, 10". An empty set gives "-",
// so the column is never blank.
std::string listOf(const std::set<int>& values) {
    std::string s;
    for (int v : values) s += (s.empty() ? "" : ", ") + std::to_string(v + 1);
    return s.empty() ? "-" : s;
}

// Cuts to tenths instead of rounding, so 59.96 shows as 0:59.9 and never as 0:60.0.
std::string clock(double seconds) {
    const int whole = int(seconds);
    return format("%d:%02d.%d", whole / 60, whole % 60, int((seconds - whole) * 10));
}

}  // namespace

// Expects events ordered by tick, as readMidiFile leaves them: the tempo map and the current
// programs are built up in that order.
MidiSummary summarize(const MidiScore& score) {
    MidiSummary s;
    s.format = score.format;
    s.division = score.division;
    s.smpte = score.smpte;
    s.ignoredTempos = score.ignoredTempos;
    s.tracks.resize(score.trackNames.size());
    for (size_t t = 0; t < score.trackNames.size(); ++t) {
        s.tracks[t].name = score.trackNames[t];
        if (t < score.trackStarts.size()) s.tracks[t].start = score.trackStarts[t];
        if (t < score.trackEnds.size()) s.tracks[t].end = score.trackEnds[t];
    }
    // The defaults in force until the file sets its own. This entry keeps back() valid below, and
    // a tempo or signature at tick 0 overwrites it.
    s.tempoMap.push_back({0, 500000, 4, 4});
    // Kept by channel, not by track, so a program change in one track applies to later notes on
    // that channel in another.
    std::array<int, 16> program{};
    for (const MidiEvent& e : score.events) {
        s.lastTick = std::max(s.lastTick, e.tick);
        // Events the reader added carry kReaderTrack, which lies beyond the tracks; they shape the
        // tempo map but count for no track.
        if (e.track < s.tracks.size()) ++s.tracks[e.track].events;
        switch (e.kind) {
            case MidiEvent::kTempo:
            case MidiEvent::kTimeSignature: {
                // Starts from the latest entry, so a tempo change keeps the time signature and the
                // reverse. A signature and a tempo both at tick 960 share one entry.
                MidiSummary::TempoChange change = s.tempoMap.back();
                change.tick = e.tick;
                if (e.kind == MidiEvent::kTempo) {
                    change.microsPerQuarter = e.tempo;
                } else {
                    change.numerator = e.timeSignature[0];
                    // The file stores a power of two: 3 gives 1 << 3 = 8. The cap at 7 gives 128,
                    // the largest power that fits uint8_t.
                    change.denominator = uint8_t(1u << std::min<int>(e.timeSignature[1], 7));
                }
                if (s.tempoMap.back().tick == e.tick)
                    s.tempoMap.back() = change;
                else
                    s.tempoMap.push_back(change);
                break;
            }
            case MidiEvent::kSysEx:
                ++s.sysEx;
                break;
            case MidiEvent::kOtherMeta:
                ++s.otherMeta;
                break;
            case MidiEvent::kChannel: {
                const int ch = e.status & 0x0F;
                MidiSummary::Channel& c = s.channels[ch];
                c.tracks.insert(e.track);
                if (e.track < s.tracks.size()) s.tracks[e.track].channels.insert(ch);
                switch (e.status & 0xF0) {
                    case 0x90:
                        // A note-on with velocity 0 is a note-off, so it does not count as a note.
                        if (!e.data2) break;
                        ++c.notes;
                        if (e.track < s.tracks.size()) ++s.tracks[e.track].notes;
                        c.lowKey = std::min<int>(c.lowKey, e.data1);
                        c.highKey = std::max<int>(c.highKey, e.data1);
                        ++c.keys[e.data1];
                        // Adds a program when a note first sounds with it, so the list is in order
                        // of first use and leaves out programs that were selected but not played.
                        if (std::find(c.programs.begin(), c.programs.end(), program[ch]) ==
                            c.programs.end())
                            c.programs.push_back(uint8_t(program[ch]));
                        break;
                    case 0xB0:
                        ++c.controllers[e.data1];
                        break;
                    case 0xC0:
                        program[ch] = e.data1;
                        break;
                    case 0xE0:
                        ++c.pitchBends;
                        break;
                    case 0xA0:
                    case 0xD0:
                        ++c.pressure;
                        break;
                }
                break;
            }
        }
    }
    // Each entry lasts until the next one's tick, the last until lastTick. At 480 ticks a quarter
    // and 500000 microseconds, 960 ticks add 960 * 500000 / (1e6 * 480) = 1 second.
    for (size_t i = 0; i < s.tempoMap.size(); ++i) {
        const uint64_t end = i + 1 < s.tempoMap.size() ? s.tempoMap[i + 1].tick : s.lastTick;
        if (end > s.tempoMap[i].tick)
            s.seconds += double(end - s.tempoMap[i].tick) * s.tempoMap[i].microsPerQuarter /
                         (1e6 * s.division);
    }
    return s;
}

namespace {

// Names from the file are escaped and cut at this many bytes, as the renderer's --info does.
constexpr size_t kMaxNameBytes = 200;

// The file's format, division and length.
std::string headerText(const MidiSummary& s, const std::string& fileName) {
    std::string out = format("%s: format %d, %zu track%s, ", escapedText(fileName).c_str(),
                             s.format, s.tracks.size(), s.tracks.size() == 1 ? "" : "s");
    if (!s.smpte.frames) {
        out += format("%d ticks per quarter note\n", s.division);
    } else {
        // The reader keeps the ticks and sets a fixed tempo; say what it chose.
        const bool drop = s.smpte.frames == 29;
        const std::string frames = drop ? "29.97 (30 drop frame)" : std::to_string(s.smpte.frames);
        // The division covers 30 frames, which last 1.001 s at this rate. With 80 ticks per frame
        // it is 2400, and 2400 * 1000 / 1001 prints as 2397.602.
        const std::string perSecond =
            drop ? format("%.3f", s.division * 1000.0 / 1001) : std::to_string(s.division);
        out += format("SMPTE time: %s frames a second, %d ticks per frame\n", frames.c_str(),
                      s.smpte.ticksPerFrame);
        out += format(
            "timing: a tick is 1/%s s, kept as %d ticks per quarter note at %s quarters "
            "a minute\n        (a quarter is %s)",
            perSecond.c_str(), s.division, drop ? "59.94" : "60",
            drop ? "30 frames, 1.001 s" : "one second");
        if (s.ignoredTempos)
            out += format("; %u tempo event%s ignored: tempo means nothing in SMPTE time",
                          s.ignoredTempos, s.ignoredTempos == 1 ? "" : "s");
        out += "\n";
    }
    if (s.format == 2)
        out +=
            "sequences: format 2, the tracks play one after another, each from where the "
            "previous\n           one ends, starting at 120 quarters a minute in 4/4 unless "
            "it sets its own\n";
    out += format("length: %llu ticks, %s (%.2f s)\n", (unsigned long long)s.lastTick,
                  clock(s.seconds).c_str(), s.seconds);
    return out;
}

std::string tempoText(const MidiSummary& s) {
    std::string out = "\ntempo map:\n        tick   quarters/min  time\n";
    // A tempo of 500000 prints as 60e6 / 500000 = 120.00. The reader accepts a tempo of 0, which
    // prints as 0.00 instead of dividing by zero.
    for (const MidiSummary::TempoChange& t : s.tempoMap)
        out += format("  %10llu   %12.2f  %d/%d\n", (unsigned long long)t.tick,
                      t.microsPerQuarter ? 60e6 / t.microsPerQuarter : 0.0, t.numerator,
                      t.denominator);
    return out;
}

std::string tracksText(const MidiSummary& s) {
    // Start and end columns appear for format 2 alone, as other tracks start at 0. The heading and
    // the rows both depend on this flag and must stay in step.
    const bool sequences = s.format == 2;
    std::string out = sequences
                          ? "\ntrack       start         end  events  notes  channels      name\n"
                          : "\ntrack  events  notes  channels      name\n";
    for (size_t t = 0; t < s.tracks.size(); ++t) {
        const MidiSummary::Track& track = s.tracks[t];
        out += format("%5zu  ", t + 1);
        if (sequences)
            out += format("%10llu  %10llu  ", (unsigned long long)track.start,
                          (unsigned long long)track.end);
        out +=
            format("%6u  %5u  %-12s  %s\n", track.events, track.notes,
                   listOf(track.channels).c_str(), escapedText(track.name, kMaxNameBytes).c_str());
    }
    return out;
}

// What a channel plays: its drum keys on the drum channel, else its programs.
std::string soundsOf(const MidiSummary::Channel& c, int ch) {
    std::string sounds;
    // A drum channel without notes takes the other branch, where programs is empty too, because
    // summarize adds programs along with notes; channelsText then prints "-".
    if (ch == kGeneralMidiDrumChannel && c.notes) {
        sounds = "drums:";
        for (const auto& [key, count] : c.keys) {
            const std::string_view name = gmDrumName(key);
            sounds += format(" %d", key) + (name.empty() ? "" : " " + std::string(name)) +
                      format(" x%u,", count);
        }
        // Drops the last key's comma; there is one, because summarize counts a key with each note.
        sounds.pop_back();
    } else {
        for (uint8_t p : c.programs)
            sounds += (sounds.empty() ? "" : ", ") + std::to_string(p) + " " +
                      std::string(gmProgramName(p));
    }
    return sounds;
}

std::string controllersOf(const MidiSummary::Channel& c) {
    std::string controllers;
    // The separator depends on whether the text is still empty, so pitch bend or pressure can come
    // first. An example is "7 x3, pitch bend x12".
    for (const auto& [number, count] : c.controllers)
        controllers += format("%s%d x%u", controllers.empty() ? "" : ", ", number, count);
    if (c.pitchBends)
        controllers += format("%spitch bend x%u", controllers.empty() ? "" : ", ", c.pitchBends);
    if (c.pressure)
        controllers += format("%spressure x%u", controllers.empty() ? "" : ", ", c.pressure);
    return controllers;
}

std::string channelsText(const MidiSummary& s) {
    std::string out = "\nchannel  tracks  notes  keys       programs / drum keys\n";
    for (int ch = 0; ch < 16; ++ch) {
        const MidiSummary::Channel& c = s.channels[ch];
        // summarize records a track for each channel message, so an empty set means an unused
        // channel.
        if (c.tracks.empty()) continue;
        const std::string keys =
            c.notes ? noteName(c.lowKey) + ".." + noteName(c.highKey) : std::string("-");
        const std::string sounds = soundsOf(c, ch);
        out += format("%7d  %-6s  %5u  %-9s  %s\n", ch + 1, listOf(c.tracks).c_str(), c.notes,
                      keys.c_str(), sounds.empty() ? "-" : sounds.c_str());
        const std::string controllers = controllersOf(c);
        if (!controllers.empty()) out += "         controllers: " + controllers + "\n";
    }
    return out;
}

}  // namespace

std::string inspectText(const MidiSummary& s, const std::string& fileName) {
    std::string out = headerText(s, fileName) + tempoText(s) + tracksText(s) + channelsText(s);
    // For an SMPTE file the meta count includes the ignored tempo events, which the reader turned
    // into kOtherMeta.
    if (s.sysEx || s.otherMeta)
        out += format("\nother: %u system exclusive, %u meta events (names, markers, …)\n", s.sysEx,
                      s.otherMeta);
    return out;
}

}  // namespace vantorelle::songc
