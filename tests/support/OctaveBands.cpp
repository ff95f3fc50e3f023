#include "tests/support/OctaveBands.h"

#include <cmath>
#include <complex>

namespace vantorelle::test {

namespace {

constexpr size_t kSize = 8192;
constexpr int kBands = 10;
constexpr double kPi = 3.14159265358979323846;

// In-place iterative radix-2 transform of kSize points.
void fft(std::vector<std::complex<double>>& x) {
    // The halving and doubling below need a power of two.
    const size_t n = x.size();
    // Reorders the points by bit-reversed index, with j counting in reverse by carrying from the
    // top bit down. For eight points, index 1 swaps with 4 and 3 with 6; the test i < j keeps a
    // pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Merges transforms of half the length into pairs, which relies on the reordering above; wk
    // steps round the unit circle by w.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                wk *= w;
            }
        }
    }
}

// Welch average of both channels' spectra: for each window, calls bin(frequency, left bin,
// right bin) for the positive frequencies; returns the number of windows and sets the window's
// power (sum of w^2) for the scaling that turns the sums into mean squares.
template <typename Bin>
size_t welch(const float* interleaved, size_t frames, double sampleRate, double& windowPower,
             Bin bin) {
    std::vector<double> window(kSize);
    windowPower = 0;
    for (size_t i = 0; i < kSize; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(kSize));
        windowPower += window[i] * window[i];
    }
    // Both channels in one transform: left in the real part, right in the imaginary part,
    // separated again through the symmetry of real spectra.
    std::vector<std::complex<double>> x(kSize);
    size_t windows = 0;
    for (size_t start = 0; start + kSize <= frames; start += kSize / 2, ++windows) {
        for (size_t i = 0; i < kSize; ++i)
            x[i] = {window[i] * interleaved[2 * (start + i)],
                    window[i] * interleaved[2 * (start + i) + 1]};
        fft(x);
        for (size_t k = 1; k < kSize / 2; ++k) {
            const std::complex<double> a = x[k], b = std::conj(x[kSize - k]);
            bin(double(k) * sampleRate / double(kSize), 0.5 * (a + b),
                std::complex<double>(0, -0.5) * (a - b));
        }
    }
    return windows;
}

}  // namespace

std::vector<OctaveBand> octaveBands(const float* interleaved, size_t frames, double sampleRate) {
    double left[kBands] = {}, right[kBands] = {}, cross[kBands] = {};
    double windowPower = 0;
    const size_t windows =
        welch(interleaved, frames, sampleRate, windowPower,
              [&](double f, std::complex<double> l, std::complex<double> r) {
                  const int band = int(std::floor(std::log2(f / 1000.0) + 0.5)) + 5;  // 31 Hz: 0
                  if (band < 0 || band >= kBands) return;
                  left[band] += std::norm(l);
                  right[band] += std::norm(r);
                  cross[band] += (l * std::conj(r)).real();
              });
    std::vector<OctaveBand> bands(kBands);
    for (int b = 0; b < kBands; ++b) {
        bands[b].centre = 1000.0 * std::pow(2.0, b - 5);
        // Parseval: a window's mean square is 2 x (sum of |X|^2 over the positive bins) over
        // (N x sum of w^2); averaged over the windows and the two channels.
        const double meanSquare = windows ? 2.0 * (left[b] + right[b]) / 2.0 /
                                                (double(kSize) * windowPower * double(windows))
                                          : 0.0;
        bands[b].levelDb = meanSquare > 0 ? 10.0 * std::log10(meanSquare) : -HUGE_VAL;
        bands[b].correlation =
            left[b] > 0 && right[b] > 0 ? cross[b] / std::sqrt(left[b] * right[b]) : 1.0;
    }
    return bands;
}

double bandShareDb(const float* interleaved, size_t frames, double sampleRate, double lowHz,
                   double highHz) {
    double band = 0, whole = 0, windowPower = 0;
    welch(interleaved, frames, sampleRate, windowPower,
          [&](double f, std::complex<double> l, std::complex<double> r) {
              const double power = std::norm(l) + std::norm(r);
              whole += power;
              if (f >= lowHz && f < highHz) band += power;
          });
    return band > 0 ? 10.0 * std::log10(band / whole) : -HUGE_VAL;
}

double sideToMidDb(const float* interleaved, size_t frames) {
    double mid = 0, side = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double l = interleaved[2 * i], r = interleaved[2 * i + 1];
        mid += 0.25 * (l + r) * (l + r);
        side += 0.25 * (l - r) * (l - r);
    }
    if (side == 0) return -HUGE_VAL;
    return mid > 0 ? 10.0 * std::log10(side / mid) : HUGE_VAL;
}

double spectralSlope(const std::vector<OctaveBand>& bands, double lowHz, double highHz) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const OctaveBand& b : bands) {
        // Silent bands are left out, since a level of minus infinity would spoil the sums.
        if (b.centre < lowHz || b.centre > highHz || !std::isfinite(b.levelDb)) continue;
        const double x = std::log2(b.centre);
        n += 1;
        sx += x;
        sy += b.levelDb;
        sxx += x * x;
        sxy += x * b.levelDb;
    }
    // The denominator is zero for no band or a single one, which gives slope 0. Levels of -20 dB
    // at 1 kHz and -23 dB at 2 kHz give d = 1 and a slope of -3.
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0.0;
}

}  // namespace vantorelle::test
