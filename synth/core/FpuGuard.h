#pragma once
#if !defined(__wasm__)
#include <xmmintrin.h>
#endif

namespace vantorelle {

// Runs the enclosed synthesis code with round-to-nearest, every exception masked and neither
// flush-to-zero nor denormals-are-zero (the engine relies on its 2^-18 offsets instead), and
// gives the caller's MXCSR back on every return.
#if defined(__wasm__)
// WebAssembly has exactly this mode and no other: round to nearest, no traps, no flush to zero.
class FpuGuard {
  public:
    FpuGuard() {}
    FpuGuard(const FpuGuard&) = delete;
    FpuGuard& operator=(const FpuGuard&) = delete;
};
#else
class FpuGuard {
  public:
    FpuGuard() : saved_(_mm_getcsr()) { _mm_setcsr(kEngineMode); }
    ~FpuGuard() { _mm_setcsr(saved_); }
    FpuGuard(const FpuGuard&) = delete;
    FpuGuard& operator=(const FpuGuard&) = delete;

    // All six exception masks set, rounding to nearest, status flags clear.
    static constexpr unsigned kEngineMode = 0x1F80u;

  private:
    unsigned saved_;
};
#endif

}  // namespace vantorelle
