#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/SongImage.h"
#include "player/SongImageCodec.h"
#include "synth/voice/Patch.h"

namespace vantorelle {

// One patch as an author writes it; serialised into a patch bank by SongImageWriter.
struct PatchRecord {
    std::array<uint8_t, kVoiceParamCount> voice{};
    std::array<uint8_t, kChannelParamCount> channel{};
    uint8_t polyphony = 1;
    std::vector<ModRoute> routes;

    std::vector<uint8_t> bytes() const;
};

// Builds song images from events at absolute ticks: the song compiler's back end and the
// tests' fixture maker. Output is canonical: the same input gives the same bytes.
struct SongImageWriter {
    using TempoEvent = GlobalEvent;
    using Event = StreamEvent;

    uint32_t ticksPerQuarter = 96;
    uint32_t endTime = 0;
    std::vector<TempoEvent> tempos;
    // Per channel, per stream (note, program, pitch bend, controllers 1..7); ticks non-decreasing.
    std::array<std::array<std::vector<Event>, kStreamsPerTrack>, kTrackCount> streams;
    std::vector<uint8_t> globals;
    std::vector<uint8_t> patchBank;
    std::vector<std::string> speechTexts;
    // Replaces the speech block built from speechTexts (size field included).
    std::optional<std::vector<uint8_t>> rawSpeechBlock;
    // The player block (SongImageCodec::encodePlayerBlock), after the speech block; none when
    // empty.
    std::vector<uint8_t> playerBlock;

    void note(int channel, uint32_t tick, uint8_t key, uint8_t velocity) {
        streams[channel][kNoteStream].push_back(Event{tick, key, velocity});
    }
    void program(int channel, uint32_t tick, uint8_t number) {
        streams[channel][kProgramStream].push_back(Event{tick, number});
    }
    void controller(int channel, int number, uint32_t tick, uint8_t value) {
        streams[channel][kFirstControllerStream + number - 1].push_back(Event{tick, value});
    }
    void pitchBend(int channel, uint32_t tick, uint8_t low, uint8_t high) {
        streams[channel][kPitchBendStream].push_back(Event{tick, low, high});
    }
    // Orders every stream by tick, keeping the given order of events at the same tick.
    void sortByTick();
    // endTime = the latest channel event.
    void setEndToLastEvent();

    static std::vector<uint8_t> buildPatchBank(const std::vector<PatchRecord>& patches);

    // The image, or nullopt with a message when ticks go backwards or a delta exceeds 24 bits.
    std::optional<std::vector<uint8_t>> build(std::string* error = nullptr) const;
};

}  // namespace vantorelle
