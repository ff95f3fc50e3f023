#pragma once
// How a MIDI file's channels, programs, drum keys and controllers land on the synthesizer's
// sixteen channels, its patch bank and its seven channel controllers. A song file without maps
// takes the file as written for this synthesizer: channel n plays on channel n, program p is
// bank program p, controllers 1..7 are controllers 1..7.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorelle::songc {

inline constexpr int kMidiChannels = 16;
inline constexpr int kSpeechCarrier = 15;  // engine channel 16 feeds the speech voice
inline constexpr int kSustainPedal = 64;   // folded into note ends, never a stream
// A patch follows pitch bend through a route from the bend controller to its `transpose` (voice
// byte 1), which moves every oscillator; the route's amount - 64 is its range in semitones.
inline constexpr uint8_t kBendDestination = 1;

// MIDI program (0..127) -> bank program; -1 where the map says nothing.
struct ProgramMap {
    std::array<int16_t, 128> programs;
    int16_t fallback = -1;  // the song file's `default`

    ProgramMap() { programs.fill(-1); }
    bool empty() const {
        for (int16_t p : programs)
            if (p >= 0) return false;
        return fallback < 0;
    }
};

// Some keys of a drum channel, played on one engine channel with one patch.
struct KitPiece {
    std::string name;
    std::array<bool, 128> keys{};
    uint8_t channel = 0;    // engine channel 0..15
    uint8_t program = 0;    // bank program
    int16_t fixedKey = -1;  // every note plays this key; -1 keeps the note's own
};

struct ChannelRoute {
    std::optional<uint8_t> channel;  // engine channel 0..15; unset: the default
    int16_t program = -1;            // >= 0: plays this bank program, ignores program changes
    ProgramMap programs;             // over the song's [programs]
    std::vector<KitPiece> kit;       // non-empty: notes split by key, the channel above unused
};

struct ControllerRoute {
    uint8_t controller = 0;  // engine controller 1..7; 0 = not mapped
    float scale = 1.0f;      // value x becomes min(127, round(x * scale))
    int16_t initial = -1;    // MIDI value assumed before the file sends one; -1 none
    // law "gain": the value is a General MIDI gain, (x / 127)^2 of full scale (40 log10(x / 127)
    // dB), and the gain controllers mapped onto one engine controller multiply, as a General
    // MIDI player multiplies volume and expression.
    bool gainLaw = false;
};

struct SongMaps {
    ProgramMap programs;
    std::array<ChannelRoute, kMidiChannels> channels;
    bool hasControllerMap = false;  // without one, controllers 1..7 pass as they are
    std::array<ControllerRoute, 128> controllers;
    // `velocity = { law = "gain" }`: a note's velocity v plays as 127 (v / 127)^2 (at least 1),
    // so that a route from velocity to a level follows the General MIDI velocity curve.
    bool velocityGainLaw = false;
    // `bend = { to = N }`: pitch bend becomes engine controller N (64 the centre), scaled by the
    // channel's bend range (RPN 0) over the range of the patch's route from controller N to
    // `transpose`; 0: pitch bend passes as it is (the engine does not play it).
    uint8_t bendController = 0;
};

}  // namespace vantorelle::songc
