#pragma once
// The effects' eight-lane entry points (Avx2Effects.cpp, the one AVX2 unit of this layer).
// Called only where simd::supportedLaneWidth() is 8.

namespace vantorelle {
struct StripLanes;
}  // namespace vantorelle

namespace vantorelle::simd {

inline constexpr int kPairsAvx2 = 4;  // stereo pairs in an AVX register (F32x8::kPairs)
// The fused strip stages of the first 4 * sets channels of s (sets 1 or 2), in place; compress
// (0, kLookaheadLine or kLookaheadFrame) and shelf say how any of them runs those stages
// (stripLanes in ChannelLanes.h).
void stripLanesAvx2(StripLanes& s, float* const* buffers, int frames, float pole, int sets,
                    int compress, bool shelf);

}  // namespace vantorelle::simd
