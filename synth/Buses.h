#pragma once

namespace vantorelle {

// The largest block the engine renders; the control tick length never exceeds it.
inline constexpr int kMaxBlockFrames = 280;

// The most voices of one channel rendered side by side (Voice::renderGroup).
inline constexpr int kVoiceGroupSize = 4;

// The engine's block buffers. Stereo buses are interleaved, left first. Only one voice or
// channel renders at a time, so every unit borrows the same buffers.
struct Buses {
    // The voices and the compressors never work at the same time, so they share this space:
    // two mono work buffers of Voice::render, or the 2 x n detected levels of a compressor.
    union {
        float voiceScratch[2][kMaxBlockFrames];
        float levelScratch[2 * kMaxBlockFrames];
    };
    // Voice::renderGroup's mono work buffers: voice j's main buffer is j, its second buffer
    // kVoiceGroupSize + j.
    float voiceLanes[2 * kVoiceGroupSize][kMaxBlockFrames];
    float channelBuffer[2 * kMaxBlockFrames];  // the channel being rendered
    float reverbBus[kMaxBlockFrames];          // mono reverb send
    float delayBus[kMaxBlockFrames];           // mono stereo-delay send
    float mainBus[2 * kMaxBlockFrames];        // the mix, then the output block
    float auxBus1[2 * kMaxBlockFrames];
    float auxBus2[2 * kMaxBlockFrames];
};

}  // namespace vantorelle
