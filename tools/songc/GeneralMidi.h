#pragma once
// The General MIDI names: programs, their sixteen families of eight, and the percussion keys of
// the drum channel (channel 10).
#include <string>
#include <string_view>

namespace vantorelle::songc {

inline constexpr int kGeneralMidiDrumChannel = 9;  // channel 10

std::string_view gmProgramName(int program);  // 0..127
std::string_view gmFamilyName(int program);   // "Piano", "Chromatic Percussion", …
std::string_view gmDrumName(int key);         // keys 27..87; empty for the others
std::string noteName(int key);                // 60 -> "C4", 61 -> "C#4"

}  // namespace vantorelle::songc
