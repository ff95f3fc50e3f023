#pragma once
// The sustain pedal (controller 64) and the channel mode messages that end notes folded into
// note ends, as a MIDI player plays them: a note released while its channel's pedal is down
// sounds on until the pedal lifts; a note struck again while the pedal holds it ends the held
// one first; all notes off (123, and the mode messages 124..127 that imply it) releases every
// note, the pedal still holding its own; all sound off (120) ends every note; reset all
// controllers (121) lifts the pedal.
#include <vector>

#include "tools/songc/MidiFile.h"

namespace vantorelle::songc {

// Returns the events without those controllers, with note-offs where they end the notes.
// A note-off the pedal moves takes the pedal event's tick and file offset; notes the pedal
// still holds at the end of the file are left sounding. Values 64..127 press the pedal.
std::vector<MidiEvent> foldSustainPedal(const std::vector<MidiEvent>& events);

}  // namespace vantorelle::songc
