#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/ParamViews.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/MasterCut.h"
#include "synth/units/CompressorLaw.h"
#include "synth/units/DcBlocker.h"

namespace vantorelle {

inline constexpr int kLookaheadFrames = 5700;  // holds the largest look-ahead, 5645 frames
inline constexpr int kRmsWindow = 8192;        // frames

// The bits of the mode value (Compressor::setup): bit 2 switches the compressor off; below it,
// bit 1 gives each side its own level (else both sides share one) and bit 0 detects RMS (else
// peaks).
inline constexpr int32_t kCompressorOff = 4;
inline constexpr int32_t kCompressorPerSide = 2;
inline constexpr int32_t kCompressorRms = 1;

// Feed-forward compressor/limiter on an interleaved stereo block: peak or RMS detection, linked
// or per side, a look-ahead line, a soft ratio law, attack/release smoothing of the gain and an
// output gain that optionally leaves the signal normalised to the threshold.
//
// Parameters (0..128): mode, stereo, auto gain, look-ahead (ms at 44100 Hz), threshold, ratio,
// attack, release, output gain.
struct Compressor {
    int32_t modeValue;     // kCompressorOff, kCompressorPerSide, kCompressorRms
    int32_t previousMode;  // a change resets the detectors
    float inputGain;       // 1 / threshold
    float ratio;           // 0 no compression .. 1 limiting
    float outputGain;
    float attack;       // smoothing coefficient per frame when the gain falls
    float release;      // when it rises (or holds)
    int32_t lookahead;  // frames; the line delays by lookahead + 1
    int32_t lookaheadPos;
    float gainLeft;
    float gainRight;
    float peakLeft;  // also the linked peak
    float peakRight;
    int32_t rmsPos;  // 0..kRmsWindow - 1
    float sumLeft;   // also the linked sum
    float sumRight;
    // The last set-up's 2^x of threshold, output gain, attack and release.
    Exp2Memo thresholdCurve, outputCurve, attackCurve, releaseCurve;
    float lookaheadLine[2 * kLookaheadFrames];  // (left, right) pairs
    // Linked RMS uses the first kRmsWindow floats as a mono ring; stereo RMS uses (left, right)
    // pairs.
    float rmsRing[2 * kRmsWindow];

    bool off() const { return (modeValue & kCompressorOff) != 0; }
    bool perSide() const { return (modeValue & kCompressorPerSide) != 0; }
    bool detectsRms() const { return (modeValue & kCompressorRms) != 0; }

    // Every field: settings, detectors, gains and lines zero, detection mode "off".
    void init();
    // Once per control tick (channel) or per song (master); a change of detection mode
    // clears the detector state.
    void setup(CompressorParams p);
    // Processes frames of the interleaved block in place; scratch holds 2 * frames floats.
    void render(float* block, int frames, float* scratch);
    // dc.process(block, block, frames, rates), then render(block, frames, scratch), in one pass
    // over the block where the detector reads each frame as the blocker leaves it.
    void renderAfter(DcBlocker& dc, const RateConstants& rates, float* block, int frames,
                     float* scratch);
    // The master section's tail in one pass: dc.process(block, block, frames, rates), then
    // cut.process(block, frames), then render(block, frames, scratch), then the master meter
    // (meterMode 0: peak, 1: mean square; meter: its left and right values) as
    // SynthEngine::meterBlock takes it from the block; the recursions overlap, each frame goes
    // through the same steps.
    void renderAfter(DcBlocker& dc, MasterCut& cut, const RateConstants& rates, float* block,
                     int frames, float* scratch, int32_t meterMode, float* meter);
};

}  // namespace vantorelle
