#pragma once
// Standard MIDI files: a strict reader (formats 0, 1 and 2; ticks-per-quarter or SMPTE division)
// and a writer for format 1.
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
    uint16_t track = 0;       // 0 = the file's first track chunk; kReaderTrack: see below
};

// The track of events the reader adds to keep the file's timing (the fixed tempo of an SMPTE
// file, the tempo and time signature a format 2 sequence starts from); their fileOffset is that
// of the header field that calls for them.
inline constexpr uint16_t kReaderTrack = 0xFFFF;

// SMPTE time division: frames per second 24, 25, 29 (30 drop frame, 30000/1001 frames a second)
// or 30, and ticks per frame 1..255.
struct SmpteDivision {
    uint8_t frames = 0;  // 0: the file counts ticks per quarter note
    uint8_t ticksPerFrame = 0;

    // The song's tempo that makes one tick of ticksPerQuarter() one SMPTE tick: a quarter note
    // is 30 frames of 29.97 (1.001 s), else one second.
    uint32_t microsPerQuarter() const { return frames == 29 ? 1001000 : 1000000; }
    uint16_t ticksPerQuarter() const {
        return uint16_t((frames == 29 ? 30 : frames) * ticksPerFrame);
    }
};

struct MidiScore {
    uint16_t format = 1;
    // Ticks per quarter note. An SMPTE file keeps its ticks: division and a fixed tempo event at
    // tick 0 make one tick one SMPTE tick, and its tempo events become kOtherMeta.
    uint16_t division = 96;
    SmpteDivision smpte;
    uint32_t ignoredTempos = 0;  // tempo events of an SMPTE file (they have no meaning there)
    // Per track, the ticks of its start and of its end-of-track event. A format 2 file's tracks
    // are sequences played one after another: each starts where the previous one ends, and its
    // events are moved there. Other formats' tracks all start at 0.
    std::vector<uint64_t> trackStarts, trackEnds;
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
