// The kernels' eight-lane forms. This unit alone is compiled with -mavx2 (never -mfma: a fused
// multiply-add would change the bits); the engine calls into it only on CPUs with AVX2. It must
// not use inline functions shared with the other units, whose AVX copies the linker could pick.
#include "synth/simd/Avx2Kernels.h"

#include "synth/effects/DcBlockerKernel.h"
#include "synth/simd/LanesAvx2.h"
#include "synth/voice/VoiceFilterLanes.h"
#include "synth/voice/VoiceOutputLanes.h"

namespace vantorelle::simd {

void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole) {
    dcBlockChannels<F32x8, 2>(blockers, buffers, frames, pole);
}

// Voice filters and output stage.
void renderFilterStagesAvx2(Voice* const* voices, int count, float* const* main, int n) {
    filterlanes::renderFilterStages<F32x8>(voices, count, main, n);
}

void renderOutputsAvx2(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                       float* const* out) {
    outputlanes::renderOutputs<F32x8>(voices, count, n, dcCoeff, main, out);
}

}  // namespace vantorelle::simd
