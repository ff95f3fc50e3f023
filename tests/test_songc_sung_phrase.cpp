// "we are free" given as words in a song file, compiled by the song compiler (eSpeak NG's
// phonemes in sung mode), rendered through the whole engine and followed by Praat's formant
// tracker: each note must sing its syllable's vowel and hold it while the note sounds (the
// second formant high in "we", low in "are", high again in "free"). With notes too close for
// the "r" of "are", the compiler's timing check warns, and the rendering shows why: the last
// note does not sing "free". The renderings are kept as build/tests/artifacts/we-are-free*.wav
// for listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "player/SongPlayer.h"
#include "tests/support/FormantTrack.h"
#include "tests/support/Paths.h"
#include "tools/songc/EspeakPhonemizer.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SungTextCheck.h"

using namespace vantorelle;
using namespace vantorelle::songc;
using namespace vantorelle::test;

namespace {

constexpr int kRate = 44100;
constexpr int kDivision = 96;  // ticks per quarter; 120 quarters a minute: 0.5 s each
constexpr double kQuarter = 0.5;
constexpr double kSeconds = 2.3;

// A bright saw on channel 16 (band-limited triangle/saw at full corner), the words in slot 0.
const char kSong[] = R"(midi = "unused.mid"
speech = [{ words = "we are free", mode = "sung" }]
[[patch]]
program = 0
osc1 = { mode = "triSaw", colour = 127, gain = 70 }
)";

// Notes of `noteTicks` on every quarter from beat 2; the warnings of both checks.
std::vector<uint8_t> compilePhrase(int noteTicks, std::string& text,
                                   std::vector<std::string>& warnings) {
    SongSource song;
    Diagnostics d;
    EXPECT_TRUE(readSongFile(kSong, "phrase.toml", song, d, &espeakPhonemizer()));
    for (const std::string& line : d.lines) ADD_FAILURE() << line;
    text = song.speechTexts.empty() ? "" : song.speechTexts[0];
    MidiScore score;
    score.division = kDivision;
    for (int n = 0; n < 3; ++n)
        for (uint8_t key : {41, 45, 48}) {  // F2, A2, C3: an F major chord per syllable
            MidiEvent on;
            on.tick = uint64_t((n + 1) * kDivision);
            on.status = 0x9F;
            on.data1 = key;
            on.data2 = 100;
            MidiEvent off = on;
            off.tick += uint64_t(noteTicks);
            off.data2 = 0;
            score.events.push_back(on);
            score.events.push_back(off);
        }
    // The song starts at its first event (here controller 5, neutral), where the voice begins
    // text 0 and runs to its first '!'. Selected again an eighth before the first note, the
    // text starts over while the voice still waits: the first note sings the first syllable.
    MidiEvent start;
    start.status = 0xBF;
    start.data1 = 5;
    start.data2 = 64;
    score.events.push_back(start);
    MidiEvent select = start;
    select.tick = kDivision / 2;
    select.data1 = 4;
    select.data2 = 0;
    score.events.push_back(select);
    std::stable_sort(score.events.begin(), score.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    checkSyllableCounts(song, score, d);
    checkSyllableTiming(song, score, d);
    warnings = d.warnings;
    std::vector<uint8_t> image;
    EXPECT_TRUE(compileSong(song, score, "phrase.mid", image, d, nullptr));
    return image;
}

std::vector<float> render(const std::vector<uint8_t>& image) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    EXPECT_TRUE(player->open(image.data(), image.size(), kRate, &error)) << error.message;
    player->play(0);
    const int frames = static_cast<int>(kSeconds * kRate);
    std::vector<float> stereo(2 * frames);
    player->render(stereo.data(), static_cast<uint32_t>(frames), 0);
    return stereo;
}

}  // namespace

struct Timing {
    const char* name;
    int noteTicks;     // of each quarter (96)
    bool lastSingsIy;  // the third note reaches "free"'s vowel
    size_t warnings;
};

void PrintTo(const Timing& t, std::ostream* os) {
    *os << t.name;
}

class SungPhrase : public testing::TestWithParam<Timing> {};

TEST_P(SungPhrase, EachNoteHoldsItsSyllablesVowel) {
    if (!havePraat()) GTEST_SKIP() << "praat is not installed";
    const Timing& timing = GetParam();
    std::string text;
    std::vector<std::string> warnings;
    const std::vector<uint8_t> image = compilePhrase(timing.noteTicks, text, warnings);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(text, "wiy!aa_r!friy!");
    EXPECT_EQ(warnings.size(), timing.warnings);
    for (const std::string& w : warnings)
        EXPECT_NE(w.find("the note at tick 288 (beat 4) comes while syllable 2"), std::string::npos)
            << w;
    const std::vector<float> stereo = render(image);
    for (float x : stereo) ASSERT_TRUE(std::isfinite(x));
    const std::string dir = buildDir() + "/tests/artifacts";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string wav = dir + "/we-are-free-" + timing.name + ".wav";
    writeStereoWav(wav, stereo);

    const std::vector<FormantPoint> voiced = voicedPoints(trackFormants(wav), 20.0);
    ASSERT_GT(voiced.size(), 60u);
    // The second half of each note: by then the syllable has reached its vowel, which the
    // held note keeps. iy asks F2 2320 Hz, aa 880 Hz.
    struct Vowel {
        const char* name;
        bool high;
    };
    const Vowel vowels[3] = {{"iy (we)", true}, {"aa (are)", false}, {"iy (free)", true}};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(vowels[n].name);
        const double on = (n + 1) * kQuarter;
        const double from = on + 0.22, to = on + timing.noteTicks / 192.0;
        int inside = 0, right = 0;
        for (const FormantPoint& p : voiced) {
            if (p.time < from || p.time > to) continue;
            ++inside;
            right += vowels[n].high ? p.f2 > 1900 : p.f2 < 1200;
        }
        ASSERT_GE(inside, 8) << "the note is not voiced";
        if (n < 2 || timing.lastSingsIy)
            EXPECT_GE(right, inside * 9 / 10) << right << " of " << inside << " frames";
        else
            EXPECT_LE(right, inside / 10) << right << " of " << inside << " frames";
    }
}

// The "r" of "are" takes 61 ms after its note: 125 ms of gap leave it its time, 62.5 ms not.
INSTANTIATE_TEST_SUITE_P(Gaps, SungPhrase,
                         testing::Values(Timing{"in-time", 72, true, 0},
                                         Timing{"too-close", 84, false, 1}));
