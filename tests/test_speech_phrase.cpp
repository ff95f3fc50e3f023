// "hehlow wurld" sung by the formant voice over a chord on channel 16, through the whole engine,
// and followed by Praat's formant tracker: the second formant must move the way the words do
// (high in "eh", low in "ow" and "w", up again towards "er" and "l"). The rendering is kept
// as build/tests/artifacts/hehlow-wurld.wav for listening.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/FormantTrack.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 1.6;

std::vector<float> renderPhrase() {
    SongImageWriter w = simpleSong();
    PatchRecord saw = neutralPatch();
    saw.voice[kParamOsc1 + kOscMode] = 1;      // band-limited triangle/saw ...
    saw.voice[kParamOsc1 + kOscColour] = 127;  // ... at full corner: a bright saw
    saw.voice[kParamOsc1 + kOscGain] = 70;
    w.patchBank = SongImageWriter::buildPatchBank({saw});
    w.speechTexts = {"hehlow wurld"};
    for (uint8_t k : {41, 45, 48}) {  // F2, A2, C3: an F major chord
        w.note(15, 0, k, 100);
        w.note(15, 330, k, 0);
    }
    w.sortByTick();
    w.setEndToLastEvent();
    auto player = openPlayer(w);
    player->play(0);
    const int frames = static_cast<int>(kSeconds * kRate);
    std::vector<float> stereo(2 * frames);
    player->render(stereo.data(), static_cast<uint32_t>(frames), 0);
    return stereo;
}

}  // namespace

TEST(SpeechPhrase, SecondFormantFollowsTheWords) {
    if (!havePraat()) GTEST_SKIP() << "praat is not installed";
    const std::vector<float> stereo = renderPhrase();
    for (float x : stereo) ASSERT_TRUE(std::isfinite(x));
    const std::string dir = buildDir() + "/tests/artifacts";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string wav = dir + "/hehlow-wurld.wav";
    writeStereoWav(wav, stereo);

    const std::vector<FormantPoint> points = trackFormants(wav);
    ASSERT_GT(points.size(), 100u);
    // Voiced, loud frames only: the pauses and the closure of "d" carry no formants.
    const std::vector<FormantPoint> voiced = voicedPoints(points, 15.0);
    ASSERT_GT(voiced.size(), 40u);

    // "eh": F2 high (the element asks 1840 Hz); then "ow" and "w": F2 low (about 900 Hz and
    // below); then "er" and "l" bring it up again. Each stage must hold for 30 ms or more.
    auto findRun = [&](size_t from, auto&& inside) -> size_t {
        for (size_t i = from; i + 3 <= voiced.size(); ++i)
            if (inside(voiced[i].f2) && inside(voiced[i + 1].f2) && inside(voiced[i + 2].f2))
                return i;
        return voiced.size();
    };
    const size_t eh = findRun(0, [](double f) { return f > 1560 && f < 2120; });
    ASSERT_LT(eh, voiced.size()) << "no stretch with F2 near 1840 Hz (\"eh\")";
    const size_t low = findRun(eh, [](double f) { return f < 1150; });
    ASSERT_LT(low, voiced.size()) << "F2 never falls for \"ow\" / \"w\"";
    const size_t rise = findRun(low + 3, [](double f) { return f > 1250; });
    EXPECT_LT(rise, voiced.size()) << "F2 does not rise again for \"er\" / \"l\"";
    EXPECT_LT(voiced[low].time, 1.0) << "the words take too long";
}
