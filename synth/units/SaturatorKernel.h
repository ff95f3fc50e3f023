#pragma once
// The saturator's curve, approxAtan, written once over a lane type (F32x4, or F32x8 in the AVX2
// unit): both branches are computed and each lane takes the one the scalar code would take
// (a < 1, false for NaN as there), with the same operations in the same order, so every lane
// equals approxAtan of its value.
#include "synth/simd/Lanes.h"

namespace vantorelle {

template <class V>
inline V approxAtanLanes(V v) {
    const V one = V::set1(1.0f);
    const V s = (v & V::set1(-0.0f)) | one;  // -1 where the sign bit is set, else +1
    const V a = absolute(v);
    const V a2 = a * a;
    const V inner = s * a * (one + V::set1(0.43157974f) * a2) /
                    (one + a2 * (V::set1(0.76443945f) + V::set1(0.05831938f) * a2));
    const V outer = s * (V::set1(1.5707963267948966f) -
                         a * (V::set1(0.431597974f) + a2) /
                             (V::set1(0.05831938f) + a2 * (V::set1(0.76443945f) + a2)));
    return select(one > a, inner, outer);
}

// out[i] = gain * approxAtan(in[i] * drive + bias) for the whole lane sets at the start of the
// count values; returns how many it did.
template <class V>
inline int saturateLanes(const float* in, float* out, int count, float drive, float bias,
                         float gain) {
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    const V driveLanes = V::set1(drive), biasLanes = V::set1(bias), gainLanes = V::set1(gain);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
        (gainLanes * approxAtanLanes(V::load(in + i) * driveLanes + biasLanes)).store(out + i);
    return i;
}

// out[i] = gain * (in[i] * drive + bias) clamped to -1 .. 1 for the whole lane sets at the start
// of the count values, as the scalar clipper's two comparisons clamp it (NaN passes both);
// returns how many it did.
template <class V>
inline int clipLanes(const float* in, float* out, int count, float drive, float bias, float gain) {
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    const V driveLanes = V::set1(drive), biasLanes = V::set1(bias), gainLanes = V::set1(gain);
    const V low = V::set1(-1.0f), high = V::set1(1.0f);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const V v = V::load(in + i) * driveLanes + biasLanes;
        (gainLanes * simd::lessOr(high, greaterOr(low, v))).store(out + i);
    }
    return i;
}

}  // namespace vantorelle
