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

#include "player/WaveFile.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 1.6;

const char kScript[] = R"(form Track
    sentence file
endform
sound = Read from file: file$
selectObject: sound
intensity = To Intensity: 100, 0.01, "yes"
selectObject: sound
formant = To Formant (burg): 0.01, 5, 5000, 0.025, 50
n = Get number of frames
for i to n
    t = Get time from frame number: i
    f2 = Get value at time: 2, t, "hertz", "linear"
    selectObject: intensity
    db = Get value at time: t, "cubic"
    selectObject: formant
    appendInfoLine: fixed$ (t, 3), " ", fixed$ (f2, 1), " ", fixed$ (db, 1)
endfor
)";

struct Point {
    double time, f2, db;
};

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

void writeStereoWav(const std::string& path, const std::vector<float>& stereo) {
    float peak = 1e-9f;
    for (float x : stereo) peak = std::fmax(peak, std::fabs(x));
    std::vector<float> scaled(stereo.size());
    for (size_t i = 0; i < stereo.size(); ++i) scaled[i] = stereo[i] / peak * 0.9f;
    std::vector<int16_t> pcm(scaled.size());
    WaveFile::convert(scaled.data(), pcm.data(), pcm.size());
    uint8_t header[WaveFile::kHeaderSize];
    WaveFile::writeHeader(header, WaveFile::kFormatPcm, 16, uint32_t(pcm.size() * 2));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
}

std::vector<Point> track(const std::string& wav) {
    const std::string script = tempPath("track.praat");
    std::ofstream(script) << kScript;
    const std::string command = "praat --run '" + script + "' '" + wav + "' 2>&1";
    std::vector<Point> points;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            Point p;
            if (std::sscanf(line, "%lf %lf %lf", &p.time, &p.f2, &p.db) == 3) points.push_back(p);
        }
        pclose(pipe);
    }
    std::remove(script.c_str());
    return points;
}

}  // namespace

TEST(SpeechPhrase, SecondFormantFollowsTheWords) {
    if (std::system("praat --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "praat is not installed";
    const std::vector<float> stereo = renderPhrase();
    for (float x : stereo) ASSERT_TRUE(std::isfinite(x));
    const std::string dir = buildDir() + "/tests/artifacts";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string wav = dir + "/hehlow-wurld.wav";
    writeStereoWav(wav, stereo);

    const std::vector<Point> points = track(wav);
    ASSERT_GT(points.size(), 100u);
    double loudest = -1e9;
    for (const Point& p : points)
        if (p.db == p.db) loudest = std::fmax(loudest, p.db);
    // Voiced, loud frames only: the pauses and the closure of "d" carry no formants.
    std::vector<Point> voiced;
    for (const Point& p : points)
        if (p.f2 == p.f2 && p.db == p.db && p.db > loudest - 15.0) voiced.push_back(p);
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
