#pragma once
// What a MIDI file holds, per channel and per track: the facts `--inspect` shows and `--init`
// builds a starting song file from.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/songc/MidiFile.h"

namespace vantorelle::songc {

struct MidiSummary {
    struct Channel {
        uint32_t notes = 0;  // note-ons with a velocity
        int lowKey = 128, highKey = -1;
        // Programs in force at note-ons, in order of first use; a channel that plays before
        // selecting one plays program 0.
        std::vector<uint8_t> programs;
        std::map<int, uint32_t> controllers;  // number -> events
        std::map<int, uint32_t> keys;         // key -> note-ons
        std::set<int> tracks;
        uint32_t pitchBends = 0, pressure = 0;
    };
    struct Track {
        std::string name;
        uint32_t events = 0;
        uint32_t notes = 0;
        std::set<int> channels;
        uint64_t start = 0, end = 0;  // ticks of its start and its end-of-track event
    };
    struct TempoChange {
        uint64_t tick;
        uint32_t microsPerQuarter;
        uint8_t numerator, denominator;
    };

    uint16_t format = 1;
    uint16_t division = 96;
    SmpteDivision smpte;
    uint32_t ignoredTempos = 0;
    std::array<Channel, 16> channels;
    std::vector<Track> tracks;
    std::vector<TempoChange> tempoMap;  // starts at tick 0 with 120 a minute, 4/4
    uint64_t lastTick = 0;              // of the last event of any kind
    double seconds = 0;                 // up to lastTick, through the tempo map
    uint32_t sysEx = 0, otherMeta = 0;
};

MidiSummary summarize(const MidiScore& score);

// The readable table of `vantorelle-songc --inspect`.
std::string inspectText(const MidiSummary& summary, const std::string& fileName);

}  // namespace vantorelle::songc
