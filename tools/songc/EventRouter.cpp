/*
 * Turns each MIDI channel message into engine events, a recorded drop or an error text. The
 * constructor first scans the whole event list for channels with notes, first program changes and
 * free engine channels; route() then needs the same events one by one in tick order, because last
 * values and per-tick counts carry over between calls. Kit channels branch off to routeKit(), and
 * both paths append through emit(), which also records what the engine channel now holds. Gain
 * inputs and bend ranges are kept per MIDI channel, programs and controller values per engine
 * channel, since several MIDI channels can share one.
 */
#include "tools/songc/EventRouter.h"

#include <algorithm>
#include <cmath>

namespace vantorelle::songc {

namespace {

// The bend controller's value for no bend, with 64 steps below it and 63 above.
constexpr int kBendCentre = 64;

// Where the engine starts after a rewind: controllers 1..6 at 0, controller 7 at 127.
int engineStartValue(int controller) {
    // A controller whose initial value equals this needs no event; sendInitialControllers()
    // compares against it.
    return controller == 7 ? 127 : 0;
}

// Rounds to the nearest integer and caps at 127: 100 at scale 1.5 gives 150 and becomes 127, while
// 41 at 0.5 gives 20.5 and becomes 20, as ties go to the even number in the default rounding mode.
uint8_t scaled(const ControllerRoute& route, uint8_t value) {
    if (route.scale == 1.0f) return value;
    return uint8_t(std::min(127.0f, std::nearbyint(float(value) * route.scale)));
}

}  // namespace

EventRouter::EventRouter(const SongSource& song, const std::vector<MidiEvent>& events)
    : song_(song) {
    // -1 marks a value never written. The all-ones tick differs from tick 0, so the first event
    // there still starts a fresh count.
    for (auto& values : controllerValue_) values.fill(-1);
    lastProgram_.fill(-1);
    programTick_.fill(~uint64_t(0));
    for (auto& ticks : controllerTick_) ticks.fill(~uint64_t(0));
    initialValue_.fill(-1);
    // Stands for no registered parameter selected: data entry changes the bend range only while
    // this is 0.
    rpn_.fill(0x3FFF);
    bendRange_.fill(2.0f);
    for (auto& values : gainValue_) values.fill(127);
    if (song.maps.hasControllerMap) {
        // Counting down makes the lowest-numbered MIDI controller win when several without the
        // gain law give one engine controller an initial value.
        for (int c = 127; c >= 0; --c) {
            const ControllerRoute& r = song.maps.controllers[c];
            if (!r.controller || r.initial < 0) continue;
            if (r.gainLaw)
                for (auto& values : gainValue_) values[c] = uint8_t(r.initial);
            else
                initialValue_[r.controller] = scaled(r, uint8_t(r.initial));
        }
        // A second pass, because combinedGain() needs all gain inputs in place. Channel 0 can
        // stand for the rest, as their gain values are still equal here. An engine controller fed
        // by both kinds ends up with the gain result.
        for (int c = 0; c < 128; ++c) {
            const ControllerRoute& r = song.maps.controllers[c];
            if (r.controller && r.gainLaw && r.initial >= 0)
                initialValue_[r.controller] = combinedGain(0, r.controller);
        }
    }
    // The bend controller starts at its centre, as a MIDI channel starts unbent.
    if (song.maps.bendController) initialValue_[song.maps.bendController] = kBendCentre;
    // start() may need a program change that comes later in the list than the channel's first
    // message, so it is looked up ahead. -1 means the channel has none.
    firstProgramTick_.fill(-1);
    for (const MidiEvent& e : events)
        if (e.kind == MidiEvent::kChannel && (e.status & 0xF0) == 0xC0 &&
            firstProgramTick_[e.status & 0x0F] < 0) {
            firstProgramTick_[e.status & 0x0F] = int64_t(e.tick);
            firstProgram_[e.status & 0x0F] = e.data1;
        }
    pieceStarted_.resize(kMidiChannels);
    for (int m = 0; m < kMidiChannels; ++m)
        pieceStarted_[m].assign(song.maps.channels[m].kit.size(), false);

    // A note-on with velocity 0 is a note-off in MIDI, so it does not make a channel count as
    // having notes.
    for (const MidiEvent& e : events)
        if (e.kind == MidiEvent::kChannel && (e.status & 0xF0) == 0x90 && e.data2)
            hasNotes_[e.status & 0x0F] = true;
    // Engine channels claimed by MIDI channels with notes. A kit claims those of its pieces; the
    // MIDI channel at kSpeechCarrier without a kit claims one only if the song places it.
    bool used[kMidiChannels] = {};
    for (int m = 0; m < kMidiChannels; ++m) {
        const ChannelRoute& r = song.maps.channels[m];
        engineChannel_[m] = r.channel ? *r.channel : m;
        if (!hasNotes_[m]) continue;
        for (const KitPiece& piece : r.kit) used[piece.channel] = true;
        if (r.kit.empty() && (r.channel || m != kSpeechCarrier)) used[engineChannel_[m]] = true;
    }
    const int last = kMidiChannels - 1;
    if (song.maps.channels[last].channel || !song.maps.channels[last].kit.empty() ||
        !song.speechTexts.empty())
        return;
    // Takes the lowest unclaimed channel: with 0, 1 and 3 claimed, the last MIDI channel goes to
    // 2.
    int free = 0;
    while (free < kSpeechCarrier && used[free]) ++free;
    // With no channel free, only notes make this an error, since a channel without notes writes
    // nothing to the engine.
    if (free < kSpeechCarrier)
        engineChannel_[last] = free;
    else if (hasNotes_[last])
        placementError_ =
            "MIDI channel 16 has notes, but channels 1..15 all play other MIDI channels and "
            "channel 16 feeds the speech voice; place it in [channels] (16 = 16 plays it "
            "through the speech voice)";
}

// The first rule that applies wins: the channel's fixed program, its own map, the song's map, the
// channel's fallback, the song's fallback, then the patch of the same number. An exact entry in
// the song's map therefore beats the channel's fallback. -1 means that none applied.
int EventRouter::bankProgram(int midiChannel, int midiProgram) const {
    const ChannelRoute& r = song_.maps.channels[midiChannel];
    if (r.program >= 0) return r.program;
    if (r.programs.programs[midiProgram] >= 0) return r.programs.programs[midiProgram];
    if (song_.maps.programs.programs[midiProgram] >= 0)
        return song_.maps.programs.programs[midiProgram];
    if (r.programs.fallback >= 0) return r.programs.fallback;
    if (song_.maps.programs.fallback >= 0) return song_.maps.programs.fallback;
    return size_t(midiProgram) < song_.patches.size() ? midiProgram : -1;
}

// Appends one event and updates the record of the engine channel. A program change under a
// controller map may append further events that restore controllers, so callers must not assume
// one event per call.
void EventRouter::emit(RoutedScore& out, const MidiEvent& e, int channel, int stream, uint8_t v1,
                       uint8_t v2) {
    const bool keepControllers = song_.maps.hasControllerMap;
    if (stream == kProgramStream) {
        // A program change to the program in use would only clear the controllers.
        if (keepControllers && lastProgram_[channel] == v1) return;
        lastProgram_[channel] = v1;
        engineStarted_[channel] = true;
    }
    out.events.push_back({e.tick, uint8_t(channel), uint8_t(stream), v1, v2, e.fileOffset});
    // The number of events controller k has at this tick; a count left from another tick restarts
    // at 0.
    auto countAt = [&](int k) -> uint32_t& {
        if (controllerTick_[channel][k] != e.tick) controllerCount_[channel][k] = 0;
        controllerTick_[channel][k] = e.tick;
        return controllerCount_[channel][k];
    };
    if (stream >= kFirstControllerStream) {
        const int k = stream - kFirstControllerStream + 1;
        controllerValue_[channel][k] = v1;
        ++countAt(k);
        return;
    }
    if (stream != kProgramStream || !keepControllers) return;
    // The engine clears controllers 1..6 at a program change; a MIDI player keeps them. The
    // n-th event of a stream at one tick is sent in the n-th step at that time, programs before
    // controllers, so a controller survives the n-th program change of a tick only from its own
    // n-th event on.
    if (programTick_[channel] != e.tick) programCount_[channel] = 0;
    programTick_[channel] = e.tick;
    const uint32_t step = ++programCount_[channel];
    // Example: controller 3 was set to 90 at an earlier tick. The first program change of this
    // tick has step 1 and finds count 0, so 90 is written again. Had controller 3 already been
    // written once at this tick, the first change would add nothing and the second would add one
    // repeat.
    for (int k = 1; k <= 6; ++k) {
        const int value = controllerValue_[channel][k];
        // Clearing leaves 0 anyway, and -1 was never written, so neither needs a repeat.
        if (value <= 0) continue;
        for (uint32_t& count = countAt(k); count < step; ++count)
            out.events.push_back({e.tick, uint8_t(channel), uint8_t(kFirstControllerStream + k - 1),
                                  uint8_t(value), 0, e.fileOffset});
    }
}

// A channel's first program: only when it is not the engine's start (program 0, untouched).
void EventRouter::selectStartProgram(RoutedScore& out, const MidiEvent& e, int engine,
                                     int program) {
    if (program >= 0 && !(program == 0 && !engineStarted_[engine]))
        emit(out, e, engine, kProgramStream, uint8_t(program));
    // Set even when no event went out: a later start with program 0 on this engine channel then
    // goes through emit() instead of relying on the engine's untouched state.
    engineStarted_[engine] = true;
    // Records the engine's own program 0 as current, so that emit() can recognise a later change
    // to 0 as a repeat.
    if (program == 0 && lastProgram_[engine] < 0) lastProgram_[engine] = 0;
}

// Before the first message of a MIDI channel without a kit (other than a program change): the
// program it starts with.
void EventRouter::start(RoutedScore& out, const MidiEvent& e, int m) {
    started_[m] = true;
    const ChannelRoute& r = song_.maps.channels[m];
    int program = bankProgram(m, 0);
    // Example: a note and then a change to program 5, both at tick 0. The note's start already
    // writes the mapping of program 5, and route() skips the change when it arrives.
    if (r.program < 0 && firstProgramTick_[m] == int64_t(e.tick)) {
        firstProgramTaken_[m] = true;  // the program change itself then writes nothing
        program = bankProgram(m, firstProgram_[m]);
    }
    selectStartProgram(out, e, engineChannel_[m], program);
}

// Writes a piece's program once, before the first message that reaches the piece.
void EventRouter::startPiece(RoutedScore& out, const MidiEvent& e, int m, size_t piece) {
    if (pieceStarted_[m][piece]) return;
    pieceStarted_[m][piece] = true;
    const KitPiece& p = song_.maps.channels[m].kit[piece];
    selectStartProgram(out, e, p.channel, p.program);
}

// Before a note: the controllers the map gives initial values, unless the file set them.
void EventRouter::sendInitialControllers(RoutedScore& out, const MidiEvent& e, int engine) {
    // Runs before each sounding note but acts once per controller and engine channel, because both
    // branches leave a value of 0 or more behind. An initial 0 for controller 3 is merely
    // recorded; an initial 100 for controller 7 is written.
    for (int k = 1; k <= 7; ++k)
        if (controllerValue_[engine][k] < 0 && initialValue_[k] >= 0) {
            if (initialValue_[k] != engineStartValue(k))
                emit(out, e, engine, kFirstControllerStream + k - 1, uint8_t(initialValue_[k]));
            else
                controllerValue_[engine][k] = initialValue_[k];
        }
}

// Expects a channel message. Pressure is dropped first, then undefined programs are reported, then
// channels without notes are dropped; what remains goes to the kit or the plain path.
std::string EventRouter::route(const MidiEvent& e, RoutedScore& out) {
    const int m = e.status & 0x0F;
    const ChannelRoute& r = song_.maps.channels[m];
    const uint8_t kind = e.status & 0xF0;
    if (kind == 0xA0) {
        out.drop("polyphonic key pressure");
        return {};
    }
    if (kind == 0xD0) {
        out.drop("channel pressure");
        return {};
    }
    // Tested before the check for notes, so an undefined program is an error even on a silent
    // channel. Passing it also guarantees that the program written further down is not -1.
    if (kind == 0xC0 && r.kit.empty() && r.program < 0 && bankProgram(m, e.data1) < 0)
        return "channel " + std::to_string(m + 1) + " selects program " + std::to_string(e.data1) +
               " at tick " + std::to_string(e.tick) + ", but the song file defines programs 0.." +
               std::to_string(song_.patches.size() - 1) +
               (song_.maps.programs.empty() ? "" : " and maps no default");
    if (!hasNotes_[m]) {  // nothing of it would be heard, wherever it went
        // An unmapped controller is reported under its own number even on a silent channel.
        if (kind == 0xB0 && !controllerFor(e.data1))
            out.drop("controller " + std::to_string(e.data1));
        else
            out.drop(kSilentChannelReason, "channels", m + 1);
        return {};
    }
    if (!r.kit.empty()) return routeKit(e, out);

    const int engine = engineChannel_[m];
    if (kind == 0xC0 && r.program >= 0) {  // its program is set before its first message
        out.drop("program change on channels with a fixed program");
        return {};
    }
    if (kind == 0xC0) {
        const int program = bankProgram(m, e.data1);  // defined: checked above
        if (!started_[m]) {                           // the channel's first message
            started_[m] = true;
        } else if (firstProgramTaken_[m]) {  // the start selected it already
            // Cleared so that just this one change is skipped and later ones are written.
            firstProgramTaken_[m] = false;
            return {};
        }
        emit(out, e, engine, kProgramStream, uint8_t(program));
        return {};
    }
    // Controllers are resolved before start(), so one that is dropped or merely sets the bend
    // range does not start the channel.
    int controller = 0;
    uint8_t value = e.data2;
    if (kind == 0xB0) {
        controller = controllerFor(e.data1);
        // The map comes first: a controller it sends to the engine, such as 6, no longer takes
        // part in setting the bend range.
        if (!controller) {
            if (!bendRangeMessage(m, e.data1, e.data2))
                out.drop("controller " + std::to_string(e.data1));
            return {};
        }
        value = controllerValue(m, e.data1, e.data2);
    }
    if (!started_[m]) start(out, e, m);
    switch (kind) {
        case 0x80:
        case 0x90: {
            // A note-off is written as a note with velocity 0, which needs no initial controllers.
            const uint8_t v = kind == 0x80 ? uint8_t(0) : velocity(e.data2);
            if (v) sendInitialControllers(out, e, engine);
            emit(out, e, engine, kNoteStream, e.data1, v);
            break;
        }
        case 0xB0:
            emit(out, e, engine, kFirstControllerStream + controller - 1, value);
            break;
        default:  // 0xE0
            if (!song_.maps.bendController)
                emit(out, e, engine, kPitchBendStream, e.data1, e.data2);
            else if (bendValue(m, engine, e.data1, e.data2, value))
                emit(out, e, engine, kFirstControllerStream + song_.maps.bendController - 1, value);
            else
                dropBend(out, m);
            break;
    }
    return {};
}

int EventRouter::controllerFor(uint8_t midiController) const {
    if (!song_.maps.hasControllerMap)
        return midiController >= 1 && midiController <= 7 ? midiController : 0;
    return song_.maps.controllers[midiController].controller;
}

// Under the gain law the raw value is stored before combining, so call this once per message; the
// result also depends on the channel's other gain controllers.
uint8_t EventRouter::controllerValue(int m, uint8_t c, uint8_t x) {
    if (!song_.maps.hasControllerMap) return x;
    const ControllerRoute& r = song_.maps.controllers[c];
    if (!r.gainLaw) return scaled(r, x);
    gainValue_[m][c] = x;
    return combinedGain(m, r.controller);
}

// Each input contributes the square of its scaled value over 127. One controller at 64 with the
// others at 127 gives 127 * 0.254, rounded to 32; two at 64 give 8. Inputs never sent count with
// their initial value, or 127.
uint8_t EventRouter::combinedGain(int m, int engineController) const {
    float gain = 1.0f;
    for (int c = 0; c < 128; ++c) {
        const ControllerRoute& r = song_.maps.controllers[c];
        if (r.controller != engineController || !r.gainLaw) continue;
        const float g = std::min(1.0f, float(scaled(r, gainValue_[m][c])) / 127.0f);
        gain *= g * g;
    }
    return uint8_t(std::nearbyint(127.0f * gain));
}

// Squares the velocity as a gain: 64 becomes 32. The floor of 1 keeps a very soft note from
// turning into a note-off, and a real 0 passes unchanged.
uint8_t EventRouter::velocity(uint8_t v) const {
    if (!song_.maps.velocityGainLaw || !v) return v;
    const float g = float(v) / 127.0f;
    return uint8_t(std::max(1.0f, std::nearbyint(127.0f * g * g)));
}

// Without a bend controller this claims nothing, and the caller drops the message. A new range
// writes no event itself; it takes effect at the next bend.
bool EventRouter::bendRangeMessage(int m, uint8_t controller, uint8_t value) {
    if (!song_.maps.bendController) return false;
    switch (controller) {
        // 101 carries the upper seven bits of the parameter number and 100 the lower seven, in
        // either order.
        case 101:
            rpn_[m] = (rpn_[m] & 0x7F) | value << 7;
            return true;
        case 100:
            rpn_[m] = (rpn_[m] & ~0x7F) | value;
            return true;
        case 98:
        case 99:  // a non-registered parameter: data entry no longer reaches the bend range
            rpn_[m] = 0x3FFF;
            return true;
        case 6:
            if (rpn_[m] == 0) bendRange_[m] = float(value);
            return true;
        // Controller 6 sets whole semitones and clears the fraction; 38 replaces the fraction in
        // hundredths. Values 2 and then 50 give 2.5 semitones.
        case 38:
            if (rpn_[m] == 0) bendRange_[m] = std::floor(bendRange_[m]) + float(value) / 100.0f;
            return true;
        default:
            return false;
    }
}

// Uses the program last written to the engine channel, so it must run after start() has selected
// one. On false, value is left as it was.
bool EventRouter::bendValue(int m, int engine, uint8_t low, uint8_t high, uint8_t& value) const {
    const int program = std::max<int>(0, lastProgram_[engine]);
    if (size_t(program) >= song_.patches.size()) return false;
    int patchRange = 0;  // semitones at the controller's full swing from the centre
    // Several routes from the bend controller to the pitch add up, with amount 64 as zero: one
    // route of 76 gives 12 semitones.
    for (const ModRoute& r : song_.patches[size_t(program)].routes)
        if (r.source == song_.maps.bendController && r.destination == kBendDestination)
            patchRange += int(r.amount) - 64;
    if (patchRange <= 0) return false;
    const float bend = float(int(high) * 128 + int(low) - 8192) / 8192.0f;  // -1 .. 1
    // With a bend range of 2 and a patch range of 12, the lowest bend gives 64 - 10.67, so 53, and
    // the highest gives 75. A bend wider than the patch can follow is clamped; with equal ranges
    // the top rounds to 128 and is held at 127.
    const float x = float(kBendCentre) + 64.0f * bend * bendRange_[m] / float(patchRange);
    value = uint8_t(std::clamp(std::nearbyint(x), 0.0f, 127.0f));
    return true;
}

void EventRouter::dropBend(RoutedScore& out, int midiChannel) {
    out.drop("pitch bend on patches that do not follow it", "channels", midiChannel + 1);
}

// The kit counterpart of the second half of route(), called for channels that have notes. The key
// picks the piece, and the piece sets the engine channel and program.
std::string EventRouter::routeKit(const MidiEvent& e, RoutedScore& out) {
    const int m = e.status & 0x0F;
    const std::vector<KitPiece>& kit = song_.maps.channels[m].kit;
    const uint8_t kind = e.status & 0xF0;
    if (kind == 0xC0) {
        out.drop("program change on drum kit channels");
        return {};
    }
    if (kind == 0x80 || kind == 0x90) {
        // The first piece that lists the key takes it. Note-offs use the same search and the same
        // fixed key, so they reach the note their note-on started.
        size_t p = 0;
        while (p < kit.size() && !kit[p].keys[e.data1]) ++p;
        if (p == kit.size()) {
            out.drop("note on unmapped keys of channel " + std::to_string(m + 1), "keys", e.data1);
            return {};
        }
        const KitPiece& piece = kit[p];
        const uint8_t v = kind == 0x80 ? uint8_t(0) : velocity(e.data2);
        startPiece(out, e, m, p);
        if (v) sendInitialControllers(out, e, piece.channel);
        emit(out, e, piece.channel, kNoteStream,
             piece.fixedKey >= 0 ? uint8_t(piece.fixedKey) : e.data1, v);
        return {};
    }
    // Controllers and pitch bend reach every piece's channel once; a kit's pieces are tuned
    // to their keys, so mapped bends go nowhere.
    if (kind == 0xE0 && song_.maps.bendController) {
        dropBend(out, m);
        return {};
    }
    const int controller = kind == 0xB0 ? controllerFor(e.data1) : 0;
    if (kind == 0xB0 && !controller) {
        if (!bendRangeMessage(m, e.data1, e.data2))
            out.drop("controller " + std::to_string(e.data1));
        return {};
    }
    // Computed once for all pieces, as gain inputs belong to the MIDI channel.
    const uint8_t value = kind == 0xB0 ? controllerValue(m, e.data1, e.data2) : uint8_t(0);
    std::vector<int> channels;
    for (size_t p = 0; p < kit.size(); ++p) {
        // Programs go out before the value. Pieces that share an engine channel get one controller
        // or bend event between them, not one each.
        startPiece(out, e, m, p);
        if (std::find(channels.begin(), channels.end(), kit[p].channel) != channels.end()) continue;
        channels.push_back(kit[p].channel);
        if (kind == 0xB0)
            emit(out, e, kit[p].channel, kFirstControllerStream + controller - 1, value);
        else
            emit(out, e, kit[p].channel, kPitchBendStream, e.data1, e.data2);
    }
    return {};
}

}  // namespace vantorelle::songc
