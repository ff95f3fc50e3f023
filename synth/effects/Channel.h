#pragma once
#include <cstdint>

#include "synth/core/Block.h"
#include "synth/core/ParamLayout.h"
#include "synth/effects/BassShelf.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/units/DcBlocker.h"
#include "synth/units/Distortion.h"

namespace vantorelle {

// kChannelParamCount and the offsets inside the channel parameters (kChannelVolume ...) come
// from the parameter tables in synth/core/ParamLayout.h.

// One channel's effect strip: aux returns, DC blocker, compressor, bass shelf, distortion and
// modulated delay in either order, then the sends and the volume into the mix.
struct Channel {
    float volumeGain;
    float reverbSend;  // follows the volume
    float delaySend;   // follows the volume
    float aux1Send;    // independent of the volume
    float aux2Send;
    float aux1Return;
    float aux2Return;
    int32_t stageOrder;  // 0: distortion before the modulated delay; else after it
    DcBlocker inputDc;
    BassShelf bassShelf;
    Distortion distortion;
    DcBlocker postDistortionDc;
    ModulatedDelay delay;
    Compressor compressor;

    // Every field: gains zero, every stage initialised; the modulated delay gets its two lines
    // of delayMask + 1 floats (owned by the engine record).
    void init(float* delayLeft, float* delayRight, uint32_t delayMask);
    // The working parameters, once per control tick.
    void setup(ChannelParams p, const RateConstants& rates);
    // Processes frames of the channel's interleaved buffer in place: aux returns from aux (the
    // buses as the lower-numbered channels left them), DC blocker, compressor (its detected
    // levels in levels, 2 * frames floats), bass shelf, distortion and modulated delay.
    void process(float* buffer, int frames, const AuxInputs& aux, float* levels,
                 const RateConstants& rates);
    // The strips of count channels, none of which hears an aux bus, each in place on its own
    // buffer: the same as channels[k]->process(buffers[k], ...) for every k. At laneWidth 4 or
    // 8 the strips with a peak or no compressor and no distortion run from DC blocker to DC
    // blocker fused per frame, eight channels side by side; the others (and every strip at
    // laneWidth 2) stage by stage over all of them, their DC blockers side by side in lanes.
    static void processGroup(Channel* const* channels, float* const* buffers, int count, int frames,
                             float* levels, const RateConstants& rates, int laneWidth);
    // The strips after the aux returns, one stage after the other over the block: the path for
    // the strips the fused lanes (ChannelLanes.h) do not cover, and their reference. The DC
    // blockers of all count channels run side by side (one strip's input blocker inside its
    // compressor's pass instead), the other stages channel by channel.
    static void processGroupStages(Channel* const* channels, float* const* buffers, int count,
                                   int frames, float* levels, const RateConstants& rates,
                                   int laneWidth);
    // The mix's laws, for mix() and for the engine's kept sends: dst[i] += src[i] * gain over
    // count floats; and a processed block into the mix in one pass, the stereo block by volume
    // into main and, where their buses are given (not null), its mono sends into reverb and
    // delay, bus[i] += (left + right) * gain over frames.
    static void addScaled(float* dst, const float* src, float gain, int count);
    static void mixSends(const float* stereo, int frames, float* main, float volume, float* reverb,
                         float reverbGain, float* delay, float delayGain);
    // Adds the processed buffer into the mix: the volume into main, the sends into the mono
    // reverb and delay buses and the stereo aux buses. Gains of zero skip their bus.
    void mix(const float* buffer, int frames, float* main, float* reverb, float* delay, float* aux1,
             float* aux2) const;
    // Only the aux sends of mix, for the aux buses as a higher channel hears them.
    void addAuxSends(const float* buffer, int frames, float* aux1, float* aux2) const;
    // The send to one aux bus (0: auxBus1, 1: auxBus2), if its gain is not zero.
    void addAuxSend(int bus, const float* buffer, int frames, float* aux) const;
    // Bit 0: the strip sends to auxBus1, bit 1: to auxBus2.
    unsigned auxSendMask() const {
        return (aux1Send != 0.0f ? 1u : 0u) | (aux2Send != 0.0f ? 2u : 0u);
    }
    // The same bits for the returns.
    unsigned auxReturnMask() const {
        return (aux1Return != 0.0f ? 1u : 0u) | (aux2Return != 0.0f ? 2u : 0u);
    }
};

}  // namespace vantorelle
