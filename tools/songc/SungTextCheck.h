#pragma once
// Sung texts against the notes that sing them: the syllable count, and notes the speech voice
// would not keep.
#include <cstdint>
#include <vector>

namespace vantorelle::songc {

struct SongSource;
struct MidiScore;
struct Diagnostics;

// Sung texts against the score: each time a sung text is selected (slot 0 at the start,
// others by controller 4 on channel 16), the note-ons on channel 16 up to the next text change
// should match its syllables (or a whole multiple: the text starts over). Adds a warning for
// every selection with notes that does not.
void checkSyllableCounts(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics);

// Sung texts against the timing of their notes, by running the speech voice's text reader
// through the score at 44100 Hz. A note that comes while the syllable before is still
// sounding (before the text waits at its '!'), or ends before its syllable reaches the '_', is
// not kept, and the text runs a note late from there; a note that finds the text a syllable
// on (the voice was not waiting when the text was selected) sings the wrong syllable; one kept
// by less than a control tick is a near miss. Adds a warning for the first such note of every
// selection.
void checkSyllableTiming(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics);

// Both checks on the notes a compiled image plays (after the song file's maps have routed the
// MIDI file's channels).
void checkSungTexts(const SongSource& song, const std::vector<uint8_t>& image,
                    Diagnostics& diagnostics);

}  // namespace vantorelle::songc
