#pragma once
// The units' eight-lane entry points (Avx2Units.cpp, the one AVX2 unit of this layer). Called
// only where simd::supportedLaneWidth() is 8.

namespace vantorelle {
struct DcBlocker;
}

namespace vantorelle::simd {

// Eight channels' DC blockers (two sets of four pairs), in place.
void dcBlockEightAvx2(DcBlocker* const* blockers, float* const* buffers, int frames, float pole);

// Distortion's saturator, out[i] = gain * approxAtan(in[i] * drive + bias), over the whole
// eight-value sets at the start of count values; returns how many it did.
int saturateAvx2(const float* in, float* out, int count, float drive, float bias, float gain);

}  // namespace vantorelle::simd
