#pragma once

namespace vantorelle {

// One-pole low cut followed by a one-pole high cut on the master bus. Both coefficients follow
// ((v + 1) / 128)^2 of their global value v (0..127) and are not scaled for the sample rate;
// a high-cut coefficient of exactly 1.0 bypasses the high cut.
struct MasterCut {
    float lowCoeff;
    float lowLeft;
    float lowRight;
    float highCoeff;
    float highLeft;
    float highRight;

    // Every field zero: coefficients and states cleared.
    void init();
    // The global lowCut and highCut values, 0..127: coefficients ((p + 1)/128)^2.
    void setup(float lowCutValue, float highCutValue);
    void process(float* buffer, int frames);  // interleaved stereo, in place
};

// One frame of the two cuts over a lane type V (simd::F32x2, or a pair in F32x4 lanes), the
// step MasterCut::process and the master tail's fused pass (Compressor::renderAfter) share:
// the low cut h = x - lo, lo += h * low; then, unless bypassed, hi += (h - hi) * high.
template <class V>
[[gnu::always_inline]] inline V masterCutStep(V x, V& lo, V& hi, V low, V high, bool bypassHigh) {
    const V h = x - lo;
    lo = lo + h * low;
    if (bypassHigh) return h;
    hi = hi + (h - hi) * high;
    return hi;
}

}  // namespace vantorelle
