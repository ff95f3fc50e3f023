#pragma once
// Entry points into the AVX2 unit, and the lane width the CPU supports.
#include <cstdint>

#include "synth/effects/DcBlocker.h"

namespace vantorelle {
struct StripLanes;
struct Oscillator;
struct OscillatorBlock;
struct Voice;
}  // namespace vantorelle

namespace vantorelle::simd {

// The widest lanes this CPU runs: 8 with AVX2, else 4 (SSE2, every x86-64 CPU).
int supportedLaneWidth();
// The narrowest lanes the engine renders in: 1, the one-voice-at-a-time path that the suites
// compare every lane width against, or 4 in a build that leaves that path out
// (VANTORELLE_LANES_ONLY: the small Windows player, which never asks for it).
#ifdef VANTORELLE_LANES_ONLY
inline constexpr int kMinLaneWidth = 4;
#else
inline constexpr int kMinLaneWidth = 1;
#endif

// Eight channels' DC blockers (two sets of four pairs), in place. AVX2 only.
void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole);

// --- Channel strip ---
inline constexpr int kPairsAvx2 = 4;  // stereo pairs in an AVX register (F32x8::kPairs)
// The fused strip stages of the first 4 * sets channels of s (sets 1 or 2), in place; compress
// (0, kLookaheadLine or kLookaheadFrame) and shelf say how any of them runs those stages
// (stripLanes in synth/effects/ChannelLanes.h). AVX2 only.
// Distortion's saturator, out[i] = gain * approxAtan(in[i] * drive + bias), over the whole
// eight-value sets at the start of count values; returns how many it did. AVX2 only.
int saturateAvx2(const float* in, float* out, int count, float drive, float bias, float gain);

void stripLanesAvx2(StripLanes& s, float* const* buffers, int frames, float pole, int sets,
                    int compress, bool shelf);
// --- Oscillators (synth/voice/OscillatorKernels.h) ---
// A phase mode's whole eight-sample chunks from buffer[0] on; returns where they end and
// advances phase past them. AVX2 only.
int oscillatorChunksAvx2(const OscillatorBlock& block, float* buffer, int count, uint32_t& phase);
// Eight noise generators side by side (renderNoiseLanes), n samples each into out. AVX2 only.
void noiseLanesAvx2(Oscillator* const* oscillators, int count, float* out, int n);
// Voice filters and output stage (synth/voice/VoiceFilterLanes.h, Voice.cpp), eight voices per
// lane set. AVX2 only.
void renderFilterStagesAvx2(Voice* const* voices, int count, float* const* main, int n);
void renderOutputsAvx2(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                       float* const* out);

}  // namespace vantorelle::simd
