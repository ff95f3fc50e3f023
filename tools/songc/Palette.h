#pragma once
// The starting instruments `--init` gives a MIDI file: a few patches of our own, each standing
// for a General MIDI family (or a part of the drum kit).
#include <string_view>

namespace vantorelle::songc {

enum class Instrument {
    kBass,
    kLead,
    kPad,
    kStrings,
    kPluck,
    kOrgan,
    kBell,
    kKick,
    kSnare,
    kHats,
    kToms,
    kCymbals,
    kDrums,  // several kit pieces on one channel
    kCount,
};
inline constexpr int kInstrumentCount = int(Instrument::kCount);

struct PalettePatch {
    std::string_view name;
    std::string_view standsFor;  // the comment above the patch
    // The channel volume at General MIDI volume 100 and expression 127, about level × 1.5.
    int level;
    int reverb;  // route amount from controller 3 (reverb send)
    // Song file lines after `program` and `name`. The palette sets pan, env1.gain,
    // channel.volume and channel.reverbSend to 0: the common routes (Palette.cpp) bring them up
    // from the controllers the starting song file maps.
    std::string_view body;
    std::string_view routes;  // further route lines, each ending in ",\n"
};

const PalettePatch& palettePatch(Instrument instrument);

// The instrument that plays a General MIDI program 0..127, by its family.
Instrument instrumentForProgram(int program);

// The kit piece a General MIDI drum key belongs to, or kCount for keys outside 27..87.
Instrument instrumentForDrumKey(int key);

// The route lines every palette patch starts with: velocity scales the envelope, controllers 7
// (volume) and 6 (expression) set the channel volume, 1 pans, 3 sends to the reverb; {volume},
// {expression} and {reverb} stand for the patch's amounts.
std::string_view commonRoutes();

}  // namespace vantorelle::songc
