// Every unit's init sets every field: a record that held garbage and one that was zeroed are
// byte for byte the same after init, so no unit depends on the engine having cleared its
// memory first.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "speech/SpeechVoice.h"
#include "synth/effects/BassShelf.h"
#include "synth/effects/Channel.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/units/DcBlocker.h"
#include "synth/voice/Voice.h"

namespace vantorelle {
namespace {

// Inits one record filled with `fill` bytes and one zeroed: every byte must come out the same.
template <class T, class Init>
void expectInitSetsEveryField(const char* name, Init init) {
    for (int fill : {0xFF, 0xA5, 0x7F}) {
        auto dirty = std::make_unique_for_overwrite<T>();
        auto clean = std::make_unique_for_overwrite<T>();
        std::memset(static_cast<void*>(dirty.get()), fill, sizeof(T));
        std::memset(static_cast<void*>(clean.get()), 0, sizeof(T));
        init(*dirty);
        init(*clean);
        EXPECT_EQ(std::memcmp(dirty.get(), clean.get(), sizeof(T)), 0)
            << name << " after a fill of " << fill;
    }
}

TEST(UnitInit, VoiceUnitsSetEveryField) {
    for (int index = 0; index < 3; ++index)
        expectInitSetsEveryField<Oscillator>("Oscillator", [&](Oscillator& o) { o.init(index); });
    expectInitSetsEveryField<Envelope>("Envelope", [](Envelope& e) { e.init(); });
    expectInitSetsEveryField<Filter>("Filter", [](Filter& f) { f.init(); });
    expectInitSetsEveryField<Lfo>("Lfo", [](Lfo& l) { l.init(7); });
    expectInitSetsEveryField<Distortion>("Distortion", [](Distortion& d) { d.init(); });
    expectInitSetsEveryField<Voice>("Voice", [](Voice& v) { v.init(7); });
}

TEST(UnitInit, EffectsSetEveryField) {
    std::vector<float> left(2048), right(2048);
    expectInitSetsEveryField<DcBlocker>("DcBlocker", [](DcBlocker& d) { d.init(); });
    expectInitSetsEveryField<BassShelf>("BassShelf", [](BassShelf& b) { b.init(); });
    expectInitSetsEveryField<MasterCut>("MasterCut", [](MasterCut& m) { m.init(); });
    expectInitSetsEveryField<Compressor>("Compressor", [](Compressor& c) { c.init(); });
    expectInitSetsEveryField<Reverb>("Reverb", [](Reverb& r) { r.init(); });
    expectInitSetsEveryField<ModulatedDelay>(
        "ModulatedDelay", [&](ModulatedDelay& d) { d.init(left.data(), right.data(), 2047); });
    expectInitSetsEveryField<Channel>("Channel",
                                      [&](Channel& c) { c.init(left.data(), right.data(), 2047); });
}

TEST(UnitInit, SpeechVoiceSetsEveryField) {
    expectInitSetsEveryField<SpeechVoice>("SpeechVoice", [](SpeechVoice& s) {
        s.setRate(44100);
        s.init();
    });
}

// What reset leaves alone: the settings a later note or block continues from.
TEST(UnitInit, ResetKeepsTheSettings) {
    Filter f;
    f.init();
    const float p[kFilterParamCount] = {6, 90, 60};
    f.setup(p, RateConstants::forRate(44100));
    Filter before = f;
    f.lowState = f.stage3 = 0.5f;
    f.stride = 2;
    f.reset();
    EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
}

}  // namespace
}  // namespace vantorelle
