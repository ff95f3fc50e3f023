/*
 * Rewrites an event list in one forward pass, turning pedal and channel mode controllers into
 * plain note-offs. Each channel counts, per key, the notes still held and those released under the
 * pedal; a note moves from the first count to the second, and leaves the second as an emitted
 * note-off. Generated note-offs are appended at the event that causes them, so the output keeps
 * the input's order.
 */
#include "tools/songc/SustainPedal.h"

#include <array>
#include <cstdint>

#include "tools/songc/SongMaps.h"

namespace vantorelle::songc {

namespace {

// Channel mode messages (controllers 120..127).
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kLocalControl = 122;
constexpr uint8_t kAllNotesOff = 123;  // 124..127 (omni, mono, poly) imply it

// Counts rather than flags, so a key struck twice gets two note-offs. sustained is nonzero only
// while down is true.
struct PedalChannel {
    bool down = false;
    std::array<uint16_t, 128> held{};       // notes on and not yet released by the player
    std::array<uint16_t, 128> sustained{};  // released while the pedal was down
};

MidiEvent noteOff(const MidiEvent& at, uint8_t channel, uint8_t key) {
    MidiEvent e = at;
    e.kind = MidiEvent::kChannel;
    e.status = uint8_t(0x80 | channel);
    e.data1 = key;
    e.data2 = 0;
    return e;
}

}  // namespace

std::vector<MidiEvent> foldSustainPedal(const std::vector<MidiEvent>& events) {
    std::array<PedalChannel, kMidiChannels> channels;
    std::vector<MidiEvent> out;
    out.reserve(events.size());
    for (const MidiEvent& e : events) {
        if (e.kind != MidiEvent::kChannel) {
            out.push_back(e);
            continue;
        }
        const uint8_t ch = e.status & 0x0F;
        const uint8_t kind = e.status & 0xF0;
        PedalChannel& c = channels[ch];
        if (kind == 0xB0 && (e.data1 == kSustainPedal || e.data1 >= kAllSoundOff) &&
            e.data1 != kLocalControl) {
            // Local control (122) is excluded above and passes through; 121 ends no held note, it
            // only lifts the pedal.
            const bool allOff = e.data1 == kAllSoundOff || e.data1 >= kAllNotesOff;
            if (allOff)  // what the player still holds is released, under the pedal or not
                for (int key = 0; key < 128; ++key)
                    for (; c.held[key]; --c.held[key]) {
                        if (c.down && e.data1 != kAllSoundOff)
                            ++c.sustained[key];
                        else
                            out.push_back(noteOff(e, ch, uint8_t(key)));
                    }
            // 123..127 leave the pedal as it was, so the notes just moved to sustained keep
            // sounding.
            const bool down = e.data1 == kSustainPedal ? e.data2 >= 64
                              : e.data1 == kAllSoundOff || e.data1 == kResetControllers ? false
                                                                                        : c.down;
            if (c.down && !down)
                for (int key = 0; key < 128; ++key)
                    for (; c.sustained[key]; --c.sustained[key])
                        out.push_back(noteOff(e, ch, uint8_t(key)));
            c.down = down;
            continue;
        }
        const bool on = kind == 0x90 && e.data2 != 0;
        const bool off = kind == 0x80 || (kind == 0x90 && e.data2 == 0);
        if (on) {
            // These must precede the new note-on, or they would end the new note: on, pedal, off,
            // on comes out as on, off, on.
            for (; c.sustained[e.data1]; --c.sustained[e.data1])
                out.push_back(noteOff(e, ch, e.data1));
            ++c.held[e.data1];
        } else if (off && c.held[e.data1]) {
            --c.held[e.data1];
            if (c.down) {
                ++c.sustained[e.data1];
                // The note-off is withheld here; a pedal lift, restrike or all sound off emits it
                // later.
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace vantorelle::songc
