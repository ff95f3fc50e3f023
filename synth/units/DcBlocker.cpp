#include "synth/units/DcBlocker.h"

#include <algorithm>

#include "synth/core/BitCast.h"
#include "synth/core/Block.h"
#include "synth/core/Numerics.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/LaneWidth.h"
#include "synth/units/Avx2Units.h"
#include "synth/units/DcBlockerKernel.h"

namespace vantorelle {

void DcBlocker::reset() {
    lastInLeft = lastOutLeft = lastInRight = lastOutRight = 0.0f;
}

void DcBlocker::process(const float* in, float* out, int frames, const RateConstants& rates) {
    const float r = rates.dcCoeff;
    float x1l = lastInLeft, y1l = lastOutLeft, x1r = lastInRight, y1r = lastOutRight;
    const float d = kDenormalOffset;
    // The flush leaves audio as it is: as long as it gives back the sum's bits, the next frame
    // can start from the sum, and the recursion's chain is three operations instead of five
    // (the flush is checked beside it). From the first frame where it would change a value
    // (a quiet signal), the frames go through the full step. Either way every output is the
    // full step's.
    int i = 0;
    for (; i < frames; ++i) {
        const float xl = in[2 * i];
        const float xr = in[2 * i + 1];
        const float yl = dcBlockSum(xl, x1l, y1l, r);
        const float yr = dcBlockSum(xr, x1r, y1r, r);
        const uint32_t moved = (bitCast<uint32_t>(dcFlush(yl, d)) ^ bitCast<uint32_t>(yl)) |
                               (bitCast<uint32_t>(dcFlush(yr, d)) ^ bitCast<uint32_t>(yr));
        if (moved != 0) break;
        out[2 * i] = yl;
        out[2 * i + 1] = yr;
        x1l = xl;
        y1l = yl;
        x1r = xr;
        y1r = yr;
    }
    for (; i < frames; ++i) {
        const float xl = in[2 * i];
        const float xr = in[2 * i + 1];
        const float yl = dcBlockStep(xl, x1l, y1l, r, d);
        const float yr = dcBlockStep(xr, x1r, y1r, r, d);
        out[2 * i] = yl;
        out[2 * i + 1] = yr;
        x1l = xl;
        y1l = yl;
        x1r = xr;
        y1r = yr;
    }
    lastInLeft = x1l;
    lastOutLeft = y1l;
    lastInRight = x1r;
    lastOutRight = y1r;
}

void DcBlocker::processGroup(DcBlocker* const* blockers, float* const* buffers, int count,
                             int frames, const RateConstants& rates, int laneWidth) {
    // Eight channels per loop at every width (eight scalar pairs, two SSE or two AVX register
    // sets): enough independent chains to hide the recursion's latency.
    constexpr int kChunk = 8;
    static_assert(kChunk == simd::F32x4::kPairs * 4);
    // A short chunk is padded with spare blockers on a spare buffer, whose results are dropped.
    DcBlocker spare[kChunk] = {};
    alignas(16) float spareBuffer[2 * kMaxBlockFrames];
    DcBlocker* b[kChunk];
    float* buf[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int m = std::min(kChunk, count - start);
        for (int k = 0; k < kChunk; ++k) {
            b[k] = k < m ? blockers[start + k] : &spare[k];
            buf[k] = k < m ? buffers[start + k] : spareBuffer;
        }
        if (laneWidth >= 8)
            simd::dcBlockEightAvx2(b, buf, frames, rates.dcCoeff);
        else if (laneWidth >= 4)
            dcBlockChannels<simd::F32x4, 4>(b, buf, frames, rates.dcCoeff);
        else
            dcBlockChannels<simd::F32x2, 8>(b, buf, frames, rates.dcCoeff);
    }
}

}  // namespace vantorelle
