#include "tools/songc/Palette.h"

#include <algorithm>
#include <cmath>

namespace vantorelle::songc {

namespace {

// Pitched patches transpose by +12 so that note 69 sounds at 440 Hz, as General MIDI files
// expect. The drum pieces keep the key as it is: their fixed keys (SongInit.cpp) are tuned.
const PalettePatch kPalette[kInstrumentCount] = {
    {"bass", "saw and pulse through a ladder low-pass, plucked by the second envelope", -21.62, 30,
     6,
     R"(polyphony = 4
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "triSaw", colour = 122, gain = 127 }
osc2 = { mode = "pulse", colour = 44, gain = 100 }
filter1 = { mode = "ladderLowpass", cutoff = 60, resonance = 30 }
distMode = "saturate"
distGain = 56
distParamA = 127
env1 = { decay = 60, sustain = 110, sustainRate = 63, release = {release}, gain = 0 }
env2 = { decay = 48, sustain = 0 }
channel = { volume = 0, reverbSend = 0, bassBoost = 8 }
)",
     R"(    { source = "env2", amount = 26, destination = "filter1.cutoff" },
    { source = "velocity", amount = 10, destination = "filter1.cutoff" },
    { source = "key", amount = 8, destination = "filter1.cutoff" },
)"},
    {"lead", "two detuned saws and an octave pulse; the modulation wheel adds vibrato", -12.84, 56,
     30,
     R"(polyphony = 4
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "triSaw", colour = 124, gain = 125 }
osc2 = { mode = "triSaw", colour = 124, fine = 72, gain = 125 }
osc3 = { mode = "pulse", coarse = 76, colour = 50, gain = 45 }
filter1 = { mode = "lowpass", cutoff = 80, resonance = 30 }
env1 = { attack = 6, decay = 70, sustain = 100, release = {release}, gain = 0 }
env2 = { decay = 60, sustain = 30 }
lfo2 = { wave = "sine", rate = 78, polarity = "bipolar", amount = 6 }
channel = { volume = 0, reverbSend = 0, delaySend = 30, chorusMix = 80, chorusDepth = 14, chorusRate = 50 }
)",
     R"(    { source = "env2", amount = 24, destination = "filter1.cutoff" },
    { source = "velocity", amount = 10, destination = "filter1.cutoff" },
    { source = "cc2", amount = 30, destination = "lfo2.amount" },
    { source = "lfo2", amount = 63, destination = "osc1.fine" },
    { source = "lfo2", amount = 63, destination = "osc2.fine" },
)"},
    {"pad", "three detuned saws, slow attack, a drifting low-pass and chorus", -12.92, 84, 60,
     R"(polyphony = 10
transpose = {transpose}
pan = 0
osc1 = { mode = "triSaw", colour = 124, gain = 110 }
osc2 = { mode = "triSaw", colour = 124, fine = 74, gain = 110 }
osc3 = { mode = "triSaw", colour = 124, coarse = 76, fine = 56, gain = 52 }
filter1 = { mode = "lowpass", cutoff = 62, resonance = 20 }
env1 = { attack = 70, decay = 90, sustain = 110, release = {release}, gain = 0 }
lfo1 = { wave = "triangle", rate = 30, amount = 24 }
channel = { volume = 0, reverbSend = 0, chorusMix = 92, chorusDepth = 28, chorusRate = 36 }
)",
     R"(    { source = "lfo1", amount = 40, destination = "filter1.cutoff" },
    { source = "cc2", amount = 24, destination = "filter1.cutoff" },
)"},
    {"strings", "an ensemble of saws and a narrow pulse, bowed in and chorused", -11.62, 66, 50,
     R"(polyphony = 10
transpose = {transpose}
pan = 0
osc1 = { mode = "triSaw", colour = 120, gain = 120 }
osc2 = { mode = "triSaw", colour = 120, fine = 70, gain = 120 }
osc3 = { mode = "pulse", colour = 30, fine = 58, gain = 48 }
filter1 = { mode = "lowpass", cutoff = 74, resonance = 10 }
env1 = { attack = 40, decay = 80, sustain = 116, release = {release}, gain = 0 }
lfo2 = { wave = "sine", rate = 70, polarity = "bipolar", amount = 4 }
channel = { volume = 0, reverbSend = 0, chorusMix = 88, chorusDepth = 20, chorusRate = 40 }
)",
     R"(    { source = "velocity", amount = 8, destination = "filter1.cutoff" },
    { source = "cc2", amount = 24, destination = "lfo2.amount" },
    { source = "lfo2", amount = 63, destination = "osc1.fine" },
    { source = "lfo2", amount = 63, destination = "osc2.fine" },
)"},
    {"pluck", "a struck string: saw, pulse and an octave sine, dying away under a closing low-pass",
     -20.04, 50, 30,
     R"(polyphony = 12
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "triSaw", colour = 110, gain = 85 }
osc2 = { mode = "pulse", colour = 40, fine = 66, gain = 51 }
osc3 = { mode = "sine", coarse = 76, gain = 42 }
filter1 = { mode = "lowpass", cutoff = 56, resonance = 16 }
env1 = { decay = 92, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 54, sustain = 0 }
channel = { volume = 0, reverbSend = 0, delaySend = 10 }
)",
     R"(    { source = "env2", amount = 36, destination = "filter1.cutoff" },
    { source = "velocity", amount = 14, destination = "filter1.cutoff" },
    { source = "key", amount = 8, destination = "filter1.cutoff" },
)"},
    {"organ",
     "drawbars: sines at the fundamental, the octave and the twelfth, with a rotary wobble", -17.00,
     20, 36,
     R"(polyphony = 10
transpose = {transpose}
pan = 0
osc1 = { mode = "sine", gain = 60 }
osc2 = { mode = "sine", coarse = 76, gain = 40 }
osc3 = { mode = "sine", coarse = 83, gain = 24 }
env1 = { attack = 2, decay = 0, sustain = 127, release = {release}, gain = 0 }
lfo1 = { wave = "sine", rate = 70, amount = 10, polarity = "bipolar" }
channel = { volume = 0, reverbSend = 0, chorusMix = 90, chorusDepth = 24, chorusRate = 70 }
)",
     R"(    { source = "lfo1", amount = 63, destination = "osc2.fine" },
    { source = "cc2", amount = 30, destination = "lfo1.amount" },
)"},
    {"bell", "two-operator phase modulation: a sine at three times the pitch strikes the carrier",
     -21.75, 70, 60,
     R"(polyphony = 8
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "sine", coarse = 83, gain = 12 }
osc2 = { mode = "phaseMod", gain = 50 }
env1 = { decay = 84, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 66, sustain = 10 }
channel = { volume = 0, reverbSend = 0, delaySend = 30 }
)",
     R"(    { source = "env2", amount = 10, destination = "osc1.gain" },
    { source = "velocity", amount = 8, destination = "osc1.gain" },
)"},
    {"kick", "a sine with a fast downward pitch sweep, clipped for punch", -25.14, 52, 0,
     R"(polyphony = 2
retrigger = "all"
pan = 0
osc1 = { mode = "sine", gain = 124 }
distMode = "clip"
distGain = 44
distParamA = 120
env1 = { decay = 52, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 34, sustain = 0 }
channel = { volume = 0, reverbSend = 0, bassBoost = 12, compMode = "peak", compThreshold = 92, compRatio = 60, compAttack = 20, compRelease = 80 }
)",
     R"(    { source = "env2", amount = 15, destination = "osc1.coarse" },
    { source = "velocity", amount = 10, destination = "osc1.gain" },
)"},
    {"snare", "noise and a tuned triangle body, band-passed and saturated", -33.44, 50, 12,
     R"(polyphony = 3
retrigger = "all"
pan = 0
osc1 = { mode = "triSaw", colour = 64, gain = 100 }
osc2 = { mode = "noise", coarse = 88, colour = 8, gain = 36 }
filter1 = { mode = "bandpass", cutoff = 64, resonance = 20 }
distMode = "saturate"
distGain = 44
distParamA = 110
env1 = { decay = 50, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 44, sustain = 0 }
channel = { volume = 0, reverbSend = 0 }
)",
     R"(    { source = "env2", amount = 8, destination = "osc1.coarse" },
    { source = "env2", amount = 30, destination = "osc1.gain" },
    { source = "velocity", amount = 12, destination = "filter1.cutoff" },
)"},
    {"hats", "high-passed white noise, short", -30.86, 50, 16,
     R"(polyphony = 4
retrigger = "all"
pan = 0
osc1 = { mode = "noise", colour = 0, gain = 80 }
filter1 = { mode = "highpass", cutoff = 94, resonance = 24 }
env1 = { decay = 50, sustain = 0, release = {release}, gain = 0 }
channel = { volume = 0, reverbSend = 0, delaySend = 8 }
)",
     R"(    { source = "velocity", amount = 8, destination = "filter1.cutoff" },
)"},
    {"toms", "sine and triangle with a pitch drop, tuned by the key (toms, congas, bongos, blocks)",
     -21.84, 64, 40,
     R"(polyphony = 4
transpose = {transpose}
retrigger = "all"
pan = 0
osc1 = { mode = "sine", gain = 100 }
osc2 = { mode = "triSaw", colour = 64, coarse = 76, gain = 24 }
env1 = { decay = 64, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 46, sustain = 0 }
channel = { volume = 0, reverbSend = 0, bassBoost = 6 }
)",
     R"(    { source = "env2", amount = 6, destination = "osc1.coarse" },
    { source = "env2", amount = 6, destination = "osc2.coarse" },
)"},
    {"cymbals", "high-passed noise with a long ring; the key brightens it (crash, ride, open hat)",
     -23.15, 82, 50,
     R"(polyphony = 4
retrigger = "all"
pan = 0
osc1 = { mode = "noise", colour = 0, gain = 70 }
osc2 = { mode = "noise", coarse = 100, colour = 20, gain = 40 }
filter1 = { mode = "highpass", cutoff = 66, resonance = 30 }
filter2 = { mode = "lowpass", cutoff = 114 }
filterRouting = "serial"
env1 = { decay = 82, sustain = 0, release = {release}, gain = 0 }
channel = { volume = 0, reverbSend = 0 }
)",
     R"(    { source = "key", amount = 6, destination = "filter1.cutoff" },
    { source = "velocity", amount = 8, destination = "osc1.gain" },
)"},
    {"drums",
     "one channel for several kit pieces: noise and a swept sine, brighter for higher keys", -30.34,
     50, 12,
     R"(polyphony = 6
retrigger = "all"
pan = 0
osc1 = { mode = "sine", gain = 90 }
osc2 = { mode = "noise", colour = 10, gain = 16 }
filter1 = { mode = "highpass", cutoff = 40, resonance = 10 }
env1 = { decay = 50, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 36, sustain = 0 }
channel = { volume = 0, reverbSend = 0 }
)",
     R"(    { source = "env2", amount = 12, destination = "osc1.coarse" },
    { source = "key", amount = 20, destination = "filter1.cutoff" },
    { source = "key", amount = -30, destination = "osc1.gain" },
)"},
};

}  // namespace

// The enumerator's value is the row number, so moving a row without its enumerator gives
// instruments the wrong sound with no compile error. A missing row also compiles: the array has
// kInstrumentCount elements and the last ones would be left with empty texts and level 0. The
// reference points into static storage and stays valid for the whole run.
const PalettePatch& palettePatch(Instrument instrument) {
    // There is no range check. kBass is 0 and finds "bass", kDrums is 12 and finds "drums"; kCount
    // is 13, one past the last row, so a caller that got kCount from instrumentForDrumKey must not
    // pass it on.
    return kPalette[int(instrument)];
}

std::string_view commonRoutes() {
    // The note's velocity (127 (v / 127)^2, the General MIDI curve) sets its level; controller
    // 7 carries volume times expression, each squared likewise, onto the channel volume.
    return R"(    { source = "velocity", amount = 63, destination = "env1.gain" },
    { source = "cc7", amount = {volume}, destination = "channel.volume" },
    { source = "cc1", amount = 63, destination = "pan" },
    { source = "cc3", amount = {reverb}, destination = "channel.reverbSend" },
)";
}

std::string_view bendRoute() {
    return R"(    { source = "cc4", amount = {bend}, destination = "transpose" },
)";
}

double programLevel(int program) {
    // Generated by tests/test_songc_gm.cpp (GeneralMidiBalance.ProgramLevelsAreTheReferencePlayers
    // prints these lines and checks them): FluidSynth 2.3 with FluidR3_GM at its defaults (gain
    // 0.2, reverb and chorus on).
    static const double kLevels[128] = {
        -31.63,  // 0 Acoustic Grand Piano
        -32.01,  // 1 Bright Acoustic Piano
        -27.47,  // 2 Electric Grand Piano
        -32.87,  // 3 Honky-tonk Piano
        -24.89,  // 4 Electric Piano 1
        -25.52,  // 5 Electric Piano 2
        -30.29,  // 6 Harpsichord
        -29.35,  // 7 Clavinet
        -30.38,  // 8 Celesta
        -31.94,  // 9 Glockenspiel
        -33.67,  // 10 Music Box
        -33.62,  // 11 Vibraphone
        -31.72,  // 12 Marimba
        -41.21,  // 13 Xylophone
        -29.81,  // 14 Tubular Bells
        -34.50,  // 15 Dulcimer
        -24.72,  // 16 Drawbar Organ
        -26.57,  // 17 Percussive Organ
        -25.47,  // 18 Rock Organ
        -26.55,  // 19 Church Organ
        -27.63,  // 20 Reed Organ
        -29.73,  // 21 Accordion
        -30.20,  // 22 Harmonica
        -29.02,  // 23 Tango Accordion
        -31.49,  // 24 Acoustic Guitar (nylon)
        -30.79,  // 25 Acoustic Guitar (steel)
        -26.05,  // 26 Electric Guitar (jazz)
        -27.70,  // 27 Electric Guitar (clean)
        -35.18,  // 28 Electric Guitar (muted)
        -25.93,  // 29 Overdriven Guitar
        -24.59,  // 30 Distortion Guitar
        -22.32,  // 31 Guitar Harmonics
        -27.65,  // 32 Acoustic Bass
        -27.13,  // 33 Electric Bass (finger)
        -27.88,  // 34 Electric Bass (pick)
        -25.60,  // 35 Fretless Bass
        -32.35,  // 36 Slap Bass 1
        -29.69,  // 37 Slap Bass 2
        -27.21,  // 38 Synth Bass 1
        -20.75,  // 39 Synth Bass 2
        -25.84,  // 40 Violin
        -26.02,  // 41 Viola
        -27.07,  // 42 Cello
        -26.50,  // 43 Contrabass
        -27.92,  // 44 Tremolo Strings
        -28.78,  // 45 Pizzicato Strings
        -27.42,  // 46 Orchestral Harp
        -40.75,  // 47 Timpani
        -28.32,  // 48 String Ensemble 1
        -25.70,  // 49 String Ensemble 2
        -12.90,  // 50 Synth Strings 1
        -11.18,  // 51 Synth Strings 2
        -27.65,  // 52 Choir Aahs
        -26.90,  // 53 Voice Oohs
        -28.13,  // 54 Synth Voice
        -29.90,  // 55 Orchestra Hit
        -30.54,  // 56 Trumpet
        -21.03,  // 57 Trombone
        -21.46,  // 58 Tuba
        -26.98,  // 59 Muted Trumpet
        -24.78,  // 60 French Horn
        -27.87,  // 61 Brass Section
        -17.57,  // 62 Synth Brass 1
        -17.64,  // 63 Synth Brass 2
        -29.78,  // 64 Soprano Sax
        -24.10,  // 65 Alto Sax
        -25.11,  // 66 Tenor Sax
        -28.31,  // 67 Baritone Sax
        -24.98,  // 68 Oboe
        -25.10,  // 69 English Horn
        -24.40,  // 70 Bassoon
        -23.84,  // 71 Clarinet
        -25.77,  // 72 Piccolo
        -26.41,  // 73 Flute
        -26.07,  // 74 Recorder
        -25.41,  // 75 Pan Flute
        -23.87,  // 76 Blown Bottle
        -25.10,  // 77 Shakuhachi
        -21.73,  // 78 Whistle
        -23.39,  // 79 Ocarina
        -14.23,  // 80 Lead 1 (square)
        -11.94,  // 81 Lead 2 (sawtooth)
        -12.80,  // 82 Lead 3 (calliope)
        -17.04,  // 83 Lead 4 (chiff)
        -19.95,  // 84 Lead 5 (charang)
        -16.85,  // 85 Lead 6 (voice)
        -17.10,  // 86 Lead 7 (fifths)
        -15.79,  // 87 Lead 8 (bass + lead)
        -13.95,  // 88 Pad 1 (new age)
        -26.31,  // 89 Pad 2 (warm)
        -19.09,  // 90 Pad 3 (polysynth)
        -19.48,  // 91 Pad 4 (choir)
        -18.34,  // 92 Pad 5 (bowed)
        -16.96,  // 93 Pad 6 (metallic)
        -15.84,  // 94 Pad 7 (halo)
        -12.82,  // 95 Pad 8 (sweep)
        -16.06,  // 96 FX 1 (rain)
        -17.09,  // 97 FX 2 (soundtrack)
        -23.11,  // 98 FX 3 (crystal)
        -24.39,  // 99 FX 4 (atmosphere)
        -15.93,  // 100 FX 5 (brightness)
        -25.83,  // 101 FX 6 (goblins)
        -22.49,  // 102 FX 7 (echoes)
        -21.33,  // 103 FX 8 (sci-fi)
        -30.44,  // 104 Sitar
        -35.28,  // 105 Banjo
        -35.39,  // 106 Shamisen
        -33.95,  // 107 Koto
        -40.78,  // 108 Kalimba
        -27.09,  // 109 Bagpipe
        -25.75,  // 110 Fiddle
        -29.05,  // 111 Shanai
        -33.09,  // 112 Tinkle Bell
        -41.05,  // 113 Agogo
        -29.01,  // 114 Steel Drums
        -43.42,  // 115 Woodblock
        -31.07,  // 116 Taiko Drum
        -33.20,  // 117 Melodic Tom
        -26.52,  // 118 Synth Drum
        -34.70,  // 119 Reverse Cymbal
        -34.07,  // 120 Guitar Fret Noise
        -33.44,  // 121 Breath Noise
        -32.65,  // 122 Seashore
        -30.39,  // 123 Bird Tweet
        -28.59,  // 124 Telephone Ring
        -36.81,  // 125 Helicopter
        -27.08,  // 126 Applause
        -28.46,  // 127 Gunshot
    };
    return kLevels[program & 127];
}

double pieceLevel(Instrument piece) {
    // The probe keys of probeKey: 36, 38, 42, 45, 49; the shared drums channel at the snare's.
    switch (piece) {
        case Instrument::kKick:
            return -36.99;
        case Instrument::kSnare:
            return -35.85;
        case Instrument::kHats:
            return -47.98;
        case Instrument::kToms:
            return -34.89;
        case Instrument::kCymbals:
            return -33.65;
        default:
            return -35.85;
    }
}

int probeKey(Instrument instrument) {
    switch (instrument) {
        case Instrument::kBass:
            return 40;
        case Instrument::kKick:
            return 36;
        case Instrument::kSnare:
            return 38;
        case Instrument::kHats:
            return 42;
        case Instrument::kToms:
            return 45;
        case Instrument::kCymbals:
            return 49;
        case Instrument::kDrums:
            return 38;
        default:
            return 60;
    }
}

int probeKeyForProgram(int program) {
    constexpr int kContrabass = 43;  // its samples stop short of middle C
    return program == kContrabass ? 40 : probeKey(instrumentForProgram(program));
}

int volumeAmount(Instrument instrument, int program) {
    const double reference = program >= 0 ? programLevel(program) : pieceLevel(instrument);
    const double db = reference + kReferenceOffset - palettePatch(instrument).loudness;
    return std::clamp(int(std::lround(63.0 * std::pow(10.0, db / 20.0))), 1, 63);
}

double releaseSeconds(int release) {
    // Per control tick of 128 frames env1 keeps 1 - 2^(-11 release / 128) of its level.
    const double kept = 1.0 - std::exp2(-11.0 * release / 128.0);
    if (kept <= 0) return 128.0 / 44100.0;
    return std::log(1e-3) / std::log(kept) * 128.0 / 44100.0;
}

// Tests the exceptions first, then falls back to the General MIDI families of eight programs.
// Program numbers count from 0, one less than the numbers printed in many instrument lists. The
// result is a melodic instrument with a table row, not kCount, so it can go straight to
// palettePatch. kDrums comes from neither this function nor the drum key lookup; a caller that
// wants the shared kit has to choose it itself.
Instrument instrumentForProgram(int program) {
    // These three lie in the ensemble family (52 / 8 = 6), which would give them the string patch.
    if (program >= 52 && program <= 54) return Instrument::kPad;     // choir and voices
    // 109 / 8 = 13, the ethnic family, would make these sustained instruments plucked ones.
    // Program 108 and the others below it in that family do stay plucked.
    if (program >= 109 && program <= 111) return Instrument::kLead;  // bagpipe, fiddle, shanai
    // 112 / 8 = 14, the percussive family, would give kPluck. Programs 115 to 119 are left to that
    // family entry.
    if (program >= 112 && program <= 114) return Instrument::kBell;  // tinkle bell, agogo, steel
    // One entry for each block of eight programs, in General MIDI order, so the position in the
    // list is the meaning: entry 4 covers programs 32 to 39. Sixteen entries of eight make up the
    // 128 programs.
    static const Instrument kByFamily[16] = {
        Instrument::kPluck,    // piano
        Instrument::kBell,     // chromatic percussion
        Instrument::kOrgan,    // organ
        Instrument::kPluck,    // guitar
        Instrument::kBass,     // bass
        Instrument::kStrings,  // strings
        Instrument::kStrings,  // ensemble
        Instrument::kLead,     // brass
        Instrument::kLead,     // reed
        Instrument::kLead,     // pipe
        Instrument::kLead,     // synth lead
        Instrument::kPad,      // synth pad
        Instrument::kPad,      // synth effects
        Instrument::kPluck,    // ethnic
        Instrument::kPluck,    // percussive
        Instrument::kPad,      // sound effects
    };
    // The mask keeps the index within 0..15 whatever number comes in: program 40 gives 40 / 8 = 5,
    // strings, and 128 wraps to entry 0. The exceptions above compare the unmasked number, so they
    // apply just to arguments that are already in 0..127.
    return kByFamily[(program & 127) / 8];
}

// Goes from the specific to the general: single keys in the switch, then two ranges of hand
// percussion, then one wide range for the rest. The order matters, because the last range, 27 to
// 87, also contains the keys handled before it; tested first, it would turn the whole kit into
// hats.
Instrument instrumentForDrumKey(int key) {
    switch (key) {
        case 35:
        case 36:
            return Instrument::kKick;
        // Side stick (37) and hand clap (39) share the snare patch with the two snares, 38 and 40.
        case 37:
        case 38:
        case 39:
        case 40:
            return Instrument::kSnare;
        // The open hi-hat, 46, is grouped with the cymbals because it rings: that patch has an
        // envelope decay of 82, the hats patch one of 40. The closed and pedal hi-hats, 42 and 44,
        // are not listed and end up as hats further down.
        case 46:
        case 49:
        case 51:
        case 52:
        case 53:
        case 55:
        case 57:
        case 59:
            return Instrument::kCymbals;
        // Besides the six toms, 41 to 50, this takes the cowbell (56), the vibraslap (58) and the
        // two surdos (86 and 87), which the ranges below would otherwise count as hats.
        case 41:
        case 43:
        case 45:
        case 47:
        case 48:
        case 50:
        case 56:
        case 58:
        case 86:
        case 87:
            return Instrument::kToms;
        // Keys without an entry go on to the range tests; this is not yet a refusal.
        default:
            break;
    }
    // Stops at 68 so that 69 and 70, cabasa and maracas, reach the hats line as shakers.
    if (key >= 60 && key <= 68) return Instrument::kToms;  // bongos, congas, timbales, agogos
    if (key >= 71 && key <= 79) return Instrument::kToms;  // whistles, guiros, claves, blocks
    // What is left for this line is 27 to 34, 42, 44, 54, 69, 70 and 80 to 85. A key moved out of
    // a case above lands here unless one of the two toms ranges holds it.
    if (key >= 27 && key <= 87) return Instrument::kHats;  // hi-hats, shakers, clicks, bells
    // Keys such as 26 or 88 have no kit piece. kCount is the "none" answer and has no row in the
    // table, so test for it before calling palettePatch.
    return Instrument::kCount;
}

}  // namespace vantorelle::songc
