#pragma once
// The MIDI messages the song player's sequencer hands the engine, each at the output frame where
// it does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/plugin/PluginHost.h"

namespace vantorelle::test {

struct Schedule {
    std::vector<TimedMessage> messages;
    uint64_t frames = 0;  // frames the renderer writes: up to the song's last step
};

// Steps the song as the player's sequencer does and splits every step's event buffer into its
// messages (running status written out).
Schedule songSchedule(const uint8_t* image, size_t size, int32_t rate);

}  // namespace vantorelle::test
