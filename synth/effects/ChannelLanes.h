#pragma once
// The channel strip from the input DC blocker to the post-distortion DC blocker, fused per frame
// and run for eight channels side by side: input DC blocker, peak compressor (linked or per
// side), bass shelf and post DC blocker, each stage one lane operation per channel side. Every
// lane does the arithmetic of the one-channel stages in their order, so the bits are those of
// Channel::process; the stages' recursions, which bound the one-channel loops, overlap across
// stages and channels.
//
// Channels whose strip needs more (RMS detection, a distortion mode, the modulated delay ahead
// of the distortion) take the stage-by-stage path. A stage that is off for a channel is computed
// on harmless settings (zero gains, zero states) and its result dropped by a per-lane select;
// its record is neither read for state nor written.
#include <cstdint>

#include "synth/effects/Compressor.h"
#include "synth/units/DcBlockerKernel.h"
#include "synth/simd/Lanes.h"

namespace vantorelle {

// The strips' settings and states laid out lane by lane: lane 2k is channel k's left side,
// lane 2k + 1 its right side. Channel::processGroup fills it and stores the states back.
struct StripLanes {
    static constexpr int kChannels = 8;
    static constexpr int kLanes = 2 * kChannels;

    alignas(32) float inX1[kLanes];  // input DC blocker: previous input and output
    alignas(32) float inY1[kLanes];
    alignas(32) float postX1[kLanes];  // post-distortion DC blocker
    alignas(32) float postY1[kLanes];
    // Compressor (peak detection); all zero with unit gains where it is off.
    alignas(32) float compOn[kLanes];  // all bits set where the channel compresses
    alignas(32) float linked[kLanes];  // all bits set where both sides share one level
    alignas(32) float inputGain[kLanes];
    alignas(32) float outputGain[kLanes];
    alignas(32) float ratio[kLanes];
    alignas(32) float attack[kLanes];
    alignas(32) float release[kLanes];
    alignas(32) float gain[kLanes];
    alignas(32) float peak[kLanes];  // linked: both lanes hold the one peak
    // Bass shelf; all zero where it is off.
    alignas(32) float shelfOn[kLanes];
    alignas(32) float b0[kLanes];
    alignas(32) float b1[kLanes];
    alignas(32) float b2[kLanes];
    alignas(32) float a1[kLanes];
    alignas(32) float a2[kLanes];
    alignas(32) float x1[kLanes];
    alignas(32) float x2[kLanes];
    alignas(32) float y1[kLanes];
    alignas(32) float y2[kLanes];
    // Look-ahead lines: each channel's line, the frame it reads and writes next, and its length.
    float* line[kChannels];
    int32_t position[kChannels];
    int32_t length[kChannels];
    // Where an unused channel's look-ahead points.
    float spareLine[kLanes];
    // The channels that compress come first, those that shelve next: per lane set whether any
    // of its channels compresses or shelves, so the sets without skip the stage.
    int compressing;  // channels 0 .. compressing - 1 compress
    // Where every compressing channel's look-ahead is one frame (length 0, position 0), the
    // line's one frame per lane: the frame a pass reads first, and the one it leaves.
    alignas(32) float oneFrame[kLanes];
    bool setCompresses[kChannels];
    bool setShelves[kChannels];
};

// The first kSets * V::kPairs channels of s (at most StripLanes::kChannels) in kSets lane sets,
// each in place on its interleaved buffer; kShelf leaves out the shelf where no channel runs
// it, and kCompress the compressor: 0 none compresses, kLookaheadLine the look-ahead lines,
// kLookaheadFrame the one frame of s.oneFrame (every look-ahead one frame long, at position 0).
inline constexpr int kLookaheadLine = 1;
inline constexpr int kLookaheadFrame = 2;

template <class V, int kSets, int kCompress, bool kShelf>
inline void stripLanes(StripLanes& s, float* const* buffers, int frames, float pole) {
    constexpr int kPairs = V::kPairs;
    constexpr int kUsed = kSets * kPairs;
    static_assert(kUsed <= StripLanes::kChannels);
    auto at = [](const float* field, int set) {
        return simd::loadInterleaved<V>(field + 2 * kPairs * set);
    };
    const V r = V::set1(pole);
    const V d = V::set1(kDenormalOffset);
    const V one = V::set1(1.0f);
    const V half = V::set1(0.5f);
    const V decay = V::set1(kPeakDecay);
    V inX1[kSets], inY1[kSets], postX1[kSets], postY1[kSets];
    V gain[kSets], peak[kSets], previous[kSets];
    V x1[kSets], x2[kSets], y1[kSets], y2[kSets];
    for (int u = 0; u < kSets; ++u) {
        inX1[u] = at(s.inX1, u);
        inY1[u] = at(s.inY1, u);
        postX1[u] = at(s.postX1, u);
        postY1[u] = at(s.postY1, u);
        gain[u] = at(s.gain, u);
        peak[u] = at(s.peak, u);
        previous[u] = at(s.oneFrame, u);
        x1[u] = at(s.x1, u);
        x2[u] = at(s.x2, u);
        y1[u] = at(s.y1, u);
        y2[u] = at(s.y2, u);
    }
    int32_t position[kUsed];
    float* lineAt[kUsed];
    for (int k = 0; k < kUsed; ++k) {
        position[k] = s.position[k];
        lineAt[k] = s.line[k] + 2 * position[k];
    }
    for (int i = 0; i < frames; ++i) {
        // Unrolled, so that every set's states stay in registers.
#pragma GCC unroll 4
        for (int u = 0; u < kSets; ++u) {
            V x = V::loadPairs(buffers + u * kPairs, i);
            const V dcIn = dcBlockStep(x, inX1[u], inY1[u], r, d);
            inX1[u] = x;
            inY1[u] = dcIn;
            x = dcIn;
            if (kCompress && s.setCompresses[u]) {
                // Detection: linked from (L + R) * 0.5 in both lanes of a pair, else per side.
                const V m =
                    select(at(s.linked, u), absolute((x + swapPairs(x)) * half), absolute(x));
                const V h = peak[u] * decay + d;
                peak[u] = greaterOr(m, h);
                const V in = at(s.inputGain, u);
                const V level = peak[u] * in;
                // The look-ahead line: read the delayed frame, then store this one.
                V delayed;
                if constexpr (kCompress == kLookaheadFrame) {
                    delayed = previous[u];
                    previous[u] = x * in;
                } else {
                    delayed = V::loadPairs(lineAt + u * kPairs, 0);
                    (x * in).storePairs(lineAt + u * kPairs, 0);
                }
                const V o = delayed * at(s.outputGain, u);
                const V target =
                    select(one > level, one, one / (one + (level - one) * at(s.ratio, u)));
                const V g = gain[u];
                gain[u] = g + (target - g) * select(g > target, at(s.attack, u), at(s.release, u));
                x = select(at(s.compOn, u), o * gain[u], x);
            }
            if (kShelf && s.setShelves[u]) {
                const V xs = x + d;
                const V ys = at(s.b0, u) * xs + at(s.b1, u) * x1[u] + at(s.b2, u) * x2[u] -
                             at(s.a1, u) * y1[u] - at(s.a2, u) * y2[u];
                x2[u] = x1[u];
                x1[u] = xs;
                y2[u] = y1[u];
                y1[u] = ys;
                x = select(at(s.shelfOn, u), ys, x);
            }
            const V dcPost = dcBlockStep(x, postX1[u], postY1[u], r, d);
            postX1[u] = x;
            postY1[u] = dcPost;
            dcPost.storePairs(buffers + u * kPairs, i);
        }
        if constexpr (kCompress == kLookaheadLine) {
            for (int k = 0; k < s.compressing; ++k) {
                int32_t p = position[k] + 1;
                if (p > s.length[k]) p = 0;
                position[k] = p;
                lineAt[k] = s.line[k] + 2 * p;
            }
        }
    }
    for (int u = 0; u < kSets; ++u) {
        auto put = [u](const V& x, float* field) {
            simd::storeInterleaved(x, field + 2 * kPairs * u);
        };
        put(inX1[u], s.inX1);
        put(inY1[u], s.inY1);
        put(postX1[u], s.postX1);
        put(postY1[u], s.postY1);
        put(gain[u], s.gain);
        put(peak[u], s.peak);
        put(previous[u], s.oneFrame);
        put(x1[u], s.x1);
        put(x2[u], s.x2);
        put(y1[u], s.y1);
        put(y2[u], s.y2);
    }
    for (int k = 0; k < kUsed; ++k) s.position[k] = position[k];
}

// stripLanes with a chunk's stage choices made at run time: compress 0, kLookaheadLine or
// kLookaheadFrame, shelf whether any channel shelves.
template <class V, int kSets>
inline void stripLanesFor(StripLanes& s, float* const* buffers, int frames, float pole,
                          int compress, bool shelf) {
    if (compress == kLookaheadFrame) {
        if (shelf) return stripLanes<V, kSets, kLookaheadFrame, true>(s, buffers, frames, pole);
        return stripLanes<V, kSets, kLookaheadFrame, false>(s, buffers, frames, pole);
    }
    if (compress == kLookaheadLine) {
        if (shelf) return stripLanes<V, kSets, kLookaheadLine, true>(s, buffers, frames, pole);
        return stripLanes<V, kSets, kLookaheadLine, false>(s, buffers, frames, pole);
    }
    if (shelf) return stripLanes<V, kSets, 0, true>(s, buffers, frames, pole);
    return stripLanes<V, kSets, 0, false>(s, buffers, frames, pole);
}

}  // namespace vantorelle
