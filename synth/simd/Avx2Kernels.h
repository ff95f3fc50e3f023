#pragma once
// Entry points into the AVX2 unit, and the lane width the CPU supports.
#include "synth/effects/DcBlocker.h"

namespace vantorelle {
struct StripLanes;
}

namespace vantorelle::simd {

// The widest lanes this CPU runs: 8 with AVX2, else 4 (SSE2, every x86-64 CPU).
int supportedLaneWidth();

// Eight channels' DC blockers (two sets of four pairs), in place. AVX2 only.
void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole);

// --- Channel strip ---
inline constexpr int kPairsAvx2 = 4;  // stereo pairs in an AVX register (F32x8::kPairs)
// The fused strip stages of the first 4 * sets channels of s (sets 1 or 2), in place; compress
// (0, kLookaheadLine or kLookaheadFrame) and shelf say how any of them runs those stages
// (stripLanes in synth/effects/ChannelLanes.h). AVX2 only.
void stripLanesAvx2(StripLanes& s, float* const* buffers, int frames, float pole, int sets,
                    int compress, bool shelf);

}  // namespace vantorelle::simd
