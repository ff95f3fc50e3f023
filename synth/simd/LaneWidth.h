#pragma once
// The lane width the CPU supports. The eight-lane forms of the kernels are compiled beside
// their layers (synth/units/Avx2Units, synth/voice/Avx2Voice, synth/effects/Avx2Effects) and
// called only where this says 8.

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

}  // namespace vantorelle::simd
