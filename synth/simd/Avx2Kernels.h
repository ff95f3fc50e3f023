#pragma once
// Entry points into the AVX2 unit, and the lane width the CPU supports.
#include "synth/effects/DcBlocker.h"

namespace vantorelle {
struct Voice;
}

namespace vantorelle::simd {

// The widest lanes this CPU runs: 8 with AVX2, else 4 (SSE2, every x86-64 CPU).
int supportedLaneWidth();

// Eight channels' DC blockers (two sets of four pairs), in place. AVX2 only.
void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole);

// Voice filters and output stage (synth/voice/VoiceFilterLanes.h, Voice.cpp), eight voices per
// lane set. AVX2 only.
void renderFilterStagesAvx2(Voice* const* voices, int count, float* const* main, int n);
void renderOutputsAvx2(Voice* const* voices, int count, int n, float dcCoeff, float* const* main,
                       float* const* out);

}  // namespace vantorelle::simd
