/*
 * Merges a song's global event list and its per-channel event streams into time-ordered steps,
 * sends each step's messages to the synth engine, and turns the gap to the next step into a frame
 * count. rewind must run first, with view and sampleRate set, because it places every cursor and
 * finds the earliest time. From then on takeDueSteps alternates step and computeStepFrames, and
 * CallSteps ties that loop to frame positions within a render call. Song time, tempo and the
 * carried remainder are shared by all of them.
 */
#include "player/Sequencer.h"

#include "synth/SynthEngine.h"

namespace vantorelle {

namespace {

constexpr uint32_t kDefaultTempoFactor = 5000;  // sampleRate * 5000: 120 quarter notes a minute

}  // namespace

void Sequencer::rewind() {
    currentTime = 0;
    nextTime = kNone;
    globalBase = view->globalEvents;
    globalIndex = 0;
    globalNextTime = 0;
    if (view->globalEventCount > 0) {
        globalNextTime = SongImageCodec::globalDelta(globalBase, view->globalEventCount, 0);
        nextTime = globalNextTime;
    }
    for (int ch = 0; ch < kTrackCount; ++ch) {
        const ChannelTrack& track = view->tracks[ch];
        // A track without notes is skipped whole, controllers included. step repeats this test
        // because such a track's cursors are not rewound here.
        if (track.streams[kNoteStream].count == 0) continue;
        for (int s = 0; s < kStreamsPerTrack; ++s) {
            StreamCursor& c = cursors[ch][s];
            c.rewind(track.streams[s]);
            if (track.streams[s].count && c.nextTime < nextTime) nextTime = c.nextTime;
        }
    }
    samplesPerQuarterE4 = static_cast<uint32_t>(sampleRate) * kDefaultTempoFactor;
    timeSignature[0] = 4;
    timeSignature[1] = 4;
    timeSignature[2] = 8;
    // Zero makes takeDueSteps run the first step at once, whatever song time its events carry.
    framesToNextStep = 0;
    frameRemainder = 0;
    ended = false;
    eventBuffer.clear();
}

void Sequencer::flushEvents(SynthEngine& engine) {
    eventBuffer.finish();
    // The clear that follows also forgets the running status, so the next buffer starts with its
    // own status byte.
    engine.processEvents(eventBuffer.bytes);
    eventBuffer.clear();
}

// A step with more messages than the buffer holds is handed over in several buffers at the same
// song time; the engine sees the same messages in the same order.
void Sequencer::emit(SynthEngine& engine, uint8_t status, uint8_t d1) {
    if (!eventBuffer.hasRoom(1)) flushEvents(engine);
    eventBuffer.put(status, d1);
}

void Sequencer::emit(SynthEngine& engine, uint8_t status, uint8_t d1, uint8_t d2) {
    if (!eventBuffer.hasRoom(2)) flushEvents(engine);
    eventBuffer.put(status, d1, d2);
}

void Sequencer::step(SynthEngine& engine) {
    if (ended) return;
    currentTime = nextTime;
    nextTime = kNone;
    eventBuffer.clear();
    auto keepEarliest = [this](uint32_t t) {
        if (t < nextTime) nextTime = t;
    };

    const uint32_t g = view->globalEventCount;
    if (globalIndex < g && currentTime == globalNextTime) {
        const GlobalEvent e = SongImageCodec::decodeGlobalEvent(globalBase, g, globalIndex);
        // Samples per quarter note times 10000: at 44100 Hz and 500000 microseconds, 441 * 500000
        // = 220500000, or 22050 samples. Dividing first keeps this product within 32 bits. Set
        // before takeDueSteps measures the next gap, so the new tempo holds from this step on.
        samplesPerQuarterE4 = static_cast<uint32_t>(sampleRate) / 100u * e.microsPerQuarter;
        timeSignature[0] = e.numerator;
        timeSignature[1] = e.denominator;
        timeSignature[2] = e.extra;
        ++globalIndex;
        if (globalIndex < g)
            globalNextTime = currentTime + SongImageCodec::globalDelta(globalBase, g, globalIndex);
    }
    // A further global event with delta 0 leaves nextTime equal to currentTime; the gap is then 0
    // frames and takeDueSteps steps again at the same frame.
    if (globalIndex < g) keepEarliest(globalNextTime);

    for (int ch = 0; ch < kTrackCount; ++ch) {
        const ChannelTrack& track = view->tracks[ch];
        if (track.streams[kNoteStream].count == 0) continue;
        const uint8_t n = static_cast<uint8_t>(ch);

        // At most one event per program, controller and pitch-bend stream in a step.
        auto single = [&](int s, int valueBytes, auto&& send) {
            const EventStream& stream = track.streams[s];
            StreamCursor& c = cursors[ch][s];
            if (c.pending(stream) && c.nextTime == currentTime) {
                c.accumulate(stream, valueBytes);
                send(c);
                c.advance(stream, currentTime);
            }
            if (c.pending(stream)) keepEarliest(c.nextTime);
        };
        single(kProgramStream, 1, [&](StreamCursor& c) { emit(engine, 0xC0 | n, c.values[0]); });
        for (int k = 1; k <= 7; ++k)
            single(kFirstControllerStream + k - 1, 1,
                   [&](StreamCursor& c) { emit(engine, 0xB0 | n, uint8_t(k), c.values[0]); });
        single(kPitchBendStream, 2,
               [&](StreamCursor& c) { emit(engine, 0xE0 | n, c.values[0], c.values[1]); });

        const EventStream& notes = track.streams[kNoteStream];
        StreamCursor& c = cursors[ch][kNoteStream];
        // Unlike the other streams, notes are drained completely here, after the channel's
        // program, controllers and bend, so they start under the new settings.
        while (c.pending(notes) && c.nextTime == currentTime) {
            c.accumulate(notes, 2);
            emit(engine, 0x90 | n, c.values[0], c.values[1]);
            c.advance(notes, currentTime);
        }
        if (c.pending(notes)) keepEarliest(c.nextTime);
    }

    eventBuffer.finish();
    engine.processEvents(eventBuffer.bytes);
    // Events exactly at endTime still play; later ones are never reached.
    if (nextTime == kNone || nextTime > view->endTime) ended = true;
}

void Sequencer::takeDueSteps(SynthEngine& engine) {
    while (framesToNextStep == 0) {
        step(engine);
        if (ended) {
            framesToNextStep = kNoStep;
            return;
        }
        framesToNextStep = computeStepFrames();
    }
}

uint64_t Sequencer::CallSteps::take(void* context, SynthEngine& engine, uint64_t frame) {
    CallSteps& self = *static_cast<CallSteps*>(context);
    Sequencer& s = *self.sequencer;
    // The steps before the block, then those due at its first frame.
    self.finish(engine, frame);
    s.takeDueSteps(engine);
    // Counted from the call's start: frame 512 with 100 frames to go gives 612.
    return s.framesToNextStep == kNoStep ? ControlSource::kNothingDue : frame + s.framesToNextStep;
}

uint64_t Sequencer::CallSteps::finish(SynthEngine& engine, uint64_t frames) {
    const uint64_t done =
        frames > moved ? sequencer->advance(engine, frames - moved, [](uint32_t) { return true; })
                       : 0;
    moved = frames;
    return done;
}

uint64_t Sequencer::computeStepFrames() {
    const uint32_t d = nextTime - currentTime;
    const uint64_t product = uint64_t(d) * samplesPerQuarterE4;
    const uint64_t divisor = view->tickDivisor;
    uint64_t frames = product / divisor;
    uint64_t remainder = frameRemainder + product % divisor;
    // Both parts are below the divisor, so one subtraction is enough. With tickDivisor 960000 and
    // a product of 220500000, the first step gives 229 frames, remainder 660000; the next gives
    // 230, remainder 360000, so rounding never builds up into drift.
    if (remainder >= divisor) {
        remainder -= divisor;
        ++frames;
    }
    frameRemainder = static_cast<uint32_t>(remainder);
    return frames;
}

}  // namespace vantorelle
