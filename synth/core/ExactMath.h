#pragma once
// The transcendental functions of the engine, written here so that every build computes the same
// bits: no C library (whose version, and on Windows whose x87 precision setting, would decide the
// last bit) takes part. Each returns, for a float argument x, the float nearest to the double
// nearest to f(x) — what `static_cast<float>(std::f(static_cast<double>(x)))` gives with a
// correctly rounded C library. A fast double-precision evaluation decides the result whenever its
// error bound keeps it clear of a float rounding boundary; the rare rest is evaluated in 113-bit
// arithmetic (__float128, software arithmetic of libgcc).
//
// Only SSE2 double arithmetic and integer code: the result does not depend on the x87 control
// word. Round-to-nearest is assumed (the engine's mode). Domains: everything for exp2, log2, exp
// and atan; sin and cos for |x| < 2^19 (beyond it the reduction loses precision; the engine's
// arguments are below 4).

namespace vantorelle::exact {

float exp2(float x);
float log2(float x);
float exp(float x);
float sin(float x);
float cos(float x);
float atan(float x);

}  // namespace vantorelle::exact
