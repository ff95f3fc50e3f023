#pragma once
// The voice's eight-lane entry points (Avx2Voice.cpp, the one AVX2 unit of this layer). Called
// only where simd::supportedLaneWidth() is 8.
#include <cstdint>

namespace vantorelle {
struct Oscillator;
struct OscillatorBlock;
struct Voice;
}  // namespace vantorelle

namespace vantorelle::simd {

// --- Oscillators (OscillatorKernels.h) ---
// A phase mode's whole eight-sample chunks from buffer[0] on; returns where they end and
// advances phase past them.
int oscillatorChunksAvx2(const OscillatorBlock& block, float* buffer, int count, uint32_t& phase);
// Eight noise generators side by side (renderNoiseLanes), n samples each into out (generator
// j's from out + j * kMaxBlockFrames on).
void noiseLanesAvx2(Oscillator* const* oscillators, int count, float* out, int n);

// --- Voice filters and output stage (VoiceFilterLanes.h, VoiceOutputLanes.h) ---
// Eight voices per lane set.
void renderFilterStagesAvx2(Voice* const* voices, int count, float* const* main, int n);
void renderOutputsAvx2(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                       float* const* out);

}  // namespace vantorelle::simd
