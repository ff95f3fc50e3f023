/*
 * Copies the input to the output unchanged: count values for mono, two per frame for interleaved
 * stereo.
 */
#include "synth/voice/Distortion.h"

namespace vantorelle {

void Distortion::init() {}
void Distortion::setup(const float*) {}
void Distortion::render(const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = in[i];
}
void Distortion::renderStereo(const float* in, float* out, int frames) {
    for (int i = 0; i < 2 * frames; ++i) out[i] = in[i];
}

}  // namespace vantorelle
