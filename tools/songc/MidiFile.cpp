/*
 * Turns the bytes of a Standard MIDI file into one tick-ordered event list, and writes tracks out
 * as a format 1 file. readMidiFile checks the header, then walks the chunks and hands track chunks
 * to a TrackReader, which appends to a shared event vector and stops at the first error with its
 * byte offset. In a format 2 file SequenceStart then patches the events just appended, so
 * sequences must be handled in file order. After the last chunk the events are sorted, and for an
 * SMPTE file fixSmpteTempo replaces the tempos. writeMidiFile shares no state with the reader.
 */
#include "tools/songc/MidiFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vantorelle::songc {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

std::string format(const char* fmt, unsigned long long a = 0, unsigned long long b = 0,
                   unsigned long long c = 0) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, fmt, a, b, c);
    return buffer;
}

// Data bytes that follow a channel status, by the status's high nibble 0x8..0xE.
int dataBytesFor(uint8_t status) {
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two.
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Parses one track chunk, the bytes from begin up to end. pos_ never passes end_: a byte is read
// after checking that one is left, and a length is compared with end_ - pos_, which cannot wrap as
// pos_ + length could. data_ and error_ refer to the caller's storage, which must outlive the
// reader.
class TrackReader {
  public:
    TrackReader(const uint8_t* data, size_t begin, size_t end, int track, MidiError& error)
        : data_(data), pos_(begin), end_(end), track_(track), error_(error) {}

    // Reads events with ticks counted from start; endTick gets the end-of-track event's tick.
    bool read(std::vector<MidiEvent>& out, std::string& name, uint64_t start, uint64_t& endTick);

  private:
    // One event after its delta time, from its first byte on: a meta event (ended: the
    // end-of-track event), a system exclusive event, a channel message under running status.
    bool readMeta(MidiEvent& e, std::string& name, bool& ended);
    bool readSysEx(MidiEvent& e);
    bool readChannel(MidiEvent& e, uint8_t& running);

    bool fail(size_t offset, std::string message) {
        error_.offset = offset;
        error_.message = "track " + std::to_string(track_) + ": " + std::move(message);
        return false;
    }
    // Builds the value from 7-bit groups, high group first; a set top bit means another byte
    // follows. The bytes 0x81 0x00 give 1 << 7 | 0 = 128. Four bytes reach at most 0x0FFFFFFF, so
    // value cannot overflow. Errors point at the quantity's first byte.
    bool readVarLen(uint32_t& value, const char* what) {
        const size_t start = pos_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end_) return fail(start, std::string("track chunk ends inside ") + what);
            const uint8_t b = data_[pos_++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return fail(start, std::string(what) + " is longer than 4 bytes");
    }
    bool readDataByte(uint8_t& value, size_t eventStart, uint8_t status) {
        if (pos_ >= end_)
            return fail(eventStart,
                        format("track chunk ends inside a message with status 0x%02X", status));
        value = data_[pos_];
        // A set top bit marks a status byte, so the message broke off early; the error points at
        // that byte, not at the event's start.
        if (value & 0x80)
            return fail(pos_, format("expected a data byte of the message with status 0x%02X, "
                                     "found status byte 0x%02X",
                                     status, value));
        ++pos_;
        return true;
    }

    const uint8_t* data_;
    size_t pos_;
    size_t end_;
    int track_;
    MidiError& error_;
};

// Each turn reads a delta time and one event. The loop succeeds only through the end-of-track
// event, which is not added to out; on failure, events already appended stay there.
bool TrackReader::read(std::vector<MidiEvent>& out, std::string& name, uint64_t start,
                       uint64_t& endTick) {
    // 64 bits wide, so that adding a delta of up to 28 bits cannot wrap before the limit is
    // checked.
    uint64_t tick = start;
    uint8_t running = 0;  // running status; kept across meta and system exclusive events
    while (pos_ < end_) {
        const size_t eventStart = pos_;
        uint32_t delta = 0;
        if (!readVarLen(delta, "a delta time")) return false;
        tick += delta;
        if (tick > 0xFFFFFFFFull)
            return fail(eventStart, start ? "event time exceeds 2^32 - 1 ticks counted from the "
                                            "start of the first sequence"
                                          : "event time exceeds 2^32 - 1 ticks");
        if (pos_ >= end_) return fail(eventStart, "track chunk ends after a delta time");
        MidiEvent e;
        e.tick = tick;
        // The read functions called below take their error offsets from this field, so it must be
        // set first.
        e.fileOffset = uint32_t(eventStart);
        e.track = uint16_t(track_ - 1);
        const uint8_t status = data_[pos_];
        bool ended = false;
        const bool ok = status == 0xFF                     ? readMeta(e, name, ended)
                        : status == 0xF0 || status == 0xF7 ? readSysEx(e)
                                                           : readChannel(e, running);
        if (!ok) return false;
        if (ended) {
            endTick = tick;
            return true;
        }
        out.push_back(e);
    }
    return fail(end_, "track chunk has no end-of-track event");
}

bool TrackReader::readMeta(MidiEvent& e, std::string& name, bool& ended) {
    const size_t eventStart = e.fileOffset;  // errors name the event from its delta time on
    ++pos_;
    if (pos_ >= end_) return fail(eventStart, "track chunk ends inside a meta event");
    const uint8_t type = data_[pos_++];
    uint32_t length = 0;
    if (!readVarLen(length, "a meta event length")) return false;
    if (length > end_ - pos_)
        return fail(eventStart, format("meta event 0x%02X of %llu bytes runs past the end "
                                       "of its track chunk (%llu bytes left)",
                                       type, length, end_ - pos_));
    // Taken before pos_ moves past the event; after that step, meta events of unknown type need no
    // skipping of their own.
    const uint8_t* payload = data_ + pos_;
    pos_ += length;
    if (type == 0x2F) {
        if (length != 0)
            return fail(eventStart, format("end-of-track event has length %llu, not 0", length));
        if (pos_ != end_)
            return fail(pos_, format("%llu bytes follow the end-of-track event", end_ - pos_));
        ended = true;
        return true;
    }
    e.metaType = type;
    if (type == 0x51) {
        if (length != 3)
            return fail(eventStart, format("tempo event has length %llu, not 3", length));
        e.kind = MidiEvent::kTempo;
        // Three bytes, high byte first: 07 A1 20 gives 500000 microseconds, which is 120 quarter
        // notes a minute.
        e.tempo = uint32_t(payload[0]) << 16 | uint32_t(payload[1]) << 8 | payload[2];
    } else if (type == 0x58) {
        if (length != 4)
            return fail(eventStart, format("time signature event has length %llu, not 4", length));
        e.kind = MidiEvent::kTimeSignature;
        std::memcpy(e.timeSignature, payload, 4);
    } else {
        e.kind = MidiEvent::kOtherMeta;
        // An empty name event leaves name empty, so a later one can still fill it.
        if (type == 0x03 && name.empty())
            name.assign(reinterpret_cast<const char*>(payload), length);
    }
    return true;
}

bool TrackReader::readSysEx(MidiEvent& e) {
    const size_t eventStart = e.fileOffset;
    e.status = data_[pos_++];
    uint32_t length = 0;
    if (!readVarLen(length, "a system exclusive length")) return false;
    if (length > end_ - pos_)
        return fail(eventStart, format("system exclusive event of %llu bytes runs past "
                                       "the end of its track chunk (%llu bytes left)",
                                       length, end_ - pos_));
    pos_ += length;
    e.kind = MidiEvent::kSysEx;
    return true;
}

// Works out which status applies, then reads one or two data bytes. In 90 3C 40 00 3E 40 the
// second event has delta 00 and starts with 3E; being below 0x80 that is data, so the status stays
// 0x90 and pos_ is left on 3E for readDataByte.
bool TrackReader::readChannel(MidiEvent& e, uint8_t& running) {
    const size_t eventStart = e.fileOffset;
    uint8_t status = data_[pos_];
    if (status >= 0xF0)
        return fail(pos_, format("status byte 0x%02X is not allowed in a MIDI file", status));
    if (status & 0x80) {
        // Zero can stand for "no status yet" because a real status has its top bit set.
        running = status;
        ++pos_;
    } else if (running == 0) {
        return fail(pos_, format("data byte 0x%02X with no running status in force", status));
    } else {
        status = running;
    }
    e.kind = MidiEvent::kChannel;
    e.status = status;
    if (!readDataByte(e.data1, eventStart, status)) return false;
    if (dataBytesFor(status) == 2 && !readDataByte(e.data2, eventStart, status)) return false;
    return true;
}

// A format 2 file's sequences are independent: each starts at 120 quarter notes a minute in 4/4
// unless it sets its own tempo or time signature at its first tick. When the previous sequence
// left others in force, events at the sequence's start put these back.
class SequenceStart {
  public:
    explicit SequenceStart(const MidiScore& score) : smpte_(score.smpte.frames != 0) {}

    // Called once per sequence, in playing order, right after its events are appended from index
    // first on. tempo_ and signature_ hold what earlier sequences left in force. If sequence 1
    // ends at 400000 microseconds a quarter and sequence 2 sets no tempo at its start tick, a
    // 500000 event is inserted there. The first sequence gets nothing, as the defaults still hold.
    void begin(std::vector<MidiEvent>& events, size_t first, uint64_t start) {
        // The song carries the time signature with its tempo events: a tempo event put back goes
        // after the sequence's own time signature at its start, a time signature before all.
        bool ownTempo = false, ownSignature = false;
        size_t tempoAt = first;
        // A track's ticks never decrease, so the scan can stop at the first later tick.
        for (size_t i = first; i < events.size() && events[i].tick == start; ++i) {
            ownTempo |= events[i].kind == MidiEvent::kTempo;
            if (events[i].kind == MidiEvent::kTimeSignature) {
                ownSignature = true;
                tempoAt = i + 1;
            }
        }
        MidiEvent e;
        e.tick = start;
        e.fileOffset = 8;  // the format field
        e.track = kReaderTrack;
        // SMPTE files are left out because fixSmpteTempo supplies their tempo later. The tempo is
        // inserted ahead of the signature step, since an insertion at first would shift the
        // position tempoAt names.
        if (!ownTempo && tempo_ != kDefaultTempo && !smpte_) {
            e.kind = MidiEvent::kTempo;
            e.metaType = 0x51;
            e.tempo = kDefaultTempo;
            events.insert(events.begin() + ptrdiff_t(tempoAt), e);
        }
        if (!ownSignature && std::memcmp(signature_, kDefaultSignature, 4) != 0) {
            e.kind = MidiEvent::kTimeSignature;
            e.metaType = 0x58;
            e.tempo = 0;
            std::memcpy(e.timeSignature, kDefaultSignature, 4);
            events.insert(events.begin() + ptrdiff_t(first), e);
        }
        // Runs after the insertions so that the added events count too.
        for (size_t i = first; i < events.size(); ++i) {
            if (events[i].kind == MidiEvent::kTempo) tempo_ = events[i].tempo;
            if (events[i].kind == MidiEvent::kTimeSignature)
                std::memcpy(signature_, events[i].timeSignature, 4);
        }
    }

  private:
    static constexpr uint32_t kDefaultTempo = 500000;
    static constexpr uint8_t kDefaultSignature[4] = {4, 2, 24, 8};
    bool smpte_;
    uint32_t tempo_ = kDefaultTempo;
    uint8_t signature_[4] = {4, 2, 24, 8};
};

// An SMPTE file's ticks are fractions of a second: its tempo events mean nothing and become
// other meta events, and one fixed tempo, at tick 0 and after every time signature (which the
// song carries with its tempo events), makes a tick one SMPTE tick.
void fixSmpteTempo(MidiScore& score, std::vector<MidiEvent>& events) {
    MidiEvent tempo;
    tempo.kind = MidiEvent::kTempo;
    tempo.metaType = 0x51;
    // With 25 frames of 40 ticks, a quarter is 1000 ticks and 1000000 microseconds, so a tick
    // lasts 1 ms.
    tempo.tempo = score.smpte.microsPerQuarter();
    tempo.fileOffset = 12;  // the division field
    tempo.track = kReaderTrack;
    std::vector<MidiEvent> out;
    out.reserve(events.size() + 1);
    // With a signature at tick 0 the loop below adds the tempo behind it, so one in front would be
    // a duplicate.
    const bool signatureAtZero = std::any_of(events.begin(), events.end(), [](const MidiEvent& e) {
        return e.tick == 0 && e.kind == MidiEvent::kTimeSignature;
    });
    if (!signatureAtZero) out.push_back(tempo);
    for (MidiEvent& e : events) {
        if (e.kind == MidiEvent::kTempo) {
            e.kind = MidiEvent::kOtherMeta;
            ++score.ignoredTempos;
        }
        out.push_back(e);
        if (e.kind == MidiEvent::kTimeSignature) {
            tempo.tick = e.tick;
            tempo.fileOffset = e.fileOffset;
            out.push_back(tempo);
        }
    }
    events = std::move(out);
}

}  // namespace

// On failure score may be partly filled but holds no events, as these are moved in at the very
// end.
bool readMidiFile(const uint8_t* data, size_t size, MidiScore& score, MidiError& error) {
    score = MidiScore{};
    auto fail = [&](size_t offset, std::string message) {
        error.offset = offset;
        error.message = std::move(message);
        return false;
    };
    if (size < 8 || std::memcmp(data, "MThd", 4) != 0)
        return fail(0, "not a Standard MIDI file: no MThd header chunk");
    const uint32_t headerLength = be32(data + 4);
    // A length of at least 6 that also fits the file makes bytes 8 to 13 readable for the three
    // fields below. A longer header is accepted, and its extra bytes are skipped when pos is set.
    if (headerLength < 6)
        return fail(4, format("header chunk length %llu is below 6", headerLength));
    if (headerLength > size - 8)
        return fail(4, format("header chunk length %llu runs past the end of the file (%llu bytes "
                              "left)",
                              headerLength, size - 8));
    const uint16_t fileFormat = be16(data + 8);
    const uint16_t trackCount = be16(data + 10);
    const uint16_t division = be16(data + 12);
    if (fileFormat > 2)
        return fail(8, format("unknown format %llu; a file is of format 0, 1 or 2", fileFormat));
    // A set top bit selects SMPTE time. For 0xE728 the high byte is 231, giving 256 - 231 = 25
    // frames, and the low byte gives 40 ticks per frame.
    if (division & 0x8000) {
        // The high byte is minus the frames per second, the low byte the ticks per frame.
        const int frames = 256 - (division >> 8);
        if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
            return fail(12, format("SMPTE time division of %llu frames per second; the file "
                                   "format allows 24, 25, 29 (30 drop frame) and 30",
                                   frames));
        if ((division & 0xFF) == 0) return fail(13, "SMPTE time division of 0 ticks per frame");
        score.smpte.frames = uint8_t(frames);
        score.smpte.ticksPerFrame = uint8_t(division & 0xFF);
    } else if (division == 0) {
        return fail(12, "time division of 0 ticks per quarter note");
    }
    if (trackCount == 0) return fail(10, "header declares no tracks");
    if (fileFormat == 0 && trackCount != 1)
        return fail(10, format("format 0 file declares %llu tracks, not 1", trackCount));
    score.format = fileFormat;
    score.division = score.smpte.frames ? score.smpte.ticksPerQuarter() : division;

    std::vector<MidiEvent> events;
    size_t pos = 8 + size_t(headerLength);
    int tracksRead = 0;
    SequenceStart sequenceStart(score);
    while (pos < size) {
        if (size - pos < 8)
            return fail(pos,
                        format("file ends inside a chunk header (%llu bytes left)", size - pos));
        const uint32_t length = be32(data + pos + 4);
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        if (length > size - pos - 8)
            return fail(pos + 4, std::string(isTrack ? "track" : "unknown") +
                                     format(" chunk length %llu runs past the end of the file "
                                            "(%llu bytes left)",
                                            length, size - pos - 8));
        if (isTrack) {
            if (tracksRead == trackCount)
                return fail(pos, format("file holds more than the %llu track chunks its header "
                                        "declares",
                                        trackCount));
            TrackReader reader(data, pos + 8, pos + 8 + length, tracksRead + 1, error);
            // Must be taken before trackEnds grows: here back() is still the end of the previous
            // sequence.
            const uint64_t start = fileFormat == 2 && tracksRead ? score.trackEnds.back() : 0;
            const size_t first = events.size();
            score.trackNames.emplace_back();
            score.trackStarts.push_back(start);
            // A placeholder that read overwrites through its reference. The per-track vectors do
            // not grow during that call, so the references stay valid.
            score.trackEnds.push_back(start);
            if (!reader.read(events, score.trackNames.back(), start, score.trackEnds.back()))
                return false;
            if (fileFormat == 2) sequenceStart.begin(events, first, start);
            ++tracksRead;
        }
        // Chunks of other types are skipped, as the file format asks.
        pos += 8 + size_t(length);
    }
    if (tracksRead < trackCount)
        return fail(size, format("header declares %llu tracks but the file holds %llu", trackCount,
                                 tracksRead));
    // The sort must be stable: events were appended track by track and equal ticks keep that
    // order, as does a tempo that SequenceStart placed behind a signature.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    // Comes after the sort because it may put a tempo in front of the whole list.
    if (score.smpte.frames) fixSmpteTempo(score, events);
    score.events = std::move(events);
    return true;
}

namespace {

// Collects 7-bit groups from the low end, then writes them high group first with the top bit set
// on all but the last. 128 splits into the groups 0 and 1 and is written as 0x81 0x00. The do loop
// makes 0 take one byte.
void putVarLen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Builds each track in body first, because the chunk's length precedes its data. An event needs at
// least one byte, and ticks must not decrease, since e.tick - previous is unsigned.
std::vector<uint8_t> writeMidiFile(uint16_t division, const std::vector<MidiTrackOut>& tracks) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    out.push_back(uint8_t(tracks.size() >> 8));
    out.push_back(uint8_t(tracks.size()));
    out.push_back(uint8_t(division >> 8));
    out.push_back(uint8_t(division));
    for (const MidiTrackOut& track : tracks) {
        std::vector<uint8_t> body;
        uint32_t previous = 0;
        uint8_t running = 0;
        for (const MidiTrackOut::Event& e : track.events) {
            putVarLen(body, e.tick - previous);
            previous = e.tick;
            const uint8_t status = e.bytes[0];
            const bool channelMessage = status >= 0x80 && status < 0xF0;
            size_t first = 0;
            // Leaves out a repeated status: after 90 3C 40, the message 90 3E 40 is written as 3E
            // 40.
            if (channelMessage && status == running) first = 1;
            // Any other message clears the running status, so the next channel message is written
            // in full, although TrackReader would keep the status in force.
            running = channelMessage ? status : 0;
            body.insert(body.end(), e.bytes.begin() + first, e.bytes.end());
        }
        // Delta 0, then the end-of-track event, so the track ends at its last event's tick. The
        // events passed in must not include one of their own, since readMeta rejects bytes after
        // the first.
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32be(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace vantorelle::songc
