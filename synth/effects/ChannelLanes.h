#pragma once
// The channel strip from the input DC blocker to the post-distortion DC blocker, fused per frame
// and run for eight channels side by side: input DC blocker, peak compressor (linked or per
// side), bass shelf and post DC blocker, each stage one lane operation per channel side. The
// stages step through the units' own step functions (dcBlockStep, compressorlaw, biquadStep) in
// the strip's order, so every lane's bits are those of the stage-by-stage path
// (Channel::processGroupStages); the stages' recursions, which bound the one-channel loops,
// overlap across stages and channels.
//
// Channels whose strip needs more (RMS detection, a distortion mode, the modulated delay ahead
// of the distortion) take the stage-by-stage path. A stage that is off for a channel is computed
// on harmless settings (zero gains, zero states) and its result dropped by a per-lane select;
// its record is neither read for state nor written.
#include <cstdint>

#include "synth/effects/Compressor.h"
#include "synth/simd/Lanes.h"
#include "synth/units/BiquadStep.h"
#include "synth/units/CompressorLaw.h"
#include "synth/units/DcBlockerKernel.h"

namespace vantorelle {

// The strips' settings and states laid out lane by lane: lane 2k is channel k's left side,
// lane 2k + 1 its right side. Channel::processGroup fills it and stores the states back, both
// from the tables in Channel.cpp of where each unit's value sits.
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

// One lane set's running states, held in registers while the frames run.
template <class V>
struct StripSet {
    V inX1, inY1, postX1, postY1;  // the two DC blockers
    V gain, peak, previous;        // compressor: gain, peak hold, the one-frame look-ahead
    BiquadState<V> shelf;

    void load(const StripLanes& s, int set) {
        auto at = [set](const float* field) {
            return simd::loadInterleaved<V>(field + 2 * V::kPairs * set);
        };
        inX1 = at(s.inX1), inY1 = at(s.inY1), postX1 = at(s.postX1), postY1 = at(s.postY1);
        gain = at(s.gain), peak = at(s.peak), previous = at(s.oneFrame);
        shelf = {at(s.x1), at(s.x2), at(s.y1), at(s.y2)};
    }
    void store(StripLanes& s, int set) const {
        auto put = [set](const V& x, float* field) {
            simd::storeInterleaved(x, field + 2 * V::kPairs * set);
        };
        put(inX1, s.inX1), put(inY1, s.inY1), put(postX1, s.postX1), put(postY1, s.postY1);
        put(gain, s.gain), put(peak, s.peak), put(previous, s.oneFrame);
        put(shelf.x1, s.x1), put(shelf.x2, s.x2), put(shelf.y1, s.y1), put(shelf.y2, s.y2);
    }
};

// One frame of lane set u from the input DC blocker to the post DC blocker, with the steps of
// the one-channel units: dcBlockStep, the compressor law, biquadStep. The settings are read
// from s each frame (they would not all fit in registers beside the states).
template <class V, int kCompress, bool kShelf>
[[gnu::always_inline]] inline V stripFrame(const StripLanes& s, int u, V x, StripSet<V>& t,
                                           float* const* lineAt, V pole) {
    constexpr int kPairs = V::kPairs;
    auto at = [u](const float* field) { return simd::loadInterleaved<V>(field + 2 * kPairs * u); };
    const V d = simd::splat<V>(kDenormalOffset);
    const V dcIn = dcBlockStep(x, t.inX1, t.inY1, pole, d);
    t.inX1 = x;
    t.inY1 = dcIn;
    x = dcIn;
    if (kCompress && s.setCompresses[u]) {
        // Detection: linked from (L + R) * 0.5 in both lanes of a pair, else per side.
        const V m = select(at(s.linked), compressorlaw::linkedMagnitude(x), absolute(x));
        t.peak = compressorlaw::peakHold(m, t.peak);
        const V in = at(s.inputGain);
        const V level = t.peak * in;
        // The look-ahead line: read the delayed frame, then store this one.
        V delayed;
        if constexpr (kCompress == kLookaheadFrame) {
            delayed = t.previous;
            t.previous = x * in;
        } else {
            delayed = V::loadPairs(lineAt + u * kPairs, 0);
            (x * in).storePairs(lineAt + u * kPairs, 0);
        }
        const V o = delayed * at(s.outputGain);
        t.gain = compressorlaw::smoothGain(t.gain, level, at(s.ratio), at(s.attack), at(s.release));
        x = select(at(s.compOn), o * t.gain, x);
    }
    if (kShelf && s.setShelves[u]) {
        const BiquadLanes<V> c{at(s.b0), at(s.b1), at(s.b2), at(s.a1), at(s.a2)};
        x = select(at(s.shelfOn), biquadStep(x, c, t.shelf), x);
    }
    const V dcPost = dcBlockStep(x, t.postX1, t.postY1, pole, d);
    t.postX1 = x;
    t.postY1 = dcPost;
    return dcPost;
}

// The WebAssembly build unrolls the loops that load and store the sets' states: clang leaves
// them rolled there, and the states, indexed at run time, then stay in memory (the stack)
// through every frame; in registers the whole song renders about 0.7 % faster in V8. GCC's
// unrolled form measured slower natively (the states spill), so the native build keeps the
// loops.
#if VANTORELLE_WASM_LANES
#define VANTORELLE_UNROLL_STRIP_SETS _Pragma("GCC unroll 4")
#else
#define VANTORELLE_UNROLL_STRIP_SETS
#endif

template <class V, int kSets, int kCompress, bool kShelf>
inline void stripLanes(StripLanes& s, float* const* buffers, int frames, float pole) {
    constexpr int kPairs = V::kPairs;
    constexpr int kUsed = kSets * kPairs;
    static_assert(kUsed <= StripLanes::kChannels);
    const V r = V::set1(pole);
    StripSet<V> t[kSets];
    VANTORELLE_UNROLL_STRIP_SETS
    for (int u = 0; u < kSets; ++u) t[u].load(s, u);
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
            const V x = V::loadPairs(buffers + u * kPairs, i);
            stripFrame<V, kCompress, kShelf>(s, u, x, t[u], lineAt, r)
                .storePairs(buffers + u * kPairs, i);
        }
        if constexpr (kCompress == kLookaheadLine) {
            for (int k = 0; k < s.compressing; ++k) {
                position[k] = compressorlaw::nextLookahead(position[k], s.length[k]);
                lineAt[k] = s.line[k] + 2 * position[k];
            }
        }
    }
    VANTORELLE_UNROLL_STRIP_SETS
    for (int u = 0; u < kSets; ++u) t[u].store(s, u);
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
