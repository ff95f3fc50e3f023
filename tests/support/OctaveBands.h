#pragma once
// Tonal balance and stereo width per octave band, from a Welch-averaged spectrum (8192-point
// Hann windows, half overlapping): what a mastering engineer reads off a spectrum analyser.
#include <cstddef>
#include <vector>

namespace vantorelle::test {

struct OctaveBand {
    double centre;       // Hz: 31.25 ... 16000, the octaves of 1 kHz
    double levelDb;      // mean power of the band per channel, dB relative to full scale
    double correlation;  // left/right correlation in the band: 1 mono, 0 unrelated, -1 opposed
};

// The ten octave bands from 31 Hz to 16 kHz of interleaved stereo frames (each band from
// centre / sqrt(2) to centre x sqrt(2)). Silent bands read -HUGE_VAL and correlation 1.
std::vector<OctaveBand> octaveBands(const float* interleaved, size_t frames, double sampleRate);

// The least-squares slope of the band levels over the bands with centres from `lowHz` to
// `highHz`, in dB per octave (negative: the level falls towards the top).
double spectralSlope(const std::vector<OctaveBand>& bands, double lowHz, double highHz);

// The power of interleaved stereo frames between `lowHz` and `highHz` relative to their whole
// power, in dB, from the same Welch-averaged spectrum (a mix's "air": 8 to 16 kHz). -HUGE_VAL
// for a silent band or silence.
double bandShareDb(const float* interleaved, size_t frames, double sampleRate, double lowHz,
                   double highHz);

// Stereo width: the power of the side signal (L - R) / 2 relative to the mid signal
// (L + R) / 2, in dB, unweighted: -HUGE_VAL for mono, 0 for unrelated sides, HUGE_VAL for
// sides in opposite phase.
double sideToMidDb(const float* interleaved, size_t frames);

}  // namespace vantorelle::test
