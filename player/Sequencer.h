#pragma once
#include <cstdint>

#include "player/EventBuffer.h"
#include "player/SongImage.h"
#include "player/StreamCursor.h"
#include "synth/ControlSource.h"

namespace vantorelle {

struct SynthEngine;

// Turns the plane-coded streams of a song view into timed channel messages for the engine, and
// keeps the tempo clock that converts song ticks into output frames. It renders nothing itself:
// advance hands the frames between two steps to a sink, which renders, writes, counts or skips
// them.
struct Sequencer {
    static constexpr uint32_t kNone = 0xFFFFFFFFu;  // no pending event time
    static constexpr uint64_t kNoStep = ~uint64_t(0);

    const SongView* view;
    int32_t sampleRate;    // output frames per second, > 0
    uint32_t currentTime;  // ticks: the step being processed or last processed
    uint32_t nextTime;     // ticks: earliest pending event, kNone when none is left
    const uint8_t* globalBase;
    uint32_t globalIndex;
    uint32_t globalNextTime;
    StreamCursor cursors[kTrackCount][kStreamsPerTrack];
    uint32_t samplesPerQuarterE4;  // output frames per quarter note x 10000
    uint32_t timeSignature[3];     // numerator, denominator, further byte; recorded only
    // Frames still to render before the next step; kNoStep once the song has ended. 64 bits:
    // one step of a slow song may last longer than 2^32 frames (27 hours at 44100 Hz).
    uint64_t framesToNextStep;
    uint32_t frameRemainder;  // carried between step-duration divisions, < tickDivisor
    bool ended;               // the step after which nothing is due has been taken
    EventBuffer eventBuffer;

    void init(const SongView* song, int32_t rate) {
        view = song;
        sampleRate = rate;
        rewind();
    }
    // Cursors to the song start, default tempo (120 quarter notes a minute), nothing rendered.
    void rewind();
    // Takes every event due at the earliest pending time into the engine; may end the song.
    void step(SynthEngine& engine);
    // Frames from the step just taken to the next one.
    uint64_t computeStepFrames();
    // Takes the steps due now (framesToNextStep 0), one after the other; may end the song.
    void takeDueSteps(SynthEngine& engine);

    // The control source of one engine render call that starts at the sequencer's position: the
    // sequencer moves with the call's blocks, taking before a block at frame f of the call every
    // step due at or before f, as advance would between render calls. finish moves it on to the
    // call's end.
    struct CallSteps {
        Sequencer* sequencer;
        uint64_t moved;  // frames of the call moved over so far

        ControlSource source() { return ControlSource{&take, this}; }
        // Before the call.
        void start() { moved = 0; }
        // To frame `frames` of the call, not taking the steps due there (the next call's first
        // block takes them); returns the frames moved over.
        uint64_t finish(SynthEngine& engine, uint64_t frames);
        static uint64_t take(void* context, SynthEngine& engine, uint64_t frame);
    };

    // The one loop that moves through the song: steps whenever the next step is due and hands
    // the frames up to the following step to sink(k), k > 0. A step is taken only when frames
    // after it are asked for, so a call never steps past its last frame. Stops after `frames`
    // frames, at the step that ends the song, or when the sink returns false; returns the
    // frames handed out.
    template <class Sink>
    uint64_t advance(SynthEngine& engine, uint64_t frames, Sink&& sink) {
        uint64_t done = 0;
        while (done < frames) {
            if (framesToNextStep == 0) {
                takeDueSteps(engine);
                if (ended) break;
                continue;
            }
            // Handed out in pieces that fit 32 bits.
            const uint64_t k64 =
                frames - done < framesToNextStep ? frames - done : framesToNextStep;
            const uint32_t k = k64 < 0x40000000u ? uint32_t(k64) : 0x40000000u;
            if (!sink(k)) break;
            framesToNextStep -= k;
            done += k;
        }
        return done;
    }

  private:
    void flushEvents(SynthEngine& engine);
    void emit(SynthEngine& engine, uint8_t status, uint8_t d1);
    void emit(SynthEngine& engine, uint8_t status, uint8_t d1, uint8_t d2);
};

}  // namespace vantorelle
