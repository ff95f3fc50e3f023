#include "tools/songc/Palette.h"

#include <algorithm>
#include <cmath>

namespace vantorelle::songc {

namespace {

// Pitched patches transpose by +12 so that note 69 sounds at 440 Hz, as General MIDI files
// expect. The drum pieces keep the key as it is: their fixed keys (SongInit.cpp) are tuned.
const PalettePatch kPalette[kInstrumentCount] = {
    {"bass", "saw and pulse through a ladder low-pass, plucked by the second envelope", -21.88, 30, 6,
     R"(polyphony = 4
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "triSaw", colour = 122, gain = 110 }
osc2 = { mode = "pulse", colour = 44, fine = 70, gain = 70 }
filter1 = { mode = "ladderLowpass", cutoff = 60, resonance = 30 }
distMode = "saturate"
distGain = 56
distParamA = 127
env1 = { decay = 60, sustain = 96, release = {release}, gain = 0 }
env2 = { decay = 48, sustain = 0 }
channel = { volume = 0, reverbSend = 0, bassBoost = 8, compMode = "peak", compThreshold = 84, compRatio = 80, compAttack = 24, compRelease = 84, compOutGain = 72 }
)",
     R"(    { source = "env2", amount = 26, destination = "filter1.cutoff" },
    { source = "velocity", amount = 10, destination = "filter1.cutoff" },
    { source = "key", amount = 8, destination = "filter1.cutoff" },
)"},
    {"lead", "two detuned saws and an octave pulse; the modulation wheel adds vibrato", -18.77, 56, 30,
     R"(polyphony = 4
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "triSaw", colour = 124, gain = 56 }
osc2 = { mode = "triSaw", colour = 124, fine = 72, gain = 56 }
osc3 = { mode = "pulse", coarse = 76, colour = 50, gain = 20 }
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
    {"pad", "three detuned saws, slow attack, a drifting low-pass and chorus", -12.41, 84, 60,
     R"(polyphony = 10
transpose = {transpose}
pan = 0
osc1 = { mode = "triSaw", colour = 124, gain = 84 }
osc2 = { mode = "triSaw", colour = 124, fine = 74, gain = 84 }
osc3 = { mode = "triSaw", colour = 124, coarse = 76, fine = 56, gain = 40 }
filter1 = { mode = "lowpass", cutoff = 62, resonance = 20 }
env1 = { attack = 70, decay = 90, sustain = 110, release = {release}, gain = 0 }
lfo1 = { wave = "triangle", rate = 30, amount = 24 }
channel = { volume = 0, reverbSend = 0, chorusMix = 92, chorusDepth = 28, chorusRate = 36 }
)",
     R"(    { source = "lfo1", amount = 40, destination = "filter1.cutoff" },
    { source = "cc2", amount = 24, destination = "filter1.cutoff" },
)"},
    {"strings", "an ensemble of saws and a narrow pulse, bowed in and chorused", -17.64, 66, 50,
     R"(polyphony = 10
transpose = {transpose}
pan = 0
osc1 = { mode = "triSaw", colour = 120, gain = 40 }
osc2 = { mode = "triSaw", colour = 120, fine = 70, gain = 40 }
osc3 = { mode = "pulse", colour = 30, fine = 58, gain = 16 }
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
     -22.99, 50, 30,
     R"(polyphony = 12
transpose = {transpose}
retrigger = "phases"
pan = 0
osc1 = { mode = "triSaw", colour = 110, gain = 60 }
osc2 = { mode = "pulse", colour = 40, fine = 66, gain = 36 }
osc3 = { mode = "sine", coarse = 76, gain = 30 }
filter1 = { mode = "lowpass", cutoff = 56, resonance = 16 }
env1 = { decay = 80, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 54, sustain = 0 }
channel = { volume = 0, reverbSend = 0, delaySend = 10 }
)",
     R"(    { source = "env2", amount = 36, destination = "filter1.cutoff" },
    { source = "velocity", amount = 14, destination = "filter1.cutoff" },
    { source = "key", amount = 8, destination = "filter1.cutoff" },
)"},
    {"organ",
     "drawbars: sines at the fundamental, the octave and the twelfth, with a rotary wobble", -18.62,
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
     -19.84, 70, 60,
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
    {"kick", "a sine with a fast downward pitch sweep, clipped for punch", -25.15, 52, 0,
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
    {"snare", "noise and a tuned triangle body, band-passed and saturated", -36.00, 50, 12,
     R"(polyphony = 3
retrigger = "all"
pan = 0
osc1 = { mode = "triSaw", colour = 64, gain = 100 }
osc2 = { mode = "noise", coarse = 88, colour = 8, gain = 44 }
filter1 = { mode = "bandpass", cutoff = 72, resonance = 20 }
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
    {"hats", "high-passed white noise, short", -35.81, 50, 16,
     R"(polyphony = 4
retrigger = "all"
pan = 0
osc1 = { mode = "noise", colour = 0, gain = 80 }
filter1 = { mode = "highpass", cutoff = 112, resonance = 24 }
env1 = { decay = 50, sustain = 0, release = {release}, gain = 0 }
channel = { volume = 0, reverbSend = 0, delaySend = 8 }
)",
     R"(    { source = "velocity", amount = 8, destination = "filter1.cutoff" },
)"},
    {"toms", "sine and triangle with a pitch drop, tuned by the key (toms, congas, bongos, blocks)",
     -21.31, 64, 40,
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
     -23.18, 82, 50,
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
     "one channel for several kit pieces: noise and a swept sine, brighter for higher keys", -21.31,
     58, 30,
     R"(polyphony = 6
retrigger = "all"
pan = 0
osc1 = { mode = "sine", gain = 90 }
osc2 = { mode = "noise", colour = 10, gain = 50 }
filter1 = { mode = "highpass", cutoff = 40, resonance = 10 }
env1 = { decay = 58, sustain = 0, release = {release}, gain = 0 }
env2 = { decay = 36, sustain = 0 }
channel = { volume = 0, reverbSend = 0 }
)",
     R"(    { source = "env2", amount = 12, destination = "osc1.coarse" },
    { source = "key", amount = 20, destination = "filter1.cutoff" },
    { source = "key", amount = -30, destination = "osc1.gain" },
)"},
};

}  // namespace

const PalettePatch& palettePatch(Instrument instrument) {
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

double familyLevel(int family) {
    // FluidSynth 2.3 with FluidR3_GM at its defaults (gain 0.2, reverb and chorus on), the
    // first program of each family.
    static const double kLevels[16] = {
        -32.11,  // Acoustic Grand Piano
        -30.21,  // Celesta
        -27.31,  // Drawbar Organ
        -31.63,  // Acoustic Guitar (nylon)
        -28.33,  // Acoustic Bass
        -30.82,  // Violin
        -31.39,  // String Ensemble 1
        -33.72,  // Trumpet
        -32.03,  // Soprano Sax
        -30.71,  // Piccolo
        -18.64,  // Lead 1 (square)
        -14.02,  // Pad 1 (new age)
        -16.34,  // FX 1 (rain)
        -30.80,  // Sitar
        -33.08,  // Tinkle Bell
        -34.05,  // Guitar Fret Noise
    };
    return kLevels[family & 15];
}

double pieceLevel(Instrument piece) {
    // The probe keys of probeKey: 36, 38, 42, 45, 49; the shared drums channel at the snare's.
    switch (piece) {
        case Instrument::kKick: return -36.99;
        case Instrument::kSnare: return -35.84;
        case Instrument::kHats: return -47.98;
        case Instrument::kToms: return -34.85;
        case Instrument::kCymbals: return -33.74;
        default: return -35.84;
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

int volumeAmount(Instrument instrument, int family) {
    const double reference = family >= 0 ? familyLevel(family) : pieceLevel(instrument);
    const double db = reference + kReferenceOffset - palettePatch(instrument).loudness;
    return std::clamp(int(std::lround(63.0 * std::pow(10.0, db / 20.0))), 1, 63);
}

double releaseSeconds(int release) {
    // Per control tick of 128 frames env1 keeps 1 - 2^(-11 release / 128) of its level.
    const double kept = 1.0 - std::exp2(-11.0 * release / 128.0);
    if (kept <= 0) return 128.0 / 44100.0;
    return std::log(1e-3) / std::log(kept) * 128.0 / 44100.0;
}

Instrument instrumentForProgram(int program) {
    if (program >= 52 && program <= 54) return Instrument::kPad;     // choir and voices
    if (program >= 109 && program <= 111) return Instrument::kLead;  // bagpipe, fiddle, shanai
    if (program >= 112 && program <= 114) return Instrument::kBell;  // tinkle bell, agogo, steel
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
    return kByFamily[(program & 127) / 8];
}

Instrument instrumentForDrumKey(int key) {
    switch (key) {
        case 35:
        case 36:
            return Instrument::kKick;
        case 37:
        case 38:
        case 39:
        case 40:
            return Instrument::kSnare;
        case 46:
        case 49:
        case 51:
        case 52:
        case 53:
        case 55:
        case 57:
        case 59:
            return Instrument::kCymbals;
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
        default:
            break;
    }
    if (key >= 60 && key <= 68) return Instrument::kToms;  // bongos, congas, timbales, agogos
    if (key >= 71 && key <= 79) return Instrument::kToms;  // whistles, guiros, claves, blocks
    if (key >= 27 && key <= 87) return Instrument::kHats;  // hi-hats, shakers, clicks, bells
    return Instrument::kCount;
}

}  // namespace vantorelle::songc
