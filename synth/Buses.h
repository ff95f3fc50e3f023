#pragma once
#include "synth/core/Block.h"
#include "synth/voice/RenderScratch.h"

namespace vantorelle {

// The engine's mix buses, cleared at the start of every block. Stereo buses are interleaved,
// left first. Only the engine's block render touches them; units get the buffers they read and
// write as arguments.
struct Buses {
    float reverbBus[kMaxBlockFrames];    // mono reverb send
    float delayBus[kMaxBlockFrames];     // mono stereo-delay send
    float mainBus[2 * kMaxBlockFrames];  // the mix, then the output block
    float auxBus1[2 * kMaxBlockFrames];
    float auxBus2[2 * kMaxBlockFrames];
};

}  // namespace vantorelle
