#include "player/SongImageWriter.h"

#include <algorithm>
#include <cstdio>

namespace vantorelle {

namespace {

constexpr uint32_t kMaxDelta = 0xFFFFFF;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool deltaFor(uint32_t previous, uint32_t tick, uint32_t& delta, std::string* error,
              const char* where) {
    if (tick < previous || tick - previous > kMaxDelta) {
        if (error) {
            char message[128];
            std::snprintf(message, sizeof message,
                          tick < previous ? "%s: event at tick %u comes before tick %u"
                                          : "%s: gap from tick %u to %u does not fit 24 bits",
                          where, tick < previous ? tick : previous,
                          tick < previous ? previous : tick);
            *error = message;
        }
        return false;
    }
    delta = tick - previous;
    return true;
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
    uint32_t offset = uint32_t(4 * patches.size());
    for (const PatchRecord& p : patches) {
        put32(out, offset);
        offset += uint32_t(kPatchHeaderSize + 3 * p.routes.size());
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
    endTime = 0;
    for (const auto& track : streams)
        for (const auto& stream : track)
            if (!stream.empty() && stream.back().tick > endTime) endTime = stream.back().tick;
}

std::optional<std::vector<uint8_t>> SongImageWriter::build(std::string* error) const {
    std::vector<uint8_t> out;
    put32(out, ticksPerQuarter);
    put32(out, endTime);
    const uint32_t g = uint32_t(tempos.size());
    put32(out, g);
    {
        std::vector<uint32_t> deltas(g);
        uint32_t previous = 0;
        for (uint32_t i = 0; i < g; ++i) {
            if (!deltaFor(previous, tempos[i].tick, deltas[i], error, "tempo events"))
                return std::nullopt;
            previous = tempos[i].tick;
        }
        for (int plane = 0; plane < 3; ++plane)
            for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * plane)));
        for (const TempoEvent& t : tempos) put32(out, t.microsPerQuarter);
        for (const TempoEvent& t : tempos) out.push_back(t.numerator);
        for (const TempoEvent& t : tempos) out.push_back(t.denominator);
        for (const TempoEvent& t : tempos) out.push_back(t.extra);
    }

    for (int ch = 0; ch < kTrackCount; ++ch) {
        if (streams[ch][kNoteStream].empty()) {
            put32(out, 0);  // a channel without notes has no other streams
            continue;
        }
        for (int s = 0; s < kStreamsPerTrack; ++s) {
            const std::vector<Event>& events = streams[ch][s];
            const uint32_t n = uint32_t(events.size());
            const int valueBytes = streamRecordSize(s) - 3;
            put32(out, n);
            std::vector<uint32_t> deltas(n);
            uint32_t previous = 0;
            char where[48];
            std::snprintf(where, sizeof where, "channel %d stream %d", ch + 1, s);
            for (uint32_t i = 0; i < n; ++i) {
                if (!deltaFor(previous, events[i].tick, deltas[i], error, where))
                    return std::nullopt;
                previous = events[i].tick;
            }
            for (int plane = 0; plane < 3; ++plane)
                for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * plane)));
            for (int k = 0; k < valueBytes; ++k) {
                uint8_t running = 0;
                for (const Event& e : events) {
                    const uint8_t value = k == 0 ? e.value1 : e.value2;
                    out.push_back(uint8_t(value - running));
                    running = value;
                }
            }
        }
    }

    put32(out, uint32_t(globals.size()));
    out.insert(out.end(), globals.begin(), globals.end());
    put32(out, uint32_t(patchBank.size()));
    out.insert(out.end(), patchBank.begin(), patchBank.end());

    if (rawSpeechBlock) {
        out.insert(out.end(), rawSpeechBlock->begin(), rawSpeechBlock->end());
    } else if (speechTexts.empty()) {
        put32(out, 0);
    } else {
        std::vector<uint8_t> block;
        const uint32_t t = uint32_t(speechTexts.size());
        put32(block, t);
        uint32_t offset = 4 + 4 * t;
        for (const std::string& text : speechTexts) {
            put32(block, offset);
            offset += uint32_t(text.size() + 1);
        }
        for (const std::string& text : speechTexts) {
            block.insert(block.end(), text.begin(), text.end());
            block.push_back(0);
        }
        put32(out, uint32_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace vantorelle
