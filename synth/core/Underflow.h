#pragma once
// Underflow as the processor's status flag reports it, for the editions whose processor keeps
// no status flags (WebAssembly): a product that is tiny (below 2^-126, the smallest normal
// float, after rounding to float precision with an unbounded exponent) and inexact. The exact
// product of two floats fits a double, so the answer is the flag's, decided the same way
// everywhere; the first test keeps it off the common path.

namespace vantorelle {

// Whether the float product a * b, which came out as product, raised the underflow flag.
[[gnu::always_inline]] inline bool productUnderflows(float a, float b, float product) {
    constexpr float kSmallestNormal = 0x1p-126f;
    // Exact products from here up round to 2^-126 at float precision (the midpoint goes to it,
    // being even).
    constexpr double kTinyBelow = 0x1p-126 - 0x1p-151;
    if (!(__builtin_fabsf(product) <= kSmallestNormal)) return false;
    const double exact = double(a) * double(b);
    return __builtin_fabs(exact) < kTinyBelow && exact != double(product);
}

// Whether this build counts underflow itself instead of reading the processor's flag.
#if defined(__wasm__)
inline constexpr bool kCountUnderflow = true;
#else
inline constexpr bool kCountUnderflow = false;
#endif

}  // namespace vantorelle
