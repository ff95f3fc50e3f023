// The effects' eight-lane forms. Compiled with -mavx2 (never -mfma: a fused multiply-add would
// change the bits) and called only on CPUs with AVX2. Like every AVX2 unit it defines nothing
// but eight-lane instantiations: an inline function shared with the other units would be
// emitted here as an AVX copy the linker could pick for every caller.
#include "synth/effects/Avx2Effects.h"

#if defined(__wasm__) || defined(VANTORELLE_FOUR_LANES)
// WebAssembly has no eight-lane registers, and the Windows players are built for four lanes
// (VANTORELLE_FOUR_LANES): supportedLaneWidth() is 4 there, so the engine never calls these.
namespace vantorelle::simd {
void stripLanesAvx2(StripLanes&, float* const*, int, float, int, int, bool) {
    __builtin_trap();
}
}  // namespace vantorelle::simd
#else
#include "synth/effects/ChannelLanes.h"
#include "synth/simd/LanesAvx2.h"

namespace vantorelle::simd {

static_assert(F32x8::kPairs == kPairsAvx2);
void stripLanesAvx2(StripLanes& s, float* const* buffers, int frames, float pole, int sets,
                    int compress, bool shelf) {
    if (sets == 1)
        stripLanesFor<F32x8, 1>(s, buffers, frames, pole, compress, shelf);
    else
        stripLanesFor<F32x8, 2>(s, buffers, frames, pole, compress, shelf);
}

}  // namespace vantorelle::simd
#endif
