#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/ParamViews.h"
#include "synth/core/RateConstants.h"

namespace vantorelle {

// Multi-mode filter: bypass, the five outputs of a two-pole state-variable filter and the
// low-pass and complementary high-pass of a four-pole ladder with a cubic soft clip. Both kinds
// run twice per sample on the held input (2x oversampling).
struct Filter {
    // Render selects the kind by the low 3 bits.
    enum Mode : int32_t {
        kBypass = 0,
        kLowPass = 1,
        kBandPass = 2,
        kHighPass = 3,
        kNotch = 4,
        kPeak = 5,
        kLadderLowPass = 6,
        kLadderHighPass = 7,
    };

    int32_t mode;
    float freq;            // state-variable frequency coefficient, 1/1024 .. 1 at 44100 Hz
    float damp;            // state-variable damping, 1 - resonance/128 (0 = undamped)
    float ladderK;         // ladder state coefficient, 1 - 2 * ladderP
    float ladderP;         // ladder input coefficient
    float ladderFeedback;  // ladder resonance feedback, 0 .. about 6
    float lowState;
    float bandState;
    float stage0;  // ladder: previous raw input
    float stage1;  // ladder: the four stage outputs
    float stage2;
    float stage3;
    float stage4;
    int32_t stride;        // 1 for mono buffers, 2 for one side of interleaved stereo
    Exp2Memo cutoffCurve;  // 2^(10 (cutoff/128 - 1)) of the last set-up

    // Every field: mode 0 (bypass), coefficients zero, then reset.
    void init();
    // Clears the states and sets stride 1; mode and coefficients keep their values.
    void reset();
    // Once per control tick. Writes only the chosen kind's coefficients.
    void setup(FilterParams p, const RateConstants& rates);
    // count samples from in to out (may be the same buffer), both stepped by stride.
    void render(const float* in, float* out, int count);

    // The same results as first.render(in, out) then second.render(out, out), in one loop so
    // the two filters' dependency chains overlap (about half the time of two calls when both
    // are ladders). Both filters step the buffers by first's stride.
    static void renderSeries(Filter& first, Filter& second, const float* in, float* out, int count);
    // The same results as second.render(in, outSecond) then first.render(in, outFirst), in one
    // loop; outFirst may be the input buffer, outSecond must be a different buffer.
    static void renderParallel(Filter& first, Filter& second, const float* in, float* outFirst,
                               float* outSecond, int count);
    // The same results as left.render(in, out) and right.render(in + 1, out + 1) with stride 2
    // over an interleaved buffer of frames frames, in one loop; leaves the strides as they are.
    static void renderStereo(Filter& left, Filter& right, const float* in, float* out, int frames);
};

}  // namespace vantorelle
