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
    // The sound's level: the energy, in dB of full scale over one second, of the probe
    // (probeNotes below) played through the starting song file's master section with the
    // channel volume route at its full amount of 63. Measured by tests/test_songc_gm.cpp.
    double loudness;
    int release;  // env1.release, written for {release}; the longest sets the song's tail
    int reverb;   // route amount from controller 3 (reverb send)
    // Song file lines after `program` and `name`, with {release} and {transpose} to fill in.
    // The palette sets pan, env1.gain, channel.volume and channel.reverbSend to 0: the common
    // routes (Palette.cpp) bring them up from the controllers the starting song file maps.
    std::string_view body;
    std::string_view routes;  // further route lines, each ending in ",\n"
};

const PalettePatch& palettePatch(Instrument instrument);

// The instrument that plays a General MIDI program 0..127, by its family.
Instrument instrumentForProgram(int program);

// The kit piece a General MIDI drum key belongs to, or kCount for keys outside 27..87.
Instrument instrumentForDrumKey(int key);

// The route lines every palette patch starts with: velocity scales the envelope, controller 7
// (volume times expression, General MIDI gains) sets the channel volume, 1 pans, 3 sends to
// the reverb; {volume} and {reverb} stand for the patch's amounts.
std::string_view commonRoutes();
// The route a pitched patch follows pitch bend with: controller 4 onto `transpose`, {bend}
// semitones either way.
std::string_view bendRoute();

// The General MIDI level of a program 0..127 and of a kit piece: the energy in dB of the same
// probe played by FluidSynth with the FluidR3_GM sound font (the reference player General MIDI
// files are balanced for), measured by tests/test_songc_gm.cpp.
double programLevel(int program);
double pieceLevel(Instrument piece);

// The probe the levels are measured with: notes of 0.25, 0.5, 1 and 2 s a quarter second
// apart, at velocity 100 and MIDI volume 100, on this key (bass 40, drum pieces their key,
// everything else 60), then the tails: eight seconds.
int probeKey(Instrument instrument);
int probeKeyForProgram(int program);
inline constexpr int kProbeVelocity = 100;

// The amount 1..63 of the route from controller 7 to the channel volume that puts a palette
// sound at the level of a General MIDI program (-1: a kit piece at its own level).
int volumeAmount(Instrument instrument, int program);
// Our levels sit this many dB from the reference player's: the same for every sound, so the
// balance is the reference's; 1 dB under it leaves the loudest sounds (synth lead, snare) a
// little of the volume route's range.
inline constexpr double kReferenceOffset = -1.0;

// Seconds for env1 to fall 60 dB after the key is released, at a release value 0..127.
double releaseSeconds(int release);
// Seconds the starting song's hall (reverbTime 70) and echo take to fall 60 dB: about 11 dB a
// second, measured on a short note.
inline constexpr double kHallSeconds = 5.5;

}  // namespace vantorelle::songc
