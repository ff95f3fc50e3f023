#include "synth/core/ExactMath.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vantorelle::exact {

namespace {

using Quad = __float128;

// Every fast evaluation below is within a few units of 2^-53 of the true value; this bound
// leaves a wide margin.
constexpr double kFastError = 0x1p-46;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ln 2, pi/2 and pi as sums of doubles, each piece the rounded rest of the one before.
constexpr double kLn2[3] = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56, 0x1.7b57a079a1934p-111};
constexpr double kPi[3] = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.f1976b7ed8fbcp-109};
constexpr double kHalfPi[6] = {0x1.921fb54442d18p+0,    0x1.1a62633145c07p-54,
                               -0x1.f1976b7ed8fbcp-110, 0x1.4cf98e804177dp-164,
                               0x1.31d89cd9128a5p-218,  0x1.0f31c6809bbdfp-276};
// pi/2 in 33-bit pieces: k times a piece is exact for |k| < 2^20.
constexpr double kHalfPi33[4] = {0x1.921fb544p+0, 0x1.0b4611a6p-34, 0x1.3198a2e0p-69,
                                 0x1.b839a252p-104};
// ln 2 as a 32-bit head (k times it exact for |k| < 2^21) and a double tail.
constexpr double kLn2Head = 0x1.62e42feep-1;
constexpr double kLn2Tail = 0x1.a39ef35793c76p-33;
constexpr double kLog2E = 0x1.71547652b82fep+0;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kHalfPiDouble = 0x1.921fb54442d18p+0;

Quad quadOf(const double* pieces, int n) {
    Quad q = 0;
    for (int i = 0; i < n; ++i) q += Quad(pieces[i]);
    return q;
}

// 2^k as a double, -1022 <= k <= 1023.
double pow2(int k) {
    const uint64_t bits = uint64_t(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Round to the nearest integer (ties to even) for |x| < 2^51, under round-to-nearest.
double nearestInteger(double x) {
    constexpr double kShift = 0x1.8p52;
    volatile double shifted = x + kShift;  // kept from being folded into x
    return shifted - kShift;
}

double sqrtDouble(double x) {
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
}

// The float result when the fast value y (relative error within kFastError) decides it.
bool decided(double y, float& out) {
    const double margin = (y < 0.0 ? -y : y) * kFastError;
    const float low = static_cast<float>(y - margin);
    const float high = static_cast<float>(y + margin);
    out = low;
    return low == high;
}

float fromQuad(Quad q) {
    return static_cast<float>(static_cast<double>(q));
}

// 1/n!, n = 0..20, each correctly rounded (n! itself is exact in a double up to 18!, and the
// compiler folds the divisions with correct rounding).
constexpr double inverseFactorial(int n) {
    double f = 1.0;
    for (int i = 2; i <= n; ++i) f *= i;
    return 1.0 / f;
}

// Polynomial coefficients, folded by the compiler: c[i] = sign(i) / (first + step * i)!
// or sign(i) / (first + step * i).
template <int N>
constexpr std::array<double, N> series(int first, int step, bool alternate, bool factorial) {
    std::array<double, N> c{};
    for (int i = 0; i < N; ++i) {
        const int n = first + step * i;
        const double sign = alternate && (i & 1) ? -1.0 : 1.0;
        c[i] = sign * (factorial ? inverseFactorial(n) : 1.0 / n);
    }
    return c;
}
constexpr auto kExpSeries = series<15>(0, 1, false, true);    // 1/n!, n = 0..14
constexpr auto kSinSeries = series<8>(3, 2, false, true);     // -1/3!, +1/5!, ... (signs below)
constexpr auto kCosSeries = series<9>(2, 2, false, true);     // -1/2!, +1/4!, ...
constexpr auto kAtanSeries = series<13>(3, 2, false, false);  // 1/3, 1/5, ... 1/27
constexpr auto kLogSeries = series<12>(3, 2, false, false);   // 1/3, 1/5, ... 1/25

// e^t for |t| <= 0.35, fast: Taylor to degree 14 (remainder below 2^-62).
double expSmall(double t) {
    double p = kExpSeries[14];
    for (int n = 13; n >= 0; --n) p = p * t + kExpSeries[n];
    return p;
}

// 2^(j/64) for j = 0..63, folded by the compiler: e^t with t = j ln2 / 64 < 0.69, Taylor to
// degree 20 (remainder below 2^-75), each within a few units of 2^-53.
constexpr std::array<double, 64> exp2Steps() {
    std::array<double, 64> steps{};
    for (int j = 0; j < 64; ++j) {
        const double t = j * (kLn2[0] / 64.0);
        double p = inverseFactorial(20);
        for (int n = 19; n >= 0; --n) p = p * t + inverseFactorial(n);
        steps[j] = p;
    }
    return steps;
}
constexpr auto kExp2Steps = exp2Steps();

// e^t for |t| <= ln2 / 128, fast: Taylor to degree 5 (remainder below 2^-54), its halves
// evaluated side by side to shorten the chain of dependent operations.
double expTiny(double t) {
    const double t2 = t * t;
    const double low = 1.0 + t;
    const double middle = kExpSeries[2] + kExpSeries[3] * t;
    const double high = kExpSeries[4] + kExpSeries[5] * t;
    return low + t2 * (middle + t2 * high);
}

Quad expSmallQuad(Quad t) {
    Quad sum = 1;
    Quad term = 1;
    for (int n = 1; n < 60; ++n) {
        term = term * t / n;
        sum += term;
        if (term < Quad(0x1p-125) && term > -Quad(0x1p-125)) break;
    }
    return sum;
}

// x = m * 2^e with m in [sqrt(1/2), sqrt(2)), exact. x is positive and finite.
void splitLog(double x, double& m, int& e) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    e = int((bits >> 52) & 0x7FF) - 1023;  // every float is a normal double
    bits = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52);
    std::memcpy(&m, &bits, sizeof m);
    if (m > 0x1.6a09e667f3bcdp+0) {  // sqrt(2)
        m *= 0.5;
        e += 1;
    }
}

// sin r and cos r for |r| <= about pi/4, fast: Taylor to degrees 17 and 18 (remainders below
// 2^-60).
double sinSmall(double r) {
    const double r2 = r * r;
    double p = 0.0;
    // 1/3!, 1/5!, ... with alternating signs, the first negative.
    for (int i = 7; i >= 0; --i) p = p * r2 + ((i & 1) ? kSinSeries[i] : -kSinSeries[i]);
    return r + r * r2 * p;
}

double cosSmall(double r) {
    const double r2 = r * r;
    double p = 0.0;
    for (int i = 8; i >= 0; --i) p = p * r2 + ((i & 1) ? kCosSeries[i] : -kCosSeries[i]);
    return 1.0 + r2 * p;
}

Quad sinCosQuad(Quad r, bool cosine) {
    const Quad r2 = r * r;
    Quad term = cosine ? Quad(1) : r;
    Quad sum = term;
    for (int n = cosine ? 2 : 3; n < 80; n += 2) {
        term = -term * r2 / (Quad(n) * Quad(n - 1));
        sum += term;
        if (term < Quad(0x1p-125) && term > -Quad(0x1p-125)) break;
    }
    return sum;
}

// The quadrant k (x is near k * pi/2) and the rest r = x - k * pi/2.
double quadrant(double x, int& k) {
    const double kd = nearestInteger(x * kTwoOverPi);
    k = static_cast<int>(kd);
    double r = x - kd * kHalfPi33[0];  // exact
    for (int i = 1; i < 4; ++i) r -= kd * kHalfPi33[i];
    return r;
}

Quad quadrantQuad(double x, int k) {
    Quad r = Quad(x);
    for (double piece : kHalfPi) r -= Quad(k) * Quad(piece);  // each product exact
    return r;
}

float sinCos(float x, bool cosine) {
    if (x != x || x == kInfinity || x == -kInfinity) return kNaN;
    if (x == 0.0f) return cosine ? 1.0f : x;  // keeps the sign of zero
    const double xd = x;
    int k;
    const double r = quadrant(xd, k);
    // sin(x) = sin(r + k pi/2); cos(x) = sin(x + pi/2).
    const int q = (k + (cosine ? 1 : 0)) & 3;
    const double s = (q & 1) ? cosSmall(r) : sinSmall(r);
    const double y = (q & 2) ? -s : s;
    float out;
    if (decided(y, out)) return out;
    const Quad rq = quadrantQuad(xd, k);
    const Quad sq = (q & 1) ? sinCosQuad(rq, true) : sinCosQuad(rq, false);
    return fromQuad((q & 2) ? -sq : sq);
}

Quad sqrtQuad(Quad v) {
    Quad s = Quad(sqrtDouble(static_cast<double>(v)));
    for (int i = 0; i < 2; ++i) s = (s + v / s) * Quad(0.5);
    return s;
}

// atan of t in [0, 1], fast: two halvings, t -> t / (1 + sqrt(1 + t^2)), bring it below
// tan(pi/16) < 0.2, then the series to t^27 (remainder below 2^-60).
double atanUnit(double t) {
    for (int i = 0; i < 2; ++i) t = t / (1.0 + sqrtDouble(1.0 + t * t));
    const double t2 = t * t;
    double p = 0.0;
    for (int i = 12; i >= 0; --i) p = (kAtanSeries[i] - p) * t2;
    return 4.0 * (t - p * t);
}

Quad atanUnitQuad(Quad t) {
    for (int i = 0; i < 2; ++i) t = t / (1 + sqrtQuad(1 + t * t));
    const Quad t2 = t * t;
    Quad term = t;
    Quad sum = t;
    for (int n = 3; n < 120; n += 2) {
        term = -term * t2;
        const Quad add = term / n;
        sum += add;
        if (add < Quad(0x1p-125) && add > -Quad(0x1p-125)) break;
    }
    return 4 * sum;
}

}  // namespace

float exp2(float x) {
    if (x != x) return x;
    if (x >= 128.0f) return kInfinity;
    if (x <= -150.0f) return 0.0f;  // below half the smallest subnormal, or exactly half (even)
    // x = i / 64 + r with |r| <= 1/128: 2^x = 2^(i >> 6) * 2^((i & 63) / 64) * e^(r ln2). Both
    // the product and the difference are exact (x has 24 significant bits, and |r| >= 1/128
    // unless i is 0).
    const double i = nearestInteger(double(x) * 64.0);
    const int steps = static_cast<int>(i);
    const double r = double(x) - i * (1.0 / 64.0);
    const double y = kExp2Steps[steps & 63] * expTiny(r * kLn2[0]) * pow2(steps >> 6);
    float out;
    if (decided(y, out)) return out;
    const double k = nearestInteger(x);
    const double rest = double(x) - k;  // exact, |rest| <= 1/2
    const double scale = pow2(static_cast<int>(k));
    return fromQuad(expSmallQuad(Quad(rest) * quadOf(kLn2, 3)) * Quad(scale));
}

float exp(float x) {
    if (x != x) return x;
    if (x > 89.0f) return kInfinity;  // e^89 is far above the largest float
    if (x < -104.0f) return 0.0f;     // e^-104 is below half the smallest subnormal
    const double xd = x;
    const double k = nearestInteger(xd * kLog2E);
    const double r = (xd - k * kLn2Head) - k * kLn2Tail;  // |r| <= 0.35
    const double scale = pow2(static_cast<int>(k));
    const double y = expSmall(r) * scale;
    float out;
    if (decided(y, out)) return out;
    const Quad rq = Quad(xd) - Quad(k) * quadOf(kLn2, 3);
    return fromQuad(expSmallQuad(rq) * Quad(scale));
}

float log2(float x) {
    if (x != x) return x;
    if (x < 0.0f) return kNaN;
    if (x == 0.0f) return -kInfinity;
    if (x == kInfinity) return x;
    double m;
    int e;
    splitLog(x, m, e);
    // ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 ...), s = (m - 1)/(m + 1), |s| < 0.172: the series
    // to s^25 (remainder below 2^-63).
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 0.0;
    for (int i = 11; i >= 0; --i) p = (kLogSeries[i] + p) * s2;
    const double lnM = 2.0 * (s + s * p);
    const double y = double(e) + lnM * kLog2E;
    float out;
    if (decided(y, out)) return out;
    const Quad sq = (Quad(m) - 1) / (Quad(m) + 1);
    const Quad sq2 = sq * sq;
    Quad term = sq;
    Quad sum = sq;
    for (int n = 3; n < 120; n += 2) {
        term *= sq2;
        const Quad add = term / n;
        sum += add;
        if (add < Quad(0x1p-125) && add > -Quad(0x1p-125)) break;
    }
    return fromQuad(Quad(e) + 2 * sum / quadOf(kLn2, 3));
}

float sin(float x) {
    return sinCos(x, false);
}

float cos(float x) {
    return sinCos(x, true);
}

float atan(float x) {
    if (x != x || x == 0.0f) return x;
    const bool negative = x < 0.0f;
    const double a = negative ? -double(x) : double(x);
    // For |x| > 1, atan x = pi/2 - atan(1/x).
    const bool inverted = a > 1.0;
    const double t = inverted ? 1.0 / a : a;
    const double u = atanUnit(t);
    double y = inverted ? kHalfPiDouble - u : u;
    if (negative) y = -y;
    float out;
    if (decided(y, out)) return out;
    const Quad tq = inverted ? 1 / Quad(a) : Quad(a);
    const Quad uq = atanUnitQuad(tq);
    Quad yq = inverted ? quadOf(kPi, 3) / 2 - uq : uq;
    if (negative) yq = -yq;
    return fromQuad(yq);
}

}  // namespace vantorelle::exact
