/*
 * Measures loudness by filtering both channels through two biquads in series, summing the squared
 * output per 100 ms step and averaging those sums over sliding windows. The integrated figure and
 * the loudness range share this path and differ in window length and in what they do with the
 * windows that pass the gates. The fold-down loss is the difference of two integrated readings.
 * Filter history lives within one call, so calls do not affect each other.
 */
#include "tests/support/Loudness.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorelle::test {

namespace {

// Analogue prototype of the pre-filter stages (frequency in Hz, quality, gain in dB).
constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kPi = 3.14159265358979323846;
constexpr double kBlockSeconds = 0.4;
constexpr int kBlockOverlap = 4;  // 75 % overlap: a block every 100 ms
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -10.0;
constexpr size_t kShortTermSteps = 30;  // 3 s short-term windows
constexpr double kRangeGateLu = -20.0;
constexpr double kLoudnessOffset = -0.691;  // makes a 1 kHz sine at full scale -3.01 LUFS

// Direct form I: the last two inputs and outputs are the whole history, starting from silence. Two
// signals must not share one state, or their histories would mix.
struct BiquadState {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(const Biquad& f, double x) {
        const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        // The older value is moved first; the other way round, x1 would be lost before x2 received
        // it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Takes the sum of the two channels' mean squares, which must be above zero for a finite result;
// the callers test z > 0 first. A sum of 1.0 gives -0.691.
double blockLoudness(double meanSquareSum) {
    return kLoudnessOffset + 10.0 * std::log10(meanSquareSum);
}

}  // namespace

Biquad kWeightingShelf(double sampleRate) {
    // The tangent prewarps the corner, so the bilinear transform puts it at the intended frequency
    // for this sample rate.
    const double k = std::tan(kPi * kShelfFrequency / sampleRate);
    // vh is the linear gain at the top, about 1.585 for 4 dB, and vb, close to its square root,
    // shapes the transition. At 0 Hz both coefficient sums come to 4k²/a0, so low frequencies pass
    // at gain 1.
    const double vh = std::pow(10.0, kShelfGainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    return Biquad{(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
                  (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                  (1.0 - k / kShelfQ + k * k) / a0};
}

Biquad kWeightingHighPass(double sampleRate) {
    const double k = std::tan(kPi * kHighPassFrequency / sampleRate);
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    // The published high-pass keeps its numerator at 1, -2, 1 (the gain at high frequencies
    // is then 1/a0 close to 1, which the reference coefficients include unnormalised).
    return Biquad{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

namespace {

// Sums of the squared K-weighted samples of both channels (left and right have weight 1)
// per 100 ms step.
std::vector<double> kWeightedStepEnergy(const float* interleaved, size_t frames, double sampleRate,
                                        size_t step) {
    const Biquad shelf = kWeightingShelf(sampleRate);
    const Biquad highPass = kWeightingHighPass(sampleRate);
    std::vector<double> stepEnergy;
    // Indexed by channel, then by stage: 0 for the shelf, 1 for the high-pass.
    BiquadState state[2][2];
    double sum = 0;
    size_t inStep = 0;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double y =
                state[c][1].run(highPass, state[c][0].run(shelf, interleaved[2 * i + c]));
            sum += y * y;
        }
        // A last step that is not filled is never pushed, so trailing frames short of 100 ms do
        // not count.
        if (++inStep == step) {
            stepEnergy.push_back(sum);
            sum = 0;
            inStep = 0;
        }
    }
    return stepEnergy;
}

// Mean squares of the windows of `stepsPerWindow` steps, one window per step.
std::vector<double> windowMeanSquares(const std::vector<double>& stepEnergy, size_t step,
                                      size_t stepsPerWindow) {
    std::vector<double> windows;
    // Written as a sum because subtracting the window length from the unsigned size would wrap for
    // short input. Ten steps with windows of four give seven windows; three steps give none.
    for (size_t s = 0; s + stepsPerWindow <= stepEnergy.size(); ++s) {
        double e = 0;
        for (size_t j = 0; j < stepsPerWindow; ++j) e += stepEnergy[s + j];
        // Divides by frames, not by samples of both channels, so the channel powers add up instead
        // of being averaged.
        windows.push_back(e / double(step * stepsPerWindow));
    }
    return windows;
}

}  // namespace

double integratedLoudness(const float* interleaved, size_t frames, double sampleRate) {
    // At 44100 Hz this is 4410 frames; a block is then four steps.
    const size_t step = size_t(std::lround(sampleRate * kBlockSeconds / kBlockOverlap));
    const std::vector<double> blocks = windowMeanSquares(
        kWeightedStepEnergy(interleaved, frames, sampleRate, step), step, kBlockOverlap);

    double gatedSum = 0;
    size_t gatedCount = 0;
    for (double z : blocks)
        if (z > 0 && blockLoudness(z) > kAbsoluteGateLufs) {
            gatedSum += z;
            ++gatedCount;
        }
    // Silence and input shorter than one 400 ms block end here, before the division by the count.
    if (gatedCount == 0) return -HUGE_VAL;
    // The mean is taken over power, not over decibels. If it reads -20 LUFS, the gate lies at -30.
    const double relativeGate = blockLoudness(gatedSum / double(gatedCount)) + kRelativeGateLu;

    double sumAbove = 0;
    size_t countAbove = 0;
    // The absolute gate is tested again because the relative one can lie below it: a mean of -65
    // LUFS puts the relative gate at -75.
    for (double z : blocks)
        if (z > 0 && blockLoudness(z) > kAbsoluteGateLufs && blockLoudness(z) > relativeGate) {
            sumAbove += z;
            ++countAbove;
        }
    if (countAbove == 0) return -HUGE_VAL;
    return blockLoudness(sumAbove / double(countAbove));
}

double loudnessRange(const float* interleaved, size_t frames, double sampleRate) {
    const size_t step = size_t(std::lround(sampleRate * kBlockSeconds / kBlockOverlap));
    const std::vector<double> windows = windowMeanSquares(
        kWeightedStepEnergy(interleaved, frames, sampleRate, step), step, kShortTermSteps);

    std::vector<double> aboveAbsolute;
    double sum = 0;
    for (double z : windows)
        if (z > 0 && blockLoudness(z) > kAbsoluteGateLufs) {
            aboveAbsolute.push_back(z);
            sum += z;
        }
    // Input shorter than 3 s yields no windows and returns here.
    if (aboveAbsolute.size() < 2) return 0;
    const double relativeGate = blockLoudness(sum / double(aboveAbsolute.size())) + kRangeGateLu;
    std::vector<double> levels;
    for (double z : aboveAbsolute)
        if (blockLoudness(z) > relativeGate) levels.push_back(blockLoudness(z));
    if (levels.size() < 2) return 0;
    // percentile indexes by rank, so the levels must be in ascending order. For 21 levels it reads
    // index 19 for 0.95 and index 2 for 0.10.
    std::sort(levels.begin(), levels.end());
    // Nearest-rank percentiles.
    const auto percentile = [&](double p) {
        const size_t i = size_t(std::lround(p * double(levels.size() - 1)));
        return levels[i];
    };
    return percentile(0.95) - percentile(0.10);
}

double monoFoldDownLoss(const float* interleaved, size_t frames, double sampleRate) {
    std::vector<float> mono(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        mono[2 * i] = mono[2 * i + 1] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
    // The fold-down sits on both sides so that the two readings sum the same number of channels.
    // Exactly opposed sides cancel to silence, which makes the loss of an otherwise audible signal
    // infinite.
    return integratedLoudness(interleaved, frames, sampleRate) -
           integratedLoudness(mono.data(), frames, sampleRate);
}

}  // namespace vantorelle::test
