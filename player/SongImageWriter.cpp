/*
 * Turns song events held in memory into the bytes of a song image. Callers fill the fields, run
 * sortByTick if events were added out of order, and may then let setEndToLastEvent derive the end
 * from the sorted streams. build reads all this without changing it and appends section after
 * section to one vector, leaving the event encoding to SongImageCodec. buildPatchBank works apart
 * from it: its result has to be put into patchBank to become part of the image.
 */
#include "player/SongImageWriter.h"

#include <algorithm>
#include <cstdio>

namespace vantorelle {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    SongImageCodec::encodeU32(out, v);
}

// The message for an event the codec could not encode.
template <class Event>
void describeBadDelta(const std::vector<Event>& events, size_t bad, std::string* error,
                      const char* where) {
    if (!error) return;
    const uint32_t tick = events[bad].tick;
    // A delta runs from the event before, or from tick 0 for the first event. Ticks 10 then 5 give
    // "event at tick 5 comes before tick 10"; a rising pair is reported as too wide a gap.
    const uint32_t previous = bad > 0 ? events[bad - 1].tick : 0;
    char message[128];
    std::snprintf(message, sizeof message,
                  tick < previous ? "%s: event at tick %u comes before tick %u"
                                  : "%s: gap from tick %u to %u does not fit 24 bits",
                  where, tick < previous ? tick : previous, tick < previous ? previous : tick);
    *error = message;
}

}  // namespace

std::vector<uint8_t> PatchRecord::bytes() const {
    std::vector<uint8_t> out(voice.begin(), voice.end());
    out.insert(out.end(), channel.begin(), channel.end());
    out.push_back(polyphony);
    out.push_back(uint8_t(routes.size()));
    for (const ModRoute& r : routes) {
        out.push_back(r.source);
        out.push_back(r.amount);
        out.push_back(r.destination);
    }
    return out;
}

std::vector<uint8_t> SongImageWriter::buildPatchBank(const std::vector<PatchRecord>& patches) {
    std::vector<uint8_t> out;
    // Offsets count from the start of the bank, so the first patch lies just past the table: 8
    // with two patches, and the second at 8 plus the first one's header and routes. The sizes
    // added here must match what bytes() emits, or later offsets miss their patches.
    uint32_t offset = uint32_t(4 * patches.size());
    for (const PatchRecord& p : patches) {
        put32(out, offset);
        offset += uint32_t(kPatchHeaderSize + kModRouteSize * p.routes.size());
    }
    for (const PatchRecord& p : patches) {
        const std::vector<uint8_t> b = p.bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

void SongImageWriter::sortByTick() {
    for (auto& track : streams)
        for (auto& stream : track)
            std::stable_sort(stream.begin(), stream.end(),
                             [](const Event& a, const Event& b) { return a.tick < b.tick; });
}

void SongImageWriter::setEndToLastEvent() {
    // Only the last event of each stream is looked at, so the streams must be in tick order. Tempo
    // events do not count, and without channel events the end is 0.
    endTime = 0;
    for (const auto& track : streams)
        for (const auto& stream : track)
            if (!stream.empty() && stream.back().tick > endTime) endTime = stream.back().tick;
}

std::optional<std::vector<uint8_t>> SongImageWriter::build(std::string* error) const {
    std::vector<uint8_t> out;
    put32(out, ticksPerQuarter);
    put32(out, endTime);
    put32(out, uint32_t(tempos.size()));
    size_t bad = 0;
    if (!SongImageCodec::encodeGlobalEvents(tempos, out, &bad)) {
        describeBadDelta(tempos, bad, error, "tempo events");
        return std::nullopt;
    }

    for (int ch = 0; ch < kTrackCount; ++ch) {
        if (streams[ch][kNoteStream].empty()) {
            put32(out, 0);  // a channel without notes has no other streams
            continue;
        }
        for (int s = 0; s < kStreamsPerTrack; ++s) {
            const std::vector<Event>& events = streams[ch][s];
            put32(out, uint32_t(events.size()));
            if (!SongImageCodec::encodeStream(events, streamRecordSize(s), out, &bad)) {
                char where[48];
                std::snprintf(where, sizeof where, "channel %d stream %d", ch + 1, s);
                describeBadDelta(events, bad, error, where);
                return std::nullopt;
            }
        }
    }

    put32(out, uint32_t(globals.size()));
    out.insert(out.end(), globals.begin(), globals.end());
    put32(out, uint32_t(patchBank.size()));
    out.insert(out.end(), patchBank.begin(), patchBank.end());

    // A raw block brings its own size field, so none is written before it; the other two branches
    // write one.
    if (rawSpeechBlock) {
        out.insert(out.end(), rawSpeechBlock->begin(), rawSpeechBlock->end());
    } else if (speechTexts.empty()) {
        put32(out, 0);
    } else {
        const std::vector<uint8_t> block = SongImageCodec::encodeSpeechBlock(speechTexts);
        put32(out, uint32_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.insert(out.end(), playerBlock.begin(), playerBlock.end());
    return out;
}

}  // namespace vantorelle
