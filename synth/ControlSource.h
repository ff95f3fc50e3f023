#pragma once
#include <cstdint>

namespace vantorelle {

struct SynthEngine;

// What a render call asks for before each new block's control tick: the events due by then
// (a sequencer's steps), handed to the engine through processEvents. A message taken at frame p
// is heard from the first block that starts at or after p, as if the caller had processed it
// between two render calls there, so a caller may render a whole file's chunk per call.
struct ControlSource {
    static constexpr uint64_t kNothingDue = ~uint64_t(0);

    // Takes everything due at or before `frame` (the new block's first frame, counted from the
    // first frame the render call delivers) into the engine; returns the next frame at which
    // something is due, after `frame` (no block that starts before it asks again), or
    // kNothingDue.
    uint64_t (*take)(void* context, SynthEngine& engine, uint64_t frame);
    void* context;
};

}  // namespace vantorelle
