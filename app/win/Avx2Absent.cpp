// The eight-lane kernels' entry points in the Windows players. The Windows edition keeps to four
// lanes (supportedLaneWidth), so nothing calls them there, and the players' engine is built
// without the AVX2 units (app/win/CMakeLists.txt); these stand in for them.
#include <cstdint>

#include "synth/effects/Avx2Effects.h"
#include "synth/units/Avx2Units.h"
#include "synth/voice/Avx2Voice.h"

namespace vantorelle::simd {

void dcBlockEightAvx2(DcBlocker* const*, float* const*, int, float) {
    __builtin_trap();
}
int saturateAvx2(const float*, float*, int, float, float, float) {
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

}  // namespace vantorelle::simd
