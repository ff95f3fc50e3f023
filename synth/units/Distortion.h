#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/ParamViews.h"
#include "synth/units/Filter.h"

namespace vantorelle {

// exact::atan of the last argument, as Exp2Memo keeps 2^x: the saturator's normalisation gets the
// same drive tick after tick. Compared by bit pattern; a zeroed memo holds nothing.
struct AtanMemo {
    uint32_t bits;
    float value;
    uint32_t valid;

    float operator()(float x);
};

// Multi-purpose insert: arctangent saturator, hard clipper, bit crusher, sample-rate reducer and
// the seven filter types of Filter. Serves the voice (mono) and the channel strip (stereo).
struct Distortion {
    enum Mode : int32_t {
        kOff = 0,
        kSaturate = 1,
        kClip = 2,
        kCrush = 3,
        kReduce = 4,
        kFirstFilter = 5,  // 5 .. 11 select filter modes 1 .. 7
        kLastFilter = 11,  // 12 .. 15 are undefined and pass the signal unchanged
    };

    int32_t mode;            // 0 .. 15 after masking
    float drive;             // input gain, 0.25 .. about 61
    float outGain;           // saturator and clipper output gain
    float bias;              // offset added after the input gain
    float crushScale;        // input scale to the 16-bit quantiser
    int32_t crushStep;       // quantisation step in 16-bit units, 1 .. 32769
    int32_t crushMask;       // XOR mask on the 16-bit value
    uint32_t holdPhase;      // reducer phase, 2^32 per refresh
    uint32_t holdIncrement;  // its advance per sample
    float heldLeft;          // held sample (mono, or left)
    float heldRight;         // held right sample
    Filter filterA;          // mono signal or left side
    Filter filterB;          // right side
    Exp2Memo driveCurve;     // the last set-up's 2^x of the drive and the reducer rate
    Exp2Memo rateCurve;
    AtanMemo driveAtan;  // the saturator's arctangent of the drive

    // Every field: mode 0 (off), settings zero, filters initialised, then reset.
    void init();
    // The running state: reducer phase and held samples, the filters' states; settings stay.
    void reset();
    // Once per control tick.
    void setup(DistortionParams p, const RateConstants& rates);
    void render(const float* in, float* out, int count);         // mono
    void renderStereo(const float* in, float* out, int frames);  // interleaved stereo
};

}  // namespace vantorelle
