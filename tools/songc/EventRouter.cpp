#include "tools/songc/EventRouter.h"

#include <algorithm>
#include <cmath>

namespace vantorelle::songc {

namespace {

// Where the engine starts after a rewind: controllers 1..6 at 0, controller 7 at 127.
int engineStartValue(int controller) {
    return controller == 7 ? 127 : 0;
}

uint8_t scaled(const ControllerRoute& route, uint8_t value) {
    if (route.scale == 1.0f) return value;
    return uint8_t(std::min(127.0f, std::nearbyint(float(value) * route.scale)));
}

}  // namespace

EventRouter::EventRouter(const SongSource& song, const std::vector<MidiEvent>& events)
    : song_(song) {
    for (auto& values : controllerValue_) values.fill(-1);
    initialValue_.fill(-1);
    if (song.maps.hasControllerMap)
        for (int c = 127; c >= 0; --c) {
            const ControllerRoute& r = song.maps.controllers[c];
            if (r.controller && r.initial >= 0)
                initialValue_[r.controller] = scaled(r, uint8_t(r.initial));
        }
    pieceStarted_.resize(kMidiChannels);
    for (int m = 0; m < kMidiChannels; ++m)
        pieceStarted_[m].assign(song.maps.channels[m].kit.size(), false);

    bool hasNotes[kMidiChannels] = {};
    for (const MidiEvent& e : events)
        if (e.kind == MidiEvent::kChannel && (e.status & 0xF0) == 0x90 && e.data2)
            hasNotes[e.status & 0x0F] = true;
    bool used[kMidiChannels] = {};
    for (int m = 0; m < kMidiChannels; ++m) {
        const ChannelRoute& r = song.maps.channels[m];
        engineChannel_[m] = r.channel ? *r.channel : m;
        if (!hasNotes[m]) continue;
        for (const KitPiece& piece : r.kit) used[piece.channel] = true;
        if (r.kit.empty() && (r.channel || m != kSpeechCarrier)) used[engineChannel_[m]] = true;
    }
    const int last = kMidiChannels - 1;
    if (song.maps.channels[last].channel || !song.maps.channels[last].kit.empty() ||
        !song.speechTexts.empty())
        return;
    int free = 0;
    while (free < kSpeechCarrier && used[free]) ++free;
    if (free < kSpeechCarrier)
        engineChannel_[last] = free;
    else if (hasNotes[last])
        placementError_ =
            "MIDI channel 16 has notes, but channels 1..15 all play other MIDI channels and "
            "channel 16 feeds the speech voice; place it in [channels] (16 = 16 plays it "
            "through the speech voice)";
}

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

void EventRouter::targets(int midiChannel, std::vector<int>& channels) const {
    channels.clear();
    const ChannelRoute& r = song_.maps.channels[midiChannel];
    if (r.kit.empty()) {
        channels.push_back(engineChannel_[midiChannel]);
        return;
    }
    for (const KitPiece& piece : r.kit)
        if (std::find(channels.begin(), channels.end(), piece.channel) == channels.end())
            channels.push_back(piece.channel);
}

void EventRouter::emit(RoutedScore& out, const MidiEvent& e, int channel, int stream, uint8_t v1,
                       uint8_t v2) {
    out.events.push_back({e.tick, uint8_t(channel), uint8_t(stream), v1, v2, e.fileOffset});
    if (stream >= kFirstControllerStream) {
        const int k = stream - kFirstControllerStream + 1;
        controllerValue_[channel][k] = v1;
        controllerTick_[channel][k] = e.tick;
    }
    if (stream == kProgramStream) {
        engineStarted_[channel] = true;
        // The engine clears controllers 1..6 at a program change; a MIDI player keeps them.
        if (!song_.maps.hasControllerMap) return;
        for (int k = 1; k <= 6; ++k) {
            const int value = controllerValue_[channel][k];
            if (value > 0 && controllerTick_[channel][k] != e.tick)
                out.events.push_back({e.tick, uint8_t(channel),
                                      uint8_t(kFirstControllerStream + k - 1), uint8_t(value), 0,
                                      e.fileOffset});
        }
    }
}

// Before a channel's first note: the program it starts with (when the engine's program 0 is not
// it) and the controllers the map gives initial values.
void EventRouter::startChannel(RoutedScore& out, const MidiEvent& e, int engine, int program) {
    if (program >= 0 && !(program == 0 && !engineStarted_[engine]))
        emit(out, e, engine, kProgramStream, uint8_t(program));
    engineStarted_[engine] = true;
    for (int k = 1; k <= 7; ++k)
        if (controllerValue_[engine][k] < 0 && initialValue_[k] >= 0) {
            if (initialValue_[k] != engineStartValue(k))
                emit(out, e, engine, kFirstControllerStream + k - 1, uint8_t(initialValue_[k]));
            else
                controllerValue_[engine][k] = initialValue_[k];
        }
}

std::string EventRouter::route(const MidiEvent& e, RoutedScore& out) {
    const int m = e.status & 0x0F;
    const ChannelRoute& r = song_.maps.channels[m];
    const bool kit = !r.kit.empty();
    std::vector<int> channels;
    switch (e.status & 0xF0) {
        case 0x80:
        case 0x90: {
            const uint8_t velocity = (e.status & 0xF0) == 0x80 ? uint8_t(0) : e.data2;
            if (kit) {
                size_t p = 0;
                while (p < r.kit.size() && !r.kit[p].keys[e.data1]) ++p;
                if (p == r.kit.size()) {
                    out.drop("note on unmapped keys of channel " + std::to_string(m + 1), "keys",
                             e.data1);
                    return {};
                }
                const KitPiece& piece = r.kit[p];
                if (velocity && !pieceStarted_[m][p]) {
                    pieceStarted_[m][p] = true;
                    startChannel(out, e, piece.channel, piece.program);
                }
                emit(out, e, piece.channel, kNoteStream,
                     piece.fixedKey >= 0 ? uint8_t(piece.fixedKey) : e.data1, velocity);
                return {};
            }
            const int engine = engineChannel_[m];
            if (velocity && !programChosen_[m]) {
                programChosen_[m] = true;
                startChannel(out, e, engine, bankProgram(m, 0));
            } else if (velocity) {
                startChannel(out, e, engine, -1);
            }
            emit(out, e, engine, kNoteStream, e.data1, velocity);
            return {};
        }
        case 0xC0: {
            if (kit) {
                out.drop("program change on drum kit channels");
                return {};
            }
            if (r.program >= 0) {  // its program is set before its first note
                out.drop("program change on channels with a fixed program");
                return {};
            }
            const int program = bankProgram(m, e.data1);
            if (program < 0)
                return "channel " + std::to_string(m + 1) + " selects program " +
                       std::to_string(e.data1) + " at tick " + std::to_string(e.tick) +
                       ", but the song file defines programs 0.." +
                       std::to_string(song_.patches.size() - 1) +
                       (song_.maps.programs.empty() ? "" : " and maps no default");
            programChosen_[m] = true;
            emit(out, e, engineChannel_[m], kProgramStream, uint8_t(program));
            return {};
        }
        case 0xB0: {
            int controller = 0;
            uint8_t value = e.data2;
            if (song_.maps.hasControllerMap) {
                const ControllerRoute& c = song_.maps.controllers[e.data1];
                controller = c.controller;
                value = scaled(c, e.data2);
            } else if (e.data1 >= 1 && e.data1 <= 7) {
                controller = e.data1;
            }
            if (!controller) {
                out.drop("controller " + std::to_string(e.data1));
                return {};
            }
            targets(m, channels);
            for (int ch : channels)
                emit(out, e, ch, kFirstControllerStream + controller - 1, value);
            return {};
        }
        case 0xE0:
            targets(m, channels);
            for (int ch : channels) emit(out, e, ch, kPitchBendStream, e.data1, e.data2);
            return {};
        case 0xA0:
            out.drop("polyphonic key pressure");
            return {};
        default:  // 0xD0
            out.drop("channel pressure");
            return {};
    }
}

}  // namespace vantorelle::songc
