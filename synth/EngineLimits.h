#pragma once
#include <cstdint>

namespace vantorelle {

// The engine's fixed sizes, shared by the engine record and its render pipeline.
inline constexpr int kVoiceCount = 64;
inline constexpr int kChannelCount = 16;
inline constexpr int kSpeechChannel = 15;  // channel 16

}  // namespace vantorelle
