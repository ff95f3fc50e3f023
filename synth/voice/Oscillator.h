#pragma once
#include <cstdint>

#include "synth/core/Exp2Memo.h"
#include "synth/core/ParamViews.h"
#include "synth/core/RateConstants.h"

namespace vantorelle {

// How a mode's sample y meets the buffer.
enum class OscillatorCombine : int32_t { kAdd, kMultiply, kReplace };

// One block's settings of a phase mode (1 morph, 2 pulse, 3 sine, 5 phase modulation),
// computed once per block by the one-sample code and shared by every width.
struct OscillatorBlock {
    int32_t mode;
    OscillatorCombine combine;
    uint32_t increment;
    uint32_t width;    // mode 1: a corner below 2^-23 of a cycle already taken as 0
    float g;           // level
    float f;           // increment as a 23-bit fraction; 0 below 512
    float invF;        // 1 / f, or 0 where f is 0
    int32_t averaged;  // f > 0: the edges are averaged (0 or 1)
    float w;           // width as a 23-bit fraction
    float a;           // mode 1: slope factors of the falling and the rising segment, and those
    float b;           //   times (1 - f)
    float aSpan;
    float bSpan;
    float wholeLow;   // mode 2: the intervals that pass 0 and the whole low segment (case 2),
    float wholeHigh;  //   and that cross W and pass 0 (case 7)
};

// One of a voice's three tone generators. It combines one block into the voice's mono buffer:
// adding, multiplying (ring) or, in the phase-modulation and bus-input modes, replacing.
//   mode 0 silent, 1 band-limited triangle/saw morph, 2 band-limited pulse, 3 sine,
//   4 filtered noise, 5 sine phase-modulated by the buffer, 6/7 input from auxBus1/auxBus2.
struct Oscillator {
    int32_t mode;        // waveform, low 3 bits
    int32_t ring;        // bit 0: multiply into the buffer
    uint32_t phase;      // 2^32 per cycle
    uint32_t increment;  // phase advance per sample
    uint32_t width;      // corner (mode 1) or pulse width (mode 2), 2^32 = whole cycle
    float noiseFreq;     // noise filter frequency coefficient
    float noiseDamp;     // noise filter damping, 1 = white, towards 0 = resonant
    uint32_t seed;       // noise generator state
    float level;         // output level g, 0..1
    float noiseLow;      // noise filter states
    float noiseBand;
    float note;           // note number with the voice's transposition
    float detune;         // coarse + fine tuning, semitones
    Exp2Memo noiseCurve;  // the last set-ups' 2^x of the noise frequency and the pitch
    Exp2Memo pitchCurve;
    // The last phase-mode block's settings and the width they were formed from: a block of the
    // same mode, combination, increment, width and level reuses them (most blocks do).
    OscillatorBlock lastBlock;
    uint32_t lastBlockWidth;

    // Every field: settings zero (silent), then reset. index 0, 1, 2: oscillator 1, 2, 3.
    void init(int index);
    // The running state: phase 0, noise filter cleared, the noise from oscillator index's own
    // seed; the settings stay.
    void reset(int index);
    // Once per control tick; note must be set first (the pitch follows it).
    void setup(OscillatorParams p, const RateConstants& rates);
    // increment and noiseFreq from note and detune
    void updatePitch(const RateConstants& rates);
    // Combines count (<= 280) samples into buffer; aux1/aux2 are the interleaved stereo
    // auxiliary buses, read by modes 6 and 7. laneWidth: how many samples side by side (8,
    // only where simd::supportedLaneWidth() is 8; 4; below 4 one at a time); every width gives
    // the same bits. Without it, the widest the CPU has.
    void render(float* buffer, int count, const float* aux1, const float* aux2, int laneWidth);
    void render(float* buffer, int count, const float* aux1, const float* aux2);
    // Several buffers, each with its own perBuffer oscillators (oscillators[j * perBuffer ...]
    // for buffers[j]) rendered into it in order, as render would one after the other. The
    // noise generators of all of them run side by side in lanes.
    static void renderGroup(Oscillator* const* oscillators, int perBuffer, float* const* buffers,
                            int count, int n, const float* aux1, const float* aux2, int laneWidth);
};

}  // namespace vantorelle
