#pragma once
// The DC blocker's recursion written once over a lane type (synth/simd/Lanes.h): kUnroll lane
// sets of V::kPairs channels each, in place on their interleaved buffers. Every lane does the
// arithmetic of the one-channel loop, so the bits are the same at any width; several channels'
// recursions then share the one dependency chain that bounds a single blocker (about 15 cycles
// per frame).
#include "synth/core/Numerics.h"
#include "synth/simd/Lanes.h"
#include "synth/units/DcBlocker.h"

namespace vantorelle {

// The one-pole blocker's sum y = R * y1 - x1 + x, and its flush: adding and removing 2^-18
// flushes magnitudes below about 2^-42 to zero, so the decaying output never reaches the
// denormal range (and rounds other values below 2^-18 to its grid; from there up it leaves
// them as they are).
template <class V>
[[gnu::always_inline]] inline V dcBlockSum(V x, V lastIn, V lastOut, V pole) {
    return (pole * lastOut - lastIn) + x;
}
template <class V>
[[gnu::always_inline]] inline V dcFlush(V y, V offset) {
    return (y + offset) - offset;
}

// One step of the blocker over any lane type (float included); every copy of the recursion
// (channel strips, master, voices) runs this one.
template <class V>
[[gnu::always_inline]] inline V dcBlockStep(V x, V lastIn, V lastOut, V pole, V offset) {
    return dcFlush(dcBlockSum(x, lastIn, lastOut, pole), offset);
}

template <class V, int kUnroll>
inline void dcBlockChannels(DcBlocker* const* blockers, float* const* buffers, int frames,
                            float pole) {
    constexpr int kPairs = V::kPairs;
    const V r = V::set1(pole);
    const V d = V::set1(kDenormalOffset);
    V x1[kUnroll], y1[kUnroll];
    for (int u = 0; u < kUnroll; ++u) {
        x1[u] = simd::loadFields<V>(blockers + u * kPairs, &DcBlocker::lastInLeft,
                                    &DcBlocker::lastInRight);
        y1[u] = simd::loadFields<V>(blockers + u * kPairs, &DcBlocker::lastOutLeft,
                                    &DcBlocker::lastOutRight);
    }
    for (int i = 0; i < frames; ++i) {
        for (int u = 0; u < kUnroll; ++u) {
            const V x = V::loadPairs(buffers + u * kPairs, i);
            const V y = dcBlockStep(x, x1[u], y1[u], r, d);
            y.storePairs(buffers + u * kPairs, i);
            x1[u] = x;
            y1[u] = y;
        }
    }
    for (int u = 0; u < kUnroll; ++u) {
        simd::storeFields(x1[u], blockers + u * kPairs, kPairs, &DcBlocker::lastInLeft,
                          &DcBlocker::lastInRight);
        simd::storeFields(y1[u], blockers + u * kPairs, kPairs, &DcBlocker::lastOutLeft,
                          &DcBlocker::lastOutRight);
    }
}

}  // namespace vantorelle
