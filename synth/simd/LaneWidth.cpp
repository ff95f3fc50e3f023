#include "synth/simd/Avx2Kernels.h"

namespace vantorelle::simd {

int supportedLaneWidth() {
    return __builtin_cpu_supports("avx2") ? 8 : 4;
}

}  // namespace vantorelle::simd
