#pragma once
// Praat's formant tracker over a rendered phrase: the second formant and the intensity every
// 10 ms, for the tests that check that the speech voice's formants follow its words.
#include <string>
#include <vector>

namespace vantorelle::test {

struct FormantPoint {
    double time;  // s
    double f2;    // Hz, NaN where Praat finds no second formant
    double db;    // intensity, NaN where undefined
};

bool havePraat();

// Writes interleaved stereo floats as 16-bit PCM, normalised to 0.9 of full scale.
void writeStereoWav(const std::string& path, const std::vector<float>& stereo);

// Praat's track of the file; empty if Praat fails.
std::vector<FormantPoint> trackFormants(const std::string& wav);

// The loud points with a second formant: within `range` dB of the loudest point.
std::vector<FormantPoint> voicedPoints(const std::vector<FormantPoint>& points, double range);

}  // namespace vantorelle::test
