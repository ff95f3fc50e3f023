#pragma once
// Sends a MIDI file's channel messages through the song's maps (SongMaps.h) to the engine's
// channels and streams, keeping what MIDI means where the engine differs: a channel that never
// selects a program plays program 0's mapping, and mapped controllers keep their values across
// program changes (the engine clears controllers 1..6 at each one).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songc/MidiFile.h"
#include "tools/songc/RoutedScore.h"
#include "tools/songc/SongFile.h"

namespace vantorelle::songc {

class EventRouter {
  public:
    // events: the score's events after the sustain pedal is folded in. Places every MIDI channel
    // on an engine channel; a MIDI channel 16 the song does not place goes to engine channel 16
    // when the song has speech texts, else to the first engine channel no other MIDI channel
    // with notes uses.
    EventRouter(const SongSource& song, const std::vector<MidiEvent>& events);

    // Non-empty when MIDI channel 16 has notes and nowhere to go.
    const std::string& placementError() const { return placementError_; }
    // The engine channel 0..15 of a MIDI channel without a kit (the balance tests group the
    // MIDI channels that share one).
    int engineChannel(int midiChannel) const { return engineChannel_[midiChannel]; }

    // Routes one channel message; returns an error message, or empty.
    std::string route(const MidiEvent& e, RoutedScore& out);

  private:
    void emit(RoutedScore& out, const MidiEvent& e, int channel, int stream, uint8_t v1,
              uint8_t v2 = 0);
    void start(RoutedScore& out, const MidiEvent& e, int midiChannel);
    void startPiece(RoutedScore& out, const MidiEvent& e, int midiChannel, size_t piece);
    void selectStartProgram(RoutedScore& out, const MidiEvent& e, int engine, int program);
    void sendInitialControllers(RoutedScore& out, const MidiEvent& e, int engine);
    int bankProgram(int midiChannel, int midiProgram) const;  // -1: not mapped
    std::string routeKit(const MidiEvent& e, RoutedScore& out);
    // The engine controller 1..7 a MIDI controller goes to (0: none).
    int controllerFor(uint8_t midiController) const;
    // The engine value of MIDI controller c at value x on MIDI channel m: scaled, or for the
    // gain law the product of the channel's gain controllers onto the same engine controller.
    uint8_t controllerValue(int m, uint8_t c, uint8_t x);
    uint8_t combinedGain(int m, int engineController) const;
    uint8_t velocity(uint8_t v) const;
    // Parameter selection (controllers 98 to 101) and data entry of registered parameter 0,
    // the bend range (6, 38); false for other controllers.
    bool bendRangeMessage(int m, uint8_t controller, uint8_t value);
    // A pitch bend as the bend controller's value on the channel's current patch; false when
    // that patch does not follow bends (no route from the controller to `transpose`).
    bool bendValue(int m, int engine, uint8_t low, uint8_t high, uint8_t& value) const;
    void dropBend(RoutedScore& out, int midiChannel);

    const SongSource& song_;
    std::array<int, 16> engineChannel_{};  // per MIDI channel without a kit: 0..15
    std::array<bool, 16> hasNotes_{};      // per MIDI channel; the others are dropped whole
    std::string placementError_;
    // Per MIDI channel: whether it has sent anything yet, and its first program change, which
    // the start takes when it falls on the channel's first tick (the sequencer sends a step's
    // program before its notes, so the file's order within the tick does not matter).
    std::array<bool, 16> started_{};
    std::array<int64_t, 16> firstProgramTick_;
    std::array<uint8_t, 16> firstProgram_{};
    std::array<bool, 16> firstProgramTaken_{};
    // Per engine channel: whether a program was written (or the engine's program 0 taken).
    std::array<bool, 16> engineStarted_{};
    std::vector<std::vector<bool>> pieceStarted_;  // per MIDI channel, per kit piece
    // Per engine channel and controller 1..7: the value last written (-1 none yet), the tick
    // of that event and how many events the stream has at that tick.
    std::array<std::array<int16_t, 8>, 16> controllerValue_;
    std::array<std::array<uint64_t, 8>, 16> controllerTick_;
    std::array<std::array<uint32_t, 8>, 16> controllerCount_{};
    // Per engine channel: the program last written (-1 none), its tick and the count there.
    std::array<int16_t, 16> lastProgram_;
    std::array<uint64_t, 16> programTick_;
    std::array<uint32_t, 16> programCount_{};
    std::array<int16_t, 8> initialValue_;  // per engine controller, from the map's `initial`
    // Per MIDI channel, the value of each gain-law controller (its `initial`, else 127).
    std::array<std::array<uint8_t, 128>, 16> gainValue_;
    // Per MIDI channel: the registered parameter selected (controllers 101, 100) and the bend
    // range in semitones it set (2 until then, as General MIDI starts).
    std::array<int, 16> rpn_;
    std::array<float, 16> bendRange_;
};

}  // namespace vantorelle::songc
