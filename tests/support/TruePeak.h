#pragma once
// True peak after ITU-R BS.1770 (annex 2): the largest magnitude of the signal oversampled four
// times, which catches the peaks that fall between samples and that a converter or a lossy
// encoder will reproduce.
#include <cstddef>

namespace vantorelle::test {

// Largest absolute value of either channel of interleaved stereo frames after four-times
// oversampling through a windowed-sinc interpolator (linear scale, 1 = full scale).
double truePeak(const float* interleaved, size_t frames);

// The same in dB relative to full scale (dBTP); -HUGE_VAL for silence.
double truePeakDb(const float* interleaved, size_t frames);

}  // namespace vantorelle::test
