#include "synth/effects/Channel.h"

#include <cstring>

#include "synth/core/ClearRecord.h"
#include "synth/core/Numerics.h"
#include "synth/effects/Avx2Effects.h"
#include "synth/effects/ChannelLanes.h"
#include "synth/simd/LaneWidth.h"

namespace vantorelle {

namespace {

constexpr float kSendScale = 0.6f;  // headroom of the mix and of every send

// Whether the strip's stages from the input DC blocker to the post-distortion DC blocker can
// run fused in lanes: the compressor off or detecting peaks, the distortion passing the signal
// unchanged, and the modulated delay (if it runs) after the post DC blocker.
bool runsInLanes(const Channel& ch) {
    const bool compressorFits = ch.compressor.off() || !ch.compressor.detectsRms();
    const int32_t dist = ch.distortion.mode & 15;
    const bool distortionOff = dist == Distortion::kOff || dist > Distortion::kLastFilter;
    return compressorFits && distortionOff && (ch.stageOrder == 0 || ch.delay.wet == 0.0f);
}

bool compresses(const Channel& ch) {
    return !ch.compressor.off();
}

// Where the units' values sit in the lanes (lane 2k: channel k's left side, 2k + 1: its right
// side). stageLanes copies them in and storeLanes copies the running states back, both from
// these tables, so a unit's new state is one row here.
using LaneField = float (StripLanes::*)[StripLanes::kLanes];
template <class Unit>
struct SidePair {  // a (left, right) pair of fields
    LaneField lanes;
    float Unit::*left;
    float Unit::*right;
};
template <class Unit>
struct BothSides {  // one field for both sides
    LaneField lanes;
    float Unit::*value;
};
using ShelfPair = simd::F32x2 BiquadState<simd::F32x2>::*;

constexpr SidePair<DcBlocker> kInputDcState[] = {
    {&StripLanes::inX1, &DcBlocker::lastInLeft, &DcBlocker::lastInRight},
    {&StripLanes::inY1, &DcBlocker::lastOutLeft, &DcBlocker::lastOutRight}};
constexpr SidePair<DcBlocker> kPostDcState[] = {
    {&StripLanes::postX1, &DcBlocker::lastInLeft, &DcBlocker::lastInRight},
    {&StripLanes::postY1, &DcBlocker::lastOutLeft, &DcBlocker::lastOutRight}};
constexpr BothSides<Compressor> kCompressorSettings[] = {
    {&StripLanes::inputGain, &Compressor::inputGain},
    {&StripLanes::outputGain, &Compressor::outputGain},
    {&StripLanes::ratio, &Compressor::ratio},
    {&StripLanes::attack, &Compressor::attack},
    {&StripLanes::release, &Compressor::release}};
constexpr BothSides<BassShelf> kShelfSettings[] = {{&StripLanes::b0, &BassShelf::b0},
                                                   {&StripLanes::b1, &BassShelf::b1},
                                                   {&StripLanes::b2, &BassShelf::b2},
                                                   {&StripLanes::a1, &BassShelf::a1},
                                                   {&StripLanes::a2, &BassShelf::a2}};
constexpr struct {
    LaneField lanes;
    ShelfPair pair;
} kShelfState[] = {{&StripLanes::x1, &BiquadState<simd::F32x2>::x1},
                   {&StripLanes::x2, &BiquadState<simd::F32x2>::x2},
                   {&StripLanes::y1, &BiquadState<simd::F32x2>::y1},
                   {&StripLanes::y2, &BiquadState<simd::F32x2>::y2}};

void setPair(StripLanes& s, LaneField f, int k, float left, float right) {
    (s.*f)[2 * k] = left;
    (s.*f)[2 * k + 1] = right;
}
void setAllBits(StripLanes& s, LaneField f, int k) {
    std::memset(&(s.*f)[2 * k], 0xff, 2 * sizeof(float));
}

// The first count channels' settings and states into the lanes; the rest of the chunk's lanes
// get zero settings and states, unit gains and a spare look-ahead slot. Returns bit 0: some
// channel compresses, bit 1: some channel runs its shelf.
unsigned stageLanes(StripLanes& s, Channel* const* channels, int count) {
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    for (int k = 0; k < StripLanes::kChannels; ++k) {
        s.line[k] = s.spareLine + 2 * k;
        for (LaneField f : {&StripLanes::attack, &StripLanes::release, &StripLanes::gain})
            setPair(s, f, k, 1.0f, 1.0f);
    }
    unsigned stages = 0;
    for (int k = 0; k < count; ++k) {
        Channel& ch = *channels[k];
        for (const auto& p : kInputDcState)
            setPair(s, p.lanes, k, ch.inputDc.*p.left, ch.inputDc.*p.right);
        for (const auto& p : kPostDcState)
            setPair(s, p.lanes, k, ch.postDistortionDc.*p.left, ch.postDistortionDc.*p.right);
        const Compressor& c = ch.compressor;
        if (compresses(ch)) {
            stages |= 1u;
            setAllBits(s, &StripLanes::compOn, k);
            if (!c.perSide()) setAllBits(s, &StripLanes::linked, k);
            for (const auto& f : kCompressorSettings)
                setPair(s, f.lanes, k, c.*f.value, c.*f.value);
            setPair(s, &StripLanes::gain, k, c.gainLeft, c.gainRight);
            // Linked, both lanes hold the one peak.
            setPair(s, &StripLanes::peak, k, c.peakLeft, c.perSide() ? c.peakRight : c.peakLeft);
            s.line[k] = ch.compressor.lookaheadLine;
            s.length[k] = c.lookahead;
            s.position[k] = c.lookaheadPos;
        }
        const BassShelf& b = ch.bassShelf;
        if (b.enable != 0) {
            stages |= 2u;
            setAllBits(s, &StripLanes::shelfOn, k);
            for (const auto& f : kShelfSettings) setPair(s, f.lanes, k, b.*f.value, b.*f.value);
            for (const auto& f : kShelfState)
                setPair(s, f.lanes, k, (b.state.*f.pair).l, (b.state.*f.pair).r);
        }
    }
    return stages;
}

// The running states back into the first count channels, for the stages they ran.
void storeLanes(const StripLanes& s, Channel* const* channels, int count) {
    for (int k = 0; k < count; ++k) {
        Channel& ch = *channels[k];
        const int l = 2 * k, r = 2 * k + 1;
        for (const auto& p : kInputDcState)
            ch.inputDc.*p.left = (s.*p.lanes)[l], ch.inputDc.*p.right = (s.*p.lanes)[r];
        for (const auto& p : kPostDcState)
            ch.postDistortionDc.*p.left = (s.*p.lanes)[l],
            ch.postDistortionDc.*p.right = (s.*p.lanes)[r];
        if (compresses(ch)) {
            Compressor& c = ch.compressor;
            c.gainLeft = s.gain[l];
            c.gainRight = s.gain[r];
            c.peakLeft = s.peak[l];
            if (c.perSide()) c.peakRight = s.peak[r];
            c.lookaheadPos = s.position[k];
        }
        if (ch.bassShelf.enable != 0)
            for (const auto& f : kShelfState)
                ch.bassShelf.state.*f.pair = {(s.*f.lanes)[l], (s.*f.lanes)[r]};
    }
}

// Channels that run in lanes (at most StripLanes::kChannels, those that compress first), each
// on its own buffer, in lanes of laneWidth floats (4 or 8): from the input DC blocker to the
// post DC blocker.
void runLaneSets(Channel* const* channels, float* const* buffers, int count, int compressing,
                 int frames, const RateConstants& rates, int laneWidth) {
    StripLanes s;
    const unsigned stages = stageLanes(s, channels, count);
    s.compressing = compressing;
    const int pairs = laneWidth >= 8 ? simd::kPairsAvx2 : simd::F32x4::kPairs;
    for (int u = 0; u * pairs < StripLanes::kChannels; ++u) {
        s.setCompresses[u] = s.setShelves[u] = false;
        for (int k = u * pairs; k < (u + 1) * pairs && k < count; ++k) {
            s.setCompresses[u] |= compresses(*channels[k]);
            s.setShelves[u] |= channels[k]->bassShelf.enable != 0;
        }
    }
    // The buffers of the unused lanes of the last set (if it has any): zeros in, whatever
    // comes out is dropped.
    alignas(16) float spare[2 * kMaxBlockFrames];
    if (count % pairs != 0)
        std::memset(spare, 0,
                    sizeof(float) * 2 * (frames < kMaxBlockFrames ? frames : kMaxBlockFrames));
    float* lanes[StripLanes::kChannels];
    for (int k = 0; k < StripLanes::kChannels; ++k) lanes[k] = k < count ? buffers[k] : spare;
    // Look-aheads of one frame (the usual setting) keep that frame in a register.
    bool oneFrame = true;
    for (int k = 0; k < compressing; ++k) oneFrame &= s.length[k] == 0 && s.position[k] == 0;
    const int compress = compressing == 0 ? 0 : oneFrame ? kLookaheadFrame : kLookaheadLine;
    if (compress == kLookaheadFrame) {
        for (int k = 0; k < compressing; ++k) {
            s.oneFrame[2 * k] = s.line[k][0];
            s.oneFrame[2 * k + 1] = s.line[k][1];
        }
    }
    const float pole = rates.dcCoeff;
    const bool shelf = (stages & 2u) != 0;
    // Pieces of at most one engine block (the spare buffer's length); the kernel carries every
    // state through s, so the pieces give the bits of one pass.
    for (int start = 0; start < frames; start += kMaxBlockFrames) {
        const int n = frames - start < kMaxBlockFrames ? frames - start : kMaxBlockFrames;
        float* at[StripLanes::kChannels];
        for (int k = 0; k < StripLanes::kChannels; ++k)
            at[k] = k < count ? lanes[k] + 2 * start : spare;
        if (laneWidth >= 8) {
            simd::stripLanesAvx2(s, at, n, pole, count > 4 ? 2 : 1, compress, shelf);
        } else {
            switch ((count + 1) / 2) {
                case 1:
                    stripLanesFor<simd::F32x4, 1>(s, at, n, pole, compress, shelf);
                    break;
                case 2:
                    stripLanesFor<simd::F32x4, 2>(s, at, n, pole, compress, shelf);
                    break;
                case 3:
                    stripLanesFor<simd::F32x4, 3>(s, at, n, pole, compress, shelf);
                    break;
                default:
                    stripLanesFor<simd::F32x4, 4>(s, at, n, pole, compress, shelf);
                    break;
            }
        }
    }
    if (compress == kLookaheadFrame) {
        for (int k = 0; k < compressing; ++k) {
            s.line[k][0] = s.oneFrame[2 * k];
            s.line[k][1] = s.oneFrame[2 * k + 1];
        }
    }
    storeLanes(s, channels, count);
}

// Up to StripLanes::kChannels channels that run in lanes, each on its own buffer, in lanes of
// laneWidth floats (4 or 8), then the modulated delays that follow the post DC blocker.
void runLanes(Channel* const* group, float* const* groupBuffers, int count, int frames,
              const RateConstants& rates, int laneWidth) {
    // The channels that compress first, then those that shelve, so that lane sets without
    // either skip those stages.
    Channel* channels[StripLanes::kChannels];
    float* buffers[StripLanes::kChannels];
    int placed = 0, compressing = 0, heavy = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (int k = 0; k < count; ++k) {
            const Channel& ch = *group[k];
            const int kind = compresses(ch) ? 0 : ch.bassShelf.enable != 0 ? 1 : 2;
            if (kind != pass) continue;
            compressing += kind == 0;
            heavy += kind != 2;
            channels[placed] = group[k];
            buffers[placed++] = groupBuffers[k];
        }
    }
    // The lane sets that compress or shelve run apart from those that only block DC, each kind
    // in its own pass: together, the states of all the sets do not fit the registers, so every
    // frame stored and reloaded them, and the light sets waited on the heavy one's long path.
    // (Measured in V8, with the early voices of RenderPipeline::renderSpan: the embedded song
    // about 2 % faster; natively as fast at four and eight lanes.)
    const int pairs = laneWidth >= 8 ? simd::kPairsAvx2 : simd::F32x4::kPairs;
    const int split = heavy > 0 ? (heavy + pairs - 1) / pairs * pairs : 0;
    if (split > 0 && split < count) {
        runLaneSets(channels, buffers, split, compressing, frames, rates, laneWidth);
        runLaneSets(channels + split, buffers + split, count - split, 0, frames, rates, laneWidth);
    } else {
        runLaneSets(channels, buffers, count, compressing, frames, rates, laneWidth);
    }
    for (int k = 0; k < count; ++k) channels[k]->delay.renderChannel(buffers[k], frames);
}

}  // namespace

// dst[i] += src[i] * gain, four values per step (each value as the one-value loop computes it).
void Channel::addScaled(float* dst, const float* src, float gain, int count) {
    const simd::F32x4 g = simd::F32x4::set1(gain);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        (simd::F32x4::load(dst + i) + simd::F32x4::load(src + i) * g).store(dst + i);
    for (; i < count; ++i) dst[i] += src[i] * gain;
}

namespace {

// Channel::mixSends with the mono sends that run chosen at compile time, four frames per step:
// main[i] += stereo[i] * volume, and each mono send bus[i] += (left + right) * gain, in one pass
// that reads the stereo block once.
template <bool kReverb, bool kDelay>
void mixSendsFor(const float* stereo, int frames, float* main, float volume, float* reverb,
                 float reverbGain, float* delay, float delayGain) {
    using simd::F32x4;
    const F32x4 v = F32x4::set1(volume), r = F32x4::set1(reverbGain), d = F32x4::set1(delayGain);
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const F32x4 a = F32x4::load(stereo + 2 * i), b = F32x4::load(stereo + 2 * i + 4);
        (F32x4::load(main + 2 * i) + a * v).store(main + 2 * i);
        (F32x4::load(main + 2 * i + 4) + b * v).store(main + 2 * i + 4);
        const F32x4 sum = simd::evenLanes(a, b) + simd::oddLanes(a, b);
        if (kReverb) (F32x4::load(reverb + i) + sum * r).store(reverb + i);
        if (kDelay) (F32x4::load(delay + i) + sum * d).store(delay + i);
    }
    for (; i < frames; ++i) {
        main[2 * i] += stereo[2 * i] * volume;
        main[2 * i + 1] += stereo[2 * i + 1] * volume;
        const float sum = stereo[2 * i] + stereo[2 * i + 1];
        if (kReverb) reverb[i] += sum * reverbGain;
        if (kDelay) delay[i] += sum * delayGain;
    }
}

}  // namespace

void Channel::mixSends(const float* stereo, int frames, float* main, float volume, float* reverb,
                       float reverbGain, float* delay, float delayGain) {
    if (reverb && delay)
        mixSendsFor<true, true>(stereo, frames, main, volume, reverb, reverbGain, delay, delayGain);
    else if (reverb)
        mixSendsFor<true, false>(stereo, frames, main, volume, reverb, reverbGain, delay, 0.0f);
    else if (delay)
        mixSendsFor<false, true>(stereo, frames, main, volume, reverb, 0.0f, delay, delayGain);
    else
        mixSendsFor<false, false>(stereo, frames, main, volume, reverb, 0.0f, delay, 0.0f);
}

void Channel::init(float* delayLeft, float* delayRight, uint32_t delayMask) {
    // Clearing must come first, since it would wipe whatever the stages set up below, such as the
    // delay's lines.
    clearRecord(*this);
    inputDc.init();
    bassShelf.init();
    distortion.init();
    postDistortionDc.init();
    delay.init(delayLeft, delayRight, delayMask);
    compressor.init();
}

void Channel::setup(ChannelParams p, const RateConstants& rates) {
    constexpr float kInv128 = 1.0f / 128.0f;
    // With volume and all sends at 128, volumeGain and the aux sends are 0.6, while the reverb and
    // delay sends are 0.6 * 0.6 = 0.36, because volumeGain already contains the scale. It has to
    // be computed before those two sends read it.
    volumeGain = p.volume() * kInv128 * kSendScale;
    aux1Return = p.aux1Return() * kInv128;
    aux2Return = p.aux2Return() * kInv128;
    aux1Send = p.aux1Send() * kInv128 * kSendScale;
    aux2Send = p.aux2Send() * kInv128 * kSendScale;
    reverbSend = p.reverbSend() * kInv128 * kSendScale * volumeGain;
    delaySend = p.delaySend() * kInv128 * kSendScale * volumeGain;
    stageOrder = toInt32(p.fxOrder());
    distortion.setup(p.distortion(), rates);
    delay.setup(p.modDelay(), rates);
    compressor.setup(p.compressor());
    bassShelf.setup(p.bassBoost(), rates);
}

void Channel::process(float* buffer, int frames, const AuxInputs& aux, float* levels,
                      const RateConstants& rates) {
    const int n2 = 2 * frames;
    // The aux buses hold only what lower-numbered channels sent in this block.
    if (aux1Return != 0.0f) addScaled(buffer, aux.bus1, aux1Return, n2);
    if (aux2Return != 0.0f) addScaled(buffer, aux.bus2, aux2Return, n2);
    Channel* self = this;
    // One strip fills one SSE lane set (two pairs: the strip and a spare); wider lanes would
    // only add spare strips.
    if (runsInLanes(*this)) return runLanes(&self, &buffer, 1, frames, rates, simd::F32x4::kLanes);
    processGroupStages(&self, &buffer, 1, frames, levels, rates, simd::F32x4::kLanes);
}

void Channel::processGroup(Channel* const* channels, float* const* buffers, int count, int frames,
                           float* levels, const RateConstants& rates, int laneWidth) {
    // The local arrays hold sixteen entries, so count must not exceed 16.
    constexpr int kMax = 16;
    Channel* stages[kMax];
    float* stageBuffers[kMax];
    int staged = 0;
    if (laneWidth >= 4) {
        // The strips that fit the lanes run fused, eight at a time; the others stage by stage.
        Channel* fused[kMax];
        float* fusedBuffers[kMax];
        int lanes = 0;
        for (int k = 0; k < count; ++k) {
            // The first assignment below uses the current index and the second advances it, so a
            // channel and its buffer land at the same place in whichever list they join.
            const bool fits = runsInLanes(*channels[k]);
            (fits ? fused[lanes] : stages[staged]) = channels[k];
            (fits ? fusedBuffers[lanes++] : stageBuffers[staged++]) = buffers[k];
        }
        for (int start = 0; start < lanes; start += StripLanes::kChannels) {
            // Eleven fitting strips, for example, run as a group of 8 and then one of 3.
            const int m =
                lanes - start < StripLanes::kChannels ? lanes - start : StripLanes::kChannels;
            runLanes(fused + start, fusedBuffers + start, m, frames, rates, laneWidth);
        }
    } else {
        for (int k = 0; k < count; ++k) {
            stages[k] = channels[k];
            stageBuffers[k] = buffers[k];
        }
        staged = count;
    }
    processGroupStages(stages, stageBuffers, staged, frames, levels, rates, laneWidth);
}

void Channel::processGroupStages(Channel* const* channels, float* const* buffers, int count,
                                 int frames, float* levels, const RateConstants& rates,
                                 int laneWidth) {
    if (count == 0) return;
    // The DC blockers of several strips run side by side in lanes. One strip's input blocker
    // runs inside the compressor's pass instead, their two recursions overlapped. (The post DC
    // blocker inside the modulated delay's pass measured slower than the two passes: the delay's
    // long path from its line reads to the blocker's recursion.)
    const bool one = count == 1;
    constexpr int kMax = 16;
    DcBlocker* dc[kMax] = {};
    for (int k = 0; k < count; ++k) dc[k] = &channels[k]->inputDc;
    if (!one) DcBlocker::processGroup(dc, buffers, count, frames, rates, laneWidth);
    for (int k = 0; k < count; ++k) {
        Channel& ch = *channels[k];
        float* const buffer = buffers[k];
        if (one)
            ch.compressor.renderAfter(ch.inputDc, rates, buffer, frames, levels);
        else
            ch.compressor.render(buffer, frames, levels);
        if (ch.bassShelf.enable != 0) ch.bassShelf.process(buffer, frames);
        // Stage order 0: distortion, post DC blocker, modulated delay; else the modulated delay
        // first.
        if (ch.stageOrder != 0) ch.delay.renderChannel(buffer, frames);
        ch.distortion.renderStereo(buffer, buffer, frames);
        dc[k] = &ch.postDistortionDc;
    }
    if (one)
        dc[0]->process(buffers[0], buffers[0], frames, rates);
    else
        DcBlocker::processGroup(dc, buffers, count, frames, rates, laneWidth);
    for (int k = 0; k < count; ++k)
        if (channels[k]->stageOrder == 0) channels[k]->delay.renderChannel(buffers[k], frames);
}

void Channel::mix(const float* buffer, int frames, float* main, float* reverb, float* delay,
                  float* aux1, float* aux2) const {
    mixSends(buffer, frames, main, volumeGain, reverbSend != 0.0f ? reverb : nullptr, reverbSend,
             delaySend != 0.0f ? delay : nullptr, delaySend);
    addAuxSends(buffer, frames, aux1, aux2);
}

void Channel::addAuxSends(const float* buffer, int frames, float* aux1, float* aux2) const {
    addAuxSend(0, buffer, frames, aux1);
    addAuxSend(1, buffer, frames, aux2);
}

void Channel::addAuxSend(int bus, const float* buffer, int frames, float* aux) const {
    // Any bus number other than 0 selects the second send.
    const float gain = bus == 0 ? aux1Send : aux2Send;
    if (gain != 0.0f) addScaled(aux, buffer, gain, 2 * frames);
}

}  // namespace vantorelle
