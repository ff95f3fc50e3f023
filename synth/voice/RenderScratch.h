#pragma once
// Work space of one render thread, lent to the voices (and to the compressors) by the engine.
#include "synth/core/Block.h"

namespace vantorelle {

struct Voice;

// The most voices whose sources render together (Voice::renderSources): every voice.
inline constexpr int kMaxPackedVoices = 64;

// Valid only during one voice, group or strip render.
struct RenderScratch {
    // The voices and the compressors never work at the same time, so they share this space:
    // two mono work buffers of Voice::render, or the 2 x n detected levels of a compressor.
    union {
        float voiceScratch[2][kMaxBlockFrames];
        float levelScratch[2 * kMaxBlockFrames];
    };
    // The auxiliary buses summed up to the channel being rendered, when channels render out of
    // order.
    float aux1[2 * kMaxBlockFrames];
    float aux2[2 * kMaxBlockFrames];
    // Voice::renderSources' mono buffers, one main and one second buffer per voice.
    float voiceMain[kMaxPackedVoices][kMaxBlockFrames];
    float voiceSecond[kMaxPackedVoices][kMaxBlockFrames];
    // The packed voices, their buffers and the channel buffer each adds into.
    Voice* packed[kMaxPackedVoices];
    float* packedMain[kMaxPackedVoices];
    float* packedSecond[kMaxPackedVoices];
    float* packedOut[kMaxPackedVoices];
};

}  // namespace vantorelle
