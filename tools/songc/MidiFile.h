#pragma once
// Standard MIDI files: a strict reader (formats 0 and 1, ticks-per-quarter division) and a
// writer for format 1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorelle::songc {

struct MidiEvent {
    enum Kind : uint8_t {
        kChannel,        // status, data1, data2 (data2 0 for one-data-byte messages)
        kTempo,          // tempo: microseconds per quarter note
        kTimeSignature,  // data: numerator, denominator exponent, clocks per click, 32nds/quarter
        kOtherMeta,      // metaType set
        kSysEx,
    };
    uint64_t tick = 0;
    Kind kind = kChannel;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t metaType = 0;
    uint32_t tempo = 0;
    uint8_t timeSignature[4] = {};
    uint32_t fileOffset = 0;  // first byte of the event (its delta time)
    uint16_t track = 0;       // 0 = the file's first track chunk
};

struct MidiScore {
    uint16_t format = 1;
    uint16_t division = 96;  // ticks per quarter note
    // Every track's events, ordered by tick; events at the same tick keep file order (earlier
    // track first, then position in the track).
    std::vector<MidiEvent> events;
    std::vector<std::string> trackNames;  // per track: its first track name event, or empty
};

struct MidiError {
    size_t offset = 0;
    std::string message;
};

// Reads a whole file held in memory. On failure, error holds the byte offset and the reason.
bool readMidiFile(const uint8_t* data, size_t size, MidiScore& score, MidiError& error);

// One track of a file to write: events with absolute ticks, in the order they are written.
struct MidiTrackOut {
    struct Event {
        uint32_t tick;
        std::vector<uint8_t> bytes;  // complete message: status and data, or FF type len data
    };
    std::vector<Event> events;  // ticks non-decreasing
};

// A format 1 file; every track gets its end-of-track event. Running status is used between
// channel messages of equal status.
std::vector<uint8_t> writeMidiFile(uint16_t division, const std::vector<MidiTrackOut>& tracks);

}  // namespace vantorelle::songc
