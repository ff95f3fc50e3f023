#include "tools/songc/MidiFile.h"

#include <algorithm>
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
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

class TrackReader {
  public:
    TrackReader(const uint8_t* data, size_t begin, size_t end, int track, MidiError& error)
        : data_(data), pos_(begin), end_(end), track_(track), error_(error) {}

    bool read(std::vector<MidiEvent>& out, std::string& name);

  private:
    bool fail(size_t offset, std::string message) {
        error_.offset = offset;
        error_.message = "track " + std::to_string(track_) + ": " + std::move(message);
        return false;
    }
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

bool TrackReader::read(std::vector<MidiEvent>& out, std::string& name) {
    uint64_t tick = 0;
    uint8_t running = 0;  // running status; kept across meta and system exclusive events
    while (pos_ < end_) {
        const size_t eventStart = pos_;
        uint32_t delta = 0;
        if (!readVarLen(delta, "a delta time")) return false;
        tick += delta;
        if (tick > 0xFFFFFFFFull) return fail(eventStart, "event time exceeds 2^32 - 1 ticks");
        if (pos_ >= end_) return fail(eventStart, "track chunk ends after a delta time");
        MidiEvent e;
        e.tick = tick;
        e.fileOffset = uint32_t(eventStart);
        e.track = uint16_t(track_ - 1);
        uint8_t status = data_[pos_];
        if (status == 0xFF) {
            ++pos_;
            if (pos_ >= end_) return fail(eventStart, "track chunk ends inside a meta event");
            const uint8_t type = data_[pos_++];
            uint32_t length = 0;
            if (!readVarLen(length, "a meta event length")) return false;
            if (length > end_ - pos_)
                return fail(eventStart, format("meta event 0x%02X of %llu bytes runs past the end "
                                               "of its track chunk (%llu bytes left)",
                                               type, length, end_ - pos_));
            const uint8_t* payload = data_ + pos_;
            pos_ += length;
            if (type == 0x2F) {
                if (length != 0)
                    return fail(eventStart,
                                format("end-of-track event has length %llu, not 0", length));
                if (pos_ != end_)
                    return fail(pos_,
                                format("%llu bytes follow the end-of-track event", end_ - pos_));
                return true;
            }
            e.metaType = type;
            if (type == 0x51) {
                if (length != 3)
                    return fail(eventStart, format("tempo event has length %llu, not 3", length));
                e.kind = MidiEvent::kTempo;
                e.tempo = uint32_t(payload[0]) << 16 | uint32_t(payload[1]) << 8 | payload[2];
            } else if (type == 0x58) {
                if (length != 4)
                    return fail(eventStart,
                                format("time signature event has length %llu, not 4", length));
                e.kind = MidiEvent::kTimeSignature;
                std::memcpy(e.timeSignature, payload, 4);
            } else {
                e.kind = MidiEvent::kOtherMeta;
                if (type == 0x03 && name.empty())
                    name.assign(reinterpret_cast<const char*>(payload), length);
            }
            out.push_back(e);
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            ++pos_;
            uint32_t length = 0;
            if (!readVarLen(length, "a system exclusive length")) return false;
            if (length > end_ - pos_)
                return fail(eventStart, format("system exclusive event of %llu bytes runs past "
                                               "the end of its track chunk (%llu bytes left)",
                                               length, end_ - pos_));
            pos_ += length;
            e.kind = MidiEvent::kSysEx;
            e.status = status;
            out.push_back(e);
            continue;
        }
        if (status >= 0xF0)
            return fail(pos_, format("status byte 0x%02X is not allowed in a MIDI file", status));
        if (status & 0x80) {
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
        out.push_back(e);
    }
    return fail(end_, "track chunk has no end-of-track event");
}

}  // namespace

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
    if (headerLength < 6)
        return fail(4, format("header chunk length %llu is below 6", headerLength));
    if (headerLength > size - 8)
        return fail(4, format("header chunk length %llu runs past the end of the file (%llu bytes "
                              "left)",
                              headerLength, size - 8));
    const uint16_t fileFormat = be16(data + 8);
    const uint16_t trackCount = be16(data + 10);
    const uint16_t division = be16(data + 12);
    if (fileFormat == 2)
        return fail(8, "format 2 (independent sequences) is not supported; use format 0 or 1");
    if (fileFormat > 2)
        return fail(8, format("unknown format %llu; use format 0 or 1", fileFormat));
    if (division & 0x8000)
        return fail(12, "SMPTE time division is not supported; use ticks per quarter note");
    if (division == 0) return fail(12, "time division of 0 ticks per quarter note");
    if (trackCount == 0) return fail(10, "header declares no tracks");
    if (fileFormat == 0 && trackCount != 1)
        return fail(10, format("format 0 file declares %llu tracks, not 1", trackCount));
    score.format = fileFormat;
    score.division = division;

    std::vector<MidiEvent> events;
    size_t pos = 8 + size_t(headerLength);
    int tracksRead = 0;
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
            score.trackNames.emplace_back();
            if (!reader.read(events, score.trackNames.back())) return false;
            ++tracksRead;
        }
        // Chunks of other types are skipped, as the file format asks.
        pos += 8 + size_t(length);
    }
    if (tracksRead < trackCount)
        return fail(size, format("header declares %llu tracks but the file holds %llu", trackCount,
                                 tracksRead));
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    score.events = std::move(events);
    return true;
}

namespace {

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
            if (channelMessage && status == running) first = 1;
            running = channelMessage ? status : 0;
            body.insert(body.end(), e.bytes.begin() + first, e.bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32be(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace vantorelle::songc
