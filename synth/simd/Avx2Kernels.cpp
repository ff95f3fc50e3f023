// The kernels' eight-lane forms. This unit alone is compiled with -mavx2 (never -mfma: a fused
// multiply-add would change the bits); the engine calls into it only on CPUs with AVX2. It must
// not use inline functions shared with the other units, whose AVX copies the linker could pick.
#include "synth/simd/Avx2Kernels.h"

#if defined(__wasm__)
// WebAssembly has no eight-lane registers: supportedLaneWidth() is 4 there, so the engine never
// calls these.
namespace vantorelle::simd {
void dcBlockEightAvx2(DcBlocker* const*, float* const*, int, float) {
    __builtin_trap();
}
void stripLanesAvx2(StripLanes&, float* const*, int, float, int, int, bool) {
    __builtin_trap();
}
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
int saturateAvx2(const float*, float*, int, float, float, float) {
    __builtin_trap();
}
}  // namespace vantorelle::simd
#else
#include "synth/effects/ChannelLanes.h"
#include "synth/effects/DcBlockerKernel.h"
#include "synth/simd/LanesAvx2.h"
#include "synth/voice/OscillatorKernels.h"
#include "synth/voice/SaturatorKernel.h"
#include "synth/voice/VoiceFilterLanes.h"
#include "synth/voice/VoiceOutputLanes.h"

namespace vantorelle::simd {

void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole) {
    dcBlockChannels<F32x8, 2>(blockers, buffers, frames, pole);
}

// --- Channel strip ---
static_assert(F32x8::kPairs == kPairsAvx2);
void stripLanesAvx2(StripLanes& s, float* const* buffers, int frames, float pole, int sets,
                    int compress, bool shelf) {
    if (sets == 1)
        stripLanesFor<F32x8, 1>(s, buffers, frames, pole, compress, shelf);
    else
        stripLanesFor<F32x8, 2>(s, buffers, frames, pole, compress, shelf);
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

int saturateAvx2(const float* in, float* out, int count, float drive, float bias, float gain) {
    return saturateLanes<F32x8>(in, out, count, drive, bias, gain);
}

}  // namespace vantorelle::simd
#endif
