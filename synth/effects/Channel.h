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

struct Channel {
    float volumeGain;
    float reverbSend;
    float delaySend;
    float aux1Send;
    float aux2Send;
    float aux1Return;
    float aux2Return;
    int32_t stageOrder;
    DcBlocker inputDc;
    BassShelf bassShelf;
    Distortion distortion;
    DcBlocker postDistortionDc;
    ModulatedDelay delay;
    Compressor compressor;

    void init();  // after the engine attached the delay lines
    void setup(const float* p);
    // Processes frames of buses.channelBuffer in place and adds to the main, send and aux buses.
    void render(int frames, Buses& buses);
};

}  // namespace vantorelle
