#pragma once
// The buffers a unit test or benchmark hands to voices and strips: mix buses, one channel
// buffer and one thread's scratch, as the engine's block render passes them.
#include "synth/core/Block.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Channel.h"
#include "synth/voice/RenderScratch.h"

namespace vantorelle::test {

// Stereo buses interleaved, left first.
struct Buses {
    float reverbBus[kMaxBlockFrames];    // mono reverb send
    float delayBus[kMaxBlockFrames];     // mono stereo-delay send
    float mainBus[2 * kMaxBlockFrames];  // the mix
    float auxBus1[2 * kMaxBlockFrames];
    float auxBus2[2 * kMaxBlockFrames];
};

struct TestBuses : Buses {
    float channelBuffer[2 * kMaxBlockFrames];
    RenderScratch scratch;
    AuxInputs aux() const { return {auxBus1, auxBus2}; }
};

// The strip over channelBuffer, then its sends and volume into the buses.
inline void renderStrip(Channel& channel, int frames, const RateConstants& rates, TestBuses& b) {
    channel.process(b.channelBuffer, frames, b.aux(), b.scratch.levelScratch, rates);
    channel.mix(b.channelBuffer, frames, b.mainBus, b.reverbBus, b.delayBus, b.auxBus1, b.auxBus2);
}

}  // namespace vantorelle::test
