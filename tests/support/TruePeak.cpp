#include "tests/support/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorelle::test {

namespace {

constexpr int kFactor = 4;  // oversampling
constexpr int kTaps = 16;   // taps per phase: 64 in all, a pass band to 0.45 of the rate
constexpr double kPi = 3.14159265358979323846;

// Phase p (0 .. 3) of the interpolator: the sinc at offsets (k - kTaps/2 + 1) - p/4 samples,
// Kaiser-windowed (beta 8), which keeps the ripple far below the 0.1 dB the check needs.
using Phases = std::array<std::array<double, kTaps>, kFactor>;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

Phases makePhases() {
    Phases h{};
    constexpr double beta = 8.0;
    const double half = kTaps / 2.0;
    for (int p = 0; p < kFactor; ++p)
        for (int k = 0; k < kTaps; ++k) {
            const double t = (k - half + 1) - double(p) / kFactor;  // in input samples
            const double sinc = t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
            const double r = t / half;
            const double window =
                std::fabs(r) >= 1 ? 0.0 : besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
            h[p][k] = sinc * window;
        }
    return h;
}

}  // namespace

double truePeak(const float* interleaved, size_t frames) {
    static const Phases h = makePhases();
    double peak = 0;
    for (int c = 0; c < 2; ++c) {
        // The last kTaps input samples, kept twice over in a ring so that they can be read as
        // one run (newest first at run[0]); zeros before the start and after the end, so the
        // edges are interpolated too.
        std::array<double, 2 * kTaps> ring{};
        int at = 0;
        for (size_t i = 0; i < frames + kTaps; ++i) {
            at = (at + kTaps - 1) % kTaps;
            ring[at] = ring[at + kTaps] = i < frames ? double(interleaved[2 * i + c]) : 0.0;
            const double* run = ring.data() + at;
            for (int p = 0; p < kFactor; ++p) {
                double y = 0;
                for (int k = 0; k < kTaps; ++k) y += h[p][k] * run[k];
                peak = std::max(peak, std::fabs(y));
            }
        }
    }
    return peak;
}

double truePeakDb(const float* interleaved, size_t frames) {
    const double peak = truePeak(interleaved, frames);
    return peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}

}  // namespace vantorelle::test
