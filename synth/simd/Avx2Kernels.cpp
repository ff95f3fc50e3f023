// The kernels' eight-lane forms. This unit alone is compiled with -mavx2 (never -mfma: a fused
// multiply-add would change the bits); the engine calls into it only on CPUs with AVX2. It must
// not use inline functions shared with the other units, whose AVX copies the linker could pick.
#include "synth/simd/Avx2Kernels.h"

#include "synth/effects/DcBlockerKernel.h"
#include "synth/simd/LanesAvx2.h"
#include "synth/voice/OscillatorKernels.h"

namespace vantorelle::simd {

void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole) {
    dcBlockChannels<F32x8, 2>(blockers, buffers, frames, pole);
}

// --- Oscillators ---
int oscillatorChunksAvx2(const OscillatorBlock& block, float* buffer, int count, uint32_t& phase) {
    return renderPhaseChunks<F32x8>(block, buffer, 0, count, phase);
}

void noiseLanesAvx2(Oscillator* const* oscillators, int count, float* out, int n) {
    renderNoiseLanes<F32x8, 1>(oscillators, count, out, n);
}

}  // namespace vantorelle::simd
