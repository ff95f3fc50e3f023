/*
 * Translates General MIDI numbers into display names through constant tables indexed by program or
 * drum key, and works out note names from the key number. The name lookups answer an out-of-range
 * number with an empty view, so callers can pass unchecked values and test for empty. Nothing here
 * keeps state that changes, and the returned views point at string literals, which last as long as
 * the program runs.
 */
#include "tools/songc/GeneralMidi.h"

namespace vantorelle::songc {

namespace {

// Indexed by the program number as sent in the MIDI message, 0 to 127, so the order is the
// meaning. With the size fixed at 128, a deleted entry would still compile: later names would
// shift down by one and the last would become empty.
constexpr std::string_view kPrograms[128] = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavinet",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar Harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "Synth Strings 1",
    "Synth Strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bagpipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

// One name per block of eight programs, read row by row: index 0 is Piano, index 1 Chromatic
// Percussion.
constexpr std::string_view kFamilies[16] = {
    "Piano",         "Chromatic Percussion",
    "Organ",         "Guitar",
    "Bass",          "Strings",
    "Ensemble",      "Brass",
    "Reed",          "Pipe",
    "Synth Lead",    "Synth Pad",
    "Synth Effects", "Ethnic",
    "Percussive",    "Sound Effects",
};

// The key of the first entry in kDrums; the two must change together.
constexpr int kFirstDrumKey = 27;
// Consecutive keys, read row by row without gaps: High Q is key 27 and Acoustic Bass Drum, eight
// entries on, is key 35.
constexpr std::string_view kDrums[] = {
    "High Q",          "Slap",           "Scratch Push",
    "Scratch Pull",    "Sticks",         "Square Click",
    "Metronome Click", "Metronome Bell", "Acoustic Bass Drum",
    "Bass Drum 1",     "Side Stick",     "Acoustic Snare",
    "Hand Clap",       "Electric Snare", "Low Floor Tom",
    "Closed Hi-Hat",   "High Floor Tom", "Pedal Hi-Hat",
    "Low Tom",         "Open Hi-Hat",    "Low-Mid Tom",
    "Hi-Mid Tom",      "Crash Cymbal 1", "High Tom",
    "Ride Cymbal 1",   "Chinese Cymbal", "Ride Bell",
    "Tambourine",      "Splash Cymbal",  "Cowbell",
    "Crash Cymbal 2",  "Vibraslap",      "Ride Cymbal 2",
    "Hi Bongo",        "Low Bongo",      "Mute Hi Conga",
    "Open Hi Conga",   "Low Conga",      "High Timbale",
    "Low Timbale",     "High Agogo",     "Low Agogo",
    "Cabasa",          "Maracas",        "Short Whistle",
    "Long Whistle",    "Short Guiro",    "Long Guiro",
    "Claves",          "Hi Wood Block",  "Low Wood Block",
    "Mute Cuica",      "Open Cuica",     "Mute Triangle",
    "Open Triangle",   "Shaker",         "Jingle Bell",
    "Belltree",        "Castanets",      "Mute Surdo",
    "Open Surdo",
};
// Taken from the table itself, so the bounds check in gmDrumName() follows its length.
constexpr int kDrumCount = int(sizeof kDrums / sizeof kDrums[0]);
// The last name must fall on key 87. This catches an added or lost entry at compile time, but not
// two names in the wrong order.
static_assert(kFirstDrumKey + kDrumCount - 1 == 87);

}  // namespace

std::string_view gmProgramName(int program) {
    return program >= 0 && program < 128 ? kPrograms[program] : std::string_view();
}

std::string_view gmFamilyName(int program) {
    // Program 40 gives 40 / 8 = 5, Strings. The lower bound is tested before dividing because -1 /
    // 8 is 0 in C++ and would read as Piano.
    return program >= 0 && program < 128 ? kFamilies[program / 8] : std::string_view();
}

std::string_view gmDrumName(int key) {
    // Keys below 27 give a negative index and keys above 87 one past the table; both return an
    // empty view.
    const int i = key - kFirstDrumKey;
    return i >= 0 && i < kDrumCount ? kDrums[i] : std::string_view();
}

// The key must not be negative, since the remainder indexes the name table. There is no upper
// limit.
std::string noteName(int key) {
    static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
    // Octaves are numbered so that key 60 is C4: 60 % 12 is 0 and 60 / 12 - 1 is 4. Key 0 becomes
    // C-1 and key 127 G9. Black keys get their sharp names, never flats.
    return kNames[key % 12] + std::to_string(key / 12 - 1);
}

}  // namespace vantorelle::songc
