#pragma once
#include <cstdint>

#include "synth/Exp2Memo.h"
#include "synth/ParamViews.h"
#include "synth/RateConstants.h"

namespace vantorelle {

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
