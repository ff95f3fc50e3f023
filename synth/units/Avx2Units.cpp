// The units' eight-lane forms. Compiled with -mavx2 (never -mfma: a fused multiply-add would
// change the bits) and called only on CPUs with AVX2. Like every AVX2 unit it defines nothing
// but eight-lane instantiations: an inline function shared with the other units would be
// emitted here as an AVX copy the linker could pick for every caller.
#include "synth/units/Avx2Units.h"

#if defined(__wasm__) || defined(VANTORELLE_FOUR_LANES)
// WebAssembly has no eight-lane registers, and the Windows players are built for four lanes
// (VANTORELLE_FOUR_LANES): supportedLaneWidth() is 4 there, so the engine never calls these.
namespace vantorelle::simd {
void dcBlockEightAvx2(DcBlocker* const*, float* const*, int, float) {
    __builtin_trap();
}
int saturateAvx2(const float*, float*, int, float, float, float) {
    __builtin_trap();
}
}  // namespace vantorelle::simd
#else
#include "synth/simd/LanesAvx2.h"
#include "synth/units/DcBlockerKernel.h"
#include "synth/units/SaturatorKernel.h"

namespace vantorelle::simd {

void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole) {
    dcBlockChannels<F32x8, 2>(blockers, buffers, frames, pole);
}

int saturateAvx2(const float* in, float* out, int count, float drive, float bias, float gain) {
    return saturateLanes<F32x8>(in, out, count, drive, bias, gain);
}

}  // namespace vantorelle::simd
#endif
