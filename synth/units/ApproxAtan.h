#pragma once
#include <cmath>

namespace vantorelle {

// Rational approximation of the arctangent, the saturator's curve. Two branches that meet at
// |v| = 1 (both give 0.78539); each keeps its own constants, which differ in the fifth digit.
inline float approxAtan(float v) {
    constexpr float kHalfPi = 1.5707963267948966f;
    const float s = std::signbit(v) ? -1.0f : 1.0f;
    const float a = std::fabs(v);
    const float a2 = a * a;
    if (a < 1.0f) {
        return s * a * (1.0f + 0.43157974f * a2) / (1.0f + a2 * (0.76443945f + 0.05831938f * a2));
    }
    return s * (kHalfPi - a * (0.431597974f + a2) / (0.05831938f + a2 * (0.76443945f + a2)));
}

}  // namespace vantorelle
