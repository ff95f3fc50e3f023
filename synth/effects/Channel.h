#pragma once
#include <cstdint>

#include "synth/Buses.h"
#include "synth/effects/BassShelf.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/DcBlocker.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/voice/Distortion.h"

namespace vantorelle {

// Number of working parameters of a channel strip (the channel block of a patch).
inline constexpr int kChannelParamCount = 29;

// Offsets of the strip's unit groups inside the 29 channel parameters.
inline constexpr int kChannelFxOrder = 7;
inline constexpr int kChannelBassBoost = 8;
inline constexpr int kChannelDistortion = 9;   // 4 values
inline constexpr int kChannelModDelay = 13;    // 7 values
inline constexpr int kChannelCompressor = 20;  // 9 values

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

    void init();  // after the engine zeroed the record and attached the delay lines
    void setup(const float* p, const RateConstants& rates);
    // Processes frames of buses.channelBuffer in place and adds to the main, send and aux buses.
    void render(int frames, const RateConstants& rates, Buses& buses);
};

}  // namespace vantorelle
