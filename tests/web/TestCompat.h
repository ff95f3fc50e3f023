#pragma once
// Included before the suites of the WebAssembly build: WebAssembly has no MXCSR, so the tests
// that set a caller's floating-point mode around the engine set nothing there.
#if defined(__wasm__)
inline void _mm_setcsr(unsigned) {}
#endif
