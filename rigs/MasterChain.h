#pragma once
// The master section's units outside the engine, set up from 22 global values and run in the
// engine's order (reverb, stereo delay, DC blocker, cuts, compressor), for the master tests and
// the master benchmark.
#include <memory>
#include <vector>

#include "synth/core/ParamViews.h"
#include "synth/core/RateConstants.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/units/DcBlocker.h"

namespace vantorelle::test {

struct MasterChain {
    static constexpr uint32_t kDelayMask = 32767;  // the engine's stereo delay lines

    std::unique_ptr<Reverb> reverb = std::make_unique_for_overwrite<Reverb>();
    std::vector<float> lineLeft = std::vector<float>(kDelayMask + 1);
    std::vector<float> lineRight = std::vector<float>(kDelayMask + 1);
    ModulatedDelay delay;
    DcBlocker dc;
    MasterCut cut;
    std::unique_ptr<Compressor> compressor = std::make_unique_for_overwrite<Compressor>();

    // globals: kGlobalParamCount values, as SynthEngine::setGlobals keeps them.
    MasterChain(const float* globals, const RateConstants& rates) {
        const GlobalParamsView p(globals);
        reverb->init();
        reverb->setup(p.reverb(), rates);
        delay.init(lineLeft.data(), lineRight.data(), kDelayMask);
        delay.setup(p.delay(), rates);
        dc.init();
        cut.init();
        cut.setup(p.lowCut(), p.highCut());
        compressor->init();
        compressor->setup(p.compressor());
    }

    // One block of n frames: the mono sends in, the interleaved bus processed in place;
    // scratch holds 2 * n floats.
    void render(int n, const float* sends, float* bus, float* scratch, const RateConstants& rates) {
        reverb->render(n, sends, bus);
        delay.renderSend(n, sends, bus);
        dc.process(bus, bus, n, rates);
        cut.process(bus, n);
        compressor->render(bus, n, scratch);
    }
};

}  // namespace vantorelle::test
