#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/ParamViews.h"
#include "synth/core/RateConstants.h"

namespace vantorelle {

// Stereo delay with a triangle LFO on both read positions, linearly interpolated taps,
// feedback and a signed wet/dry mix. Used as each channel's chorus/flanger (2048-sample lines,
// in place on the channel buffer) and as the master stereo delay (32768-sample lines, fed from
// the mono delay bus, no dry path).
//
// Parameters (0..128): mix, feedback, left delay, right delay, LFO rate, depth, right-tap phase.
struct ModulatedDelay {
    float* lineLeft;  // owned by the engine record
    float* lineRight;
    uint32_t mask;         // line length - 1 (2047 for channels, 32767 for the stereo delay)
    uint32_t writePos;     // 0..mask
    uint32_t baseLeft;     // samples
    uint32_t baseRight;    // samples
    uint32_t phase;        // LFO phase, 2^32 per cycle
    uint32_t phaseStep;    // per frame
    uint32_t phaseOffset;  // right tap against the left
    uint32_t depth;        // 0..1023 samples at the triangle's peak
    float feedback;        // -1..1 (63/64 at byte 127)
    float dry;             // 1 - |wet|
    float wet;             // -1..1 (63/64 at byte 127); exactly 0 switches the unit off
    Exp2Memo rateCurve;    // the last set-up's 2^x of the LFO rate

    void attach(float* left, float* right, uint32_t lineMask) {
        lineLeft = left;
        lineRight = right;
        mask = lineMask;
    }
    // Every field: the lines (mask + 1 floats each, owned by the engine record) attached,
    // settings zero, then reset.
    void init(float* left, float* right, uint32_t lineMask);
    // The running state: clears the lines, write position and phase; settings stay.
    void reset();
    // Never touches lines, position or phase.
    void setup(ModDelayParams p, const RateConstants& rates);
    void renderChannel(float* buffer, int frames);             // in place, interleaved
    void renderSend(int frames, const float* in, float* out);  // mono in, adds stereo out
};

}  // namespace vantorelle
