#pragma once
// The sustain pedal (controller 64) folded into note ends, as a MIDI player plays it: a note
// released while its channel's pedal is down sounds on until the pedal lifts; a note struck
// again while the pedal holds it ends the held one first.
#include <vector>

#include "tools/songc/MidiFile.h"

namespace vantorelle::songc {

// Returns the events without controller 64, with note-offs moved to where the pedal ends them.
// A note-off the pedal moves takes the pedal event's tick and file offset; notes the pedal
// still holds at the end of the file are left sounding. Values 64..127 press the pedal.
std::vector<MidiEvent> foldSustainPedal(const std::vector<MidiEvent>& events);

}  // namespace vantorelle::songc
