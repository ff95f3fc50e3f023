#pragma once
// Integrated loudness after ITU-R BS.1770 / EBU R 128, for checking rendered songs.
#include <cstddef>

namespace vantorelle::test {

// Coefficients of one biquad section, normalised so that a0 = 1.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting pre-filter for a sample rate: a high shelf of about
// +4 dB above 1.5 kHz (head effect) and the RLB high-pass near 38 Hz. The published 48 kHz
// coefficients follow from the analogue prototype through the bilinear transform; the same
// prototype gives the coefficients for any other rate.
Biquad kWeightingShelf(double sampleRate);
Biquad kWeightingHighPass(double sampleRate);

// Integrated loudness in LUFS of interleaved stereo float frames (full scale +-1): 400 ms
// blocks with 75 % overlap, absolute gate at -70 LUFS, relative gate 10 LU under the mean of
// the blocks above the absolute gate. Returns -HUGE_VAL when no block passes the gates.
double integratedLoudness(const float* interleaved, size_t frames, double sampleRate);

// Loudness range in LU after EBU Tech 3342: short-term loudness (3 s windows, one every
// 100 ms), absolute gate at -70 LUFS, relative gate 20 LU under the power mean of the blocks
// above it, then the spread between the 10th and the 95th percentile. 0 when fewer than two
// windows pass the gates.
double loudnessRange(const float* interleaved, size_t frames, double sampleRate);

// How much quieter the mono fold-down ((L + R) / 2 on both sides) reads than the stereo
// signal, in LU (integrated loudness). 0 for a mono signal, 3 for uncorrelated sides.
double monoFoldDownLoss(const float* interleaved, size_t frames, double sampleRate);

}  // namespace vantorelle::test
