#pragma once
#include <cstdint>

namespace vantorelle {

// The byte that ends the channel messages handed to SynthEngine::processEvents (MIDI 1.0 channel
// voice messages with running status). No status byte or data byte takes this value.
inline constexpr uint8_t kEventBufferEnd = 0xFD;

}  // namespace vantorelle
