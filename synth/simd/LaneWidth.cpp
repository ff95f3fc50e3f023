#include "synth/simd/LaneWidth.h"

namespace vantorelle::simd {

int supportedLaneWidth() {
#if defined(__wasm__)
    // WebAssembly SIMD is 128 bits wide; the AVX2 unit is not built there. Eight lanes made of
    // two 128-bit registers were measured slower in V8 (the whole song 49x real time against
    // 59x: twice the live state per loop, which its register allocator spills).
    return 4;
#elif defined(_WIN32)
    // The Windows x64 stack is only 16-byte aligned and GCC does not realign it for 32-byte AVX
    // spills, so the Windows edition keeps to four lanes (which give the same bits).
    return 4;
#else
    return __builtin_cpu_supports("avx2") ? 8 : 4;
#endif
}

}  // namespace vantorelle::simd
