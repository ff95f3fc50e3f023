#pragma once

namespace vantorelle {

struct Voice;

// The largest block the engine renders; the control tick length never exceeds it.
inline constexpr int kMaxBlockFrames = 280;

// The most voices whose sources render together (Voice::renderSources): every voice.
inline constexpr int kMaxPackedVoices = 64;

// The auxiliary buses as a channel hears them: what the lower-numbered channels sent in this
// block, interleaved stereo. Read by the strip's returns and by oscillator modes 6 and 7.
struct AuxInputs {
    const float* bus1;
    const float* bus2;
};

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

// Work space of one render thread. Valid only during one voice, group or strip render.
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
