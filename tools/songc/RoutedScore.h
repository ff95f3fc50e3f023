#pragma once
// A MIDI score sorted into the song image's streams: what the compiler writes, and what it left
// out and why.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "player/SongImageWriter.h"

namespace vantorelle::songc {

// One event bound for a stream of the image, with the byte offset of the MIDI event it came
// from (for the messages).
struct RoutedEvent {
    uint64_t tick;
    uint8_t channel;  // engine channel 0..15
    uint8_t stream;   // kNoteStream … kFirstControllerStream + 6
    uint8_t value1;
    uint8_t value2;  // notes: velocity, 0 releases; pitch bend: high part; else 0
    uint32_t fileOffset;
};

struct RoutedTempo {
    SongImageWriter::TempoEvent event;
    uint64_t tick;
    uint32_t fileOffset;
};

// Events left out for one reason; details (channels, keys, …) are listed after the count.
struct DropCount {
    uint32_t count = 0;
    std::string detailLabel;  // "channels", "keys"; empty for none
    std::set<int> details;
};

// Events of channels that play no notes: the image keeps nothing of such a channel.
inline constexpr const char* kSilentChannelReason = "event on channels without notes";

struct RoutedScore {
    std::vector<RoutedTempo> tempos;           // in time order
    std::vector<RoutedEvent> events;           // in time order; one tick keeps file order
    std::map<std::string, DropCount> dropped;  // by reason

    void drop(const std::string& reason, uint32_t count = 1) { dropped[reason].count += count; }
    void drop(const std::string& reason, const char* detailLabel, int detail) {
        DropCount& d = dropped[reason];
        ++d.count;
        d.detailLabel = detailLabel;
        d.details.insert(detail);
    }
};

}  // namespace vantorelle::songc
