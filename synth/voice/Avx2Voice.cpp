// The voice's eight-lane forms. Compiled with -mavx2 (never -mfma: a fused multiply-add would
// change the bits) and called only on CPUs with AVX2. Like every AVX2 unit it defines nothing
// but eight-lane instantiations: an inline function shared with the other units would be
// emitted here as an AVX copy the linker could pick for every caller.
#include "synth/voice/Avx2Voice.h"

#if defined(__wasm__) || defined(VANTORELLE_FOUR_LANES)
// WebAssembly has no eight-lane registers, and the Windows players are built for four lanes
// (VANTORELLE_FOUR_LANES): supportedLaneWidth() is 4 there, so the engine never calls these.
namespace vantorelle::simd {
int oscillatorChunksAvx2(const OscillatorBlock&, float*, int, uint32_t&) {
    __builtin_trap();
}
void noiseLanesAvx2(Oscillator* const*, int, float*, int) {
    __builtin_trap();
}
void renderFilterStagesAvx2(Voice* const*, int, float* const*, int) {
    __builtin_trap();
}
void renderOutputsAvx2(Voice* const*, int, int, float, float* const*, float* const*) {
    __builtin_trap();
}
}  // namespace vantorelle::simd
#else
#include "synth/simd/LanesAvx2.h"
#include "synth/voice/OscillatorKernels.h"
#include "synth/voice/VoiceFilterLanes.h"
#include "synth/voice/VoiceOutputLanes.h"

namespace vantorelle::simd {

int oscillatorChunksAvx2(const OscillatorBlock& block, float* buffer, int count, uint32_t& phase) {
    return renderPhaseChunks<F32x8>(block, buffer, 0, count, phase);
}

void noiseLanesAvx2(Oscillator* const* oscillators, int count, float* out, int n) {
    renderNoiseLanes<F32x8, 1>(oscillators, count, out, n);
}

void renderFilterStagesAvx2(Voice* const* voices, int count, float* const* main, int n) {
    filterlanes::renderFilterStages<F32x8>(voices, count, main, n);
}

void renderOutputsAvx2(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                       float* const* out) {
    outputlanes::renderOutputs<F32x8>(voices, count, n, dcCoeff, main, out);
}

}  // namespace vantorelle::simd
#endif
