// The kernels' eight-lane forms. This unit alone is compiled with -mavx2 (never -mfma: a fused
// multiply-add would change the bits); the engine calls into it only on CPUs with AVX2. It must
// not use inline functions shared with the other units, whose AVX copies the linker could pick.
#include "synth/simd/Avx2Kernels.h"

#include "synth/effects/ChannelLanes.h"
#include "synth/effects/DcBlockerKernel.h"
#include "synth/simd/LanesAvx2.h"
#include "synth/voice/OscillatorKernels.h"
#include "synth/voice/VoiceFilterLanes.h"
#include "synth/voice/VoiceOutputLanes.h"

namespace vantorelle::simd {

void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole) {
    dcBlockChannels<F32x8, 2>(blockers, buffers, frames, pole);
}

// --- Channel strip ---
static_assert(F32x8::kPairs == kPairsAvx2);
namespace {

template <int kSets>
void stripLanesSets(StripLanes& s, float* const* buffers, int frames, float pole, int compress,
                    bool shelf) {
    if (compress == kLookaheadFrame) {
        if (shelf) return stripLanes<F32x8, kSets, kLookaheadFrame, true>(s, buffers, frames, pole);
        return stripLanes<F32x8, kSets, kLookaheadFrame, false>(s, buffers, frames, pole);
    }
    if (compress == kLookaheadLine) {
        if (shelf) return stripLanes<F32x8, kSets, kLookaheadLine, true>(s, buffers, frames, pole);
        return stripLanes<F32x8, kSets, kLookaheadLine, false>(s, buffers, frames, pole);
    }
    if (shelf) return stripLanes<F32x8, kSets, 0, true>(s, buffers, frames, pole);
    return stripLanes<F32x8, kSets, 0, false>(s, buffers, frames, pole);
}

}  // namespace

void stripLanesAvx2(StripLanes& s, float* const* buffers, int frames, float pole, int sets,
                    int compress, bool shelf) {
    if (sets == 1)
        stripLanesSets<1>(s, buffers, frames, pole, compress, shelf);
    else
        stripLanesSets<2>(s, buffers, frames, pole, compress, shelf);
}

// --- Oscillators ---
int oscillatorChunksAvx2(const OscillatorBlock& block, float* buffer, int count, uint32_t& phase) {
    return renderPhaseChunks<F32x8>(block, buffer, 0, count, phase);
}

void noiseLanesAvx2(Oscillator* const* oscillators, int count, float* out, int n) {
    renderNoiseLanes<F32x8, 1>(oscillators, count, out, n);
}

// --- Voice filters and output stage ---
// Voice filters and output stage.
void renderFilterStagesAvx2(Voice* const* voices, int count, float* const* main, int n) {
    filterlanes::renderFilterStages<F32x8>(voices, count, main, n);
}

void renderOutputsAvx2(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                       float* const* out) {
    outputlanes::renderOutputs<F32x8>(voices, count, n, dcCoeff, main, out);
}

}  // namespace vantorelle::simd
