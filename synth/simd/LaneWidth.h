#pragma once
// The lane width the CPU supports. The eight-lane forms of the kernels are compiled beside
// their layers (synth/units/Avx2Units, synth/voice/Avx2Voice, synth/effects/Avx2Effects) and
// called only where this says 8.

namespace vantorelle::simd {

// The widest lanes this CPU runs: 8 with AVX2, else 4 (SSE2, every x86-64 CPU).
int supportedLaneWidth();

}  // namespace vantorelle::simd
