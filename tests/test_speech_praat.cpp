// Sustained vowels rendered by the speech voice, measured by Praat's formant tracker: the
// first two formants heard must be the ones the element table asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "speech/ElementTable.h"
#include "speech/PhonemeReader.h"
#include "speech/SpeechVoice.h"
#include "synth/core/FpuGuard.h"
#include "tests/support/TestSongs.h"

namespace vantorelle {
namespace {

// Each vowel is rendered to mono samples, written as a temporary WAV file and measured by an
// external Praat process, whose two mean frequencies are compared with the vowel's entry in the
// element table. The same check runs over two sources: the speech voice alone, fed with a computed
// saw, and the whole engine playing a song image. Both renderers share one signature, so the check
// takes either as a function pointer. Without Praat on the machine the tests skip.
constexpr int kRate = 44100;
constexpr int kBlock = 128;
constexpr float kPitch = 100.0f;  // Hz, a low male voice: harmonics every 100 Hz
// Must outlast the 0.7 s at which the script's averaging ends. The voice alone renders whole
// blocks: 0.8 * 44100 / 128 gives 275 blocks, or 35200 samples, just under 0.8 s.
constexpr double kSeconds = 0.8;
constexpr double kTolerance = 0.15;  // relative, per formant

// Averages each formant from 0.2 s to 0.7 s, which leaves out the onset. The output is one line
// holding two numbers, the form that measure() parses.
const char kScript[] = R"(form Formants
    sentence file
endform
sound = Read from file: file$
formant = To Formant (burg): 0, 5, 5000, 0.025, 50
f1 = Get mean: 1, 0.2, 0.7, "hertz"
f2 = Get mean: 2, 0.2, 0.7, "hertz"
writeInfoLine: fixed$ (f1, 1), " ", fixed$ (f2, 1)
)";

bool havePraat() {
    return std::system("praat --version > /dev/null 2>&1") == 0;
}

// Scales the peak to 30000, so absolute loudness is lost and only the spectrum's shape matters.
// The tiny starting peak keeps an all-zero input from dividing by zero. Header and samples go out
// in the host's byte order, which must be little-endian for WAV.
void writeWav(const std::string& path, const std::vector<float>& mono) {
    float peak = 1e-9f;
    for (float x : mono) peak = std::fmax(peak, std::fabs(x));
    std::vector<int16_t> pcm(mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(mono[i] / peak * 30000.0f));
    auto u32 = [](std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<char*>(&v), 2); };
    std::ofstream f(path, std::ios::binary);
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes - 8 = 36.
    u32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(f, 16);
    u16(f, 1);  // PCM
    u16(f, 1);  // mono
    u32(f, kRate);
    u32(f, kRate * 2);
    u16(f, 2);
    u16(f, 16);
    f.write("data", 4);
    u32(f, bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// The speech voice over a naive saw (every harmonic, falling 6 dB per octave), as the voices of
// channel 16 would feed it.
std::vector<float> renderVowel(const char* text) {
    FpuGuard fpu;
    auto voice = std::make_unique<SpeechVoice>();
    const char* texts[kSpeechTextSlots] = {text};
    voice->setRate(kRate);
    voice->init();
    voice->setTexts(texts);
    std::vector<float> out;
    std::vector<float> buffer(2 * kBlock);
    float phase = 0.0f;
    const int blocks = static_cast<int>(kSeconds * kRate / kBlock);
    for (int b = 0; b < blocks; ++b) {
        // One control tick precedes each block. The text starts over at its end, so a single short
        // vowel fills all 275 ticks.
        voice->tick();
        for (int i = 0; i < kBlock; ++i) {
            buffer[2 * i] = 0.5f * (2.0f * phase - 1.0f);
            buffer[2 * i + 1] = 0.0f;
            phase += kPitch / kRate;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        voice->render(buffer.data(), kBlock);
        // render() works in place: the left samples now hold the speech, no longer the saw.
        for (int i = 0; i < kBlock; ++i) out.push_back(buffer[2 * i]);
    }
    return out;
}

// The same through the whole engine: a bright saw (oscillator 1, triangle/saw morph at full
// corner) held on channel 16, the speech text in slot 0, a transparent strip and master.
std::vector<float> renderVowelThroughEngine(const char* text) {
    constexpr uint8_t kNote = 43;  // G2, 98 Hz
    SongImageWriter w = test::simpleSong();
    PatchRecord saw = test::neutralPatch();
    saw.voice[kParamOsc1 + kOscMode] = 1;
    saw.voice[kParamOsc1 + kOscColour] = 127;
    saw.voice[kParamOsc1 + kOscGain] = 110;
    w.patchBank = SongImageWriter::buildPatchBank({saw});
    w.speechTexts = {text};
    w.note(15, 0, kNote, 100);
    // The note-off lies beyond the 0.8 s rendered, so the note is still held throughout the
    // measurement.
    w.note(15, 300, kNote, 0);  // 1.56 s at 96 ticks per 0.5 s quarter
    w.sortByTick();
    w.setEndToLastEvent();
    auto player = test::openPlayer(w);
    player->play(0);
    const int frames = static_cast<int>(kSeconds * kRate);
    std::vector<float> stereo(2 * frames);
    player->render(stereo.data(), static_cast<uint32_t>(frames), 0);
    std::vector<float> left(frames);
    for (int i = 0; i < frames; ++i) left[i] = stereo[2 * i];
    return left;
}

// Error output joins the same pipe, so a message in place of the numbers fails the parse and
// returns false.
bool measure(const std::string& wav, const std::string& script, double& f1, double& f2) {
    const std::string command = "praat --run '" + script + "' '" + wav + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read && std::sscanf(line, "%lf %lf", &f1, &f2) == 2;
}

// The text is what gets rendered and the phoneme index picks the expected values, so the two must
// name the same vowel.
struct Vowel {
    const char* text;
    int phoneme;
};
const Vowel kVowels[] = {{"aa", 16}, {"iy", 14}, {"uw", 18}, {"eh", 8},  {"ae", 9},  {"ih", 7},
                         {"ah", 10}, {"ao", 17}, {"uh", 12}, {"er", 15}, {"oh", 11}, {"ax", 13}};

void checkFormants(const char* label, std::vector<float> (*render)(const char*)) {
    ElementTable elementTable;
    elementTable.expand();
    const std::string script = test::tempPath("formants.praat");
    {
        // The inner scope closes the file, so the script is fully written before Praat reads it.
        std::ofstream f(script);
        f << kScript;
    }
    for (const Vowel& v : kVowels) {
        // The expected values come from the phoneme's first element only.
        const float* e = elementTable[phonemeTable[v.phoneme].elements[0]];
        const std::string wav = test::tempPath(std::string("vowel-") + v.text + ".wav");
        writeWav(wav, render(v.text));
        double f1 = 0.0, f2 = 0.0;
        // A failed measurement leaves the function at once, and the remaining vowels go
        // unmeasured.
        ASSERT_TRUE(measure(wav, script, f1, f2)) << v.text;
        std::printf("%s %-3s F1 %7.1f (table %4.0f)  F2 %7.1f (table %4.0f)\n", label, v.text, f1,
                    e[kFreq1], f2, e[kFreq2]);
        EXPECT_NEAR(f1, e[kFreq1], kTolerance * e[kFreq1]) << v.text << " F1";
        // The margin grows with the frequency: 2320 Hz allows 348 Hz either way, 880 Hz only 132
        // Hz.
        EXPECT_NEAR(f2, e[kFreq2], kTolerance * e[kFreq2]) << v.text << " F2";
        std::remove(wav.c_str());
    }
    std::remove(script.c_str());
}

TEST(SpeechPraat, SustainedVowelFormantsOfTheVoice) {
    if (!havePraat()) GTEST_SKIP() << "praat is not installed";
    checkFormants("voice ", renderVowel);
}

// Differs from the voice test only in the renderer, so a failure here alone points at the path
// around the voice.
TEST(SpeechPraat, SustainedVowelFormantsThroughTheEngine) {
    if (!havePraat()) GTEST_SKIP() << "praat is not installed";
    checkFormants("engine", renderVowelThroughEngine);
}

}  // namespace
}  // namespace vantorelle
