// The song the program plays: morvelund, compiled from data/song/ (score.py writes its MIDI
// file, vantorelle-songc compiles it with song.toml), rendered whole and checked for
// what a listener and a mastering engineer would check: finite samples, no clipped sample,
// length, the channels that sound, the speech staying in step with its notes, integrated
// loudness, loudness range, true peak, the mono fold-down, and the shape of the arrangement:
// the break under the chorus, the chorus over the verse and the climax over the chorus, builds
// that fall away before the section they lead into, a sung hook that carries over the mix, air
// at the top and width in the chorus. It prints those per section with the octave-band
// balance. The meters it uses are tested here against reference signals first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "player/SongPlayer.h"
#include "player/WaveFile.h"
#include "tests/support/Loudness.h"
#include "tests/support/OctaveBands.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tests/support/TruePeak.h"

namespace vantorelle::test {
namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------
// The meter

// Published 48 kHz coefficients of the two K-weighting stages.
TEST(LoudnessMeter, KWeightingAt48kHzMatchesThePublishedCoefficients) {
    const Biquad shelf = kWeightingShelf(48000.0);
    EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-9);
    const Biquad highPass = kWeightingHighPass(48000.0);
    EXPECT_EQ(highPass.b0, 1.0);
    EXPECT_EQ(highPass.b1, -2.0);
    EXPECT_EQ(highPass.b2, 1.0);
    EXPECT_NEAR(highPass.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(highPass.a2, 0.99007225036621, 1e-9);
}

double responseDb(const Biquad& f, double frequency, double rate) {
    const double w = 2.0 * kPi * frequency / rate;
    // |H(e^jw)| of b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2.
    const double nr = f.b0 + f.b1 * std::cos(w) + f.b2 * std::cos(2 * w);
    const double ni = -f.b1 * std::sin(w) - f.b2 * std::sin(2 * w);
    const double dr = 1.0 + f.a1 * std::cos(w) + f.a2 * std::cos(2 * w);
    const double di = -f.a1 * std::sin(w) - f.a2 * std::sin(2 * w);
    return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

// Recomputed for 44.1 kHz, the weighting keeps the 48 kHz curve across the audible band.
TEST(LoudnessMeter, KWeightingAt44100HzFollowsThe48kHzCurve) {
    const double frequencies[] = {20, 50, 100, 500, 1000, 2000, 5000, 10000};
    for (double f : frequencies) {
        const double at48 = responseDb(kWeightingShelf(48000.0), f, 48000.0) +
                            responseDb(kWeightingHighPass(48000.0), f, 48000.0);
        const double at441 = responseDb(kWeightingShelf(kRate), f, kRate) +
                             responseDb(kWeightingHighPass(kRate), f, kRate);
        EXPECT_NEAR(at441, at48, 0.05) << f << " Hz";
    }
}

std::vector<float> sine(double seconds, double frequency, double amplitude, bool left, bool right) {
    const size_t frames = size_t(seconds * kRate);
    std::vector<float> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2.0 * kPi * frequency * double(i) / kRate));
        out[2 * i] = left ? v : 0.0f;
        out[2 * i + 1] = right ? v : 0.0f;
    }
    return out;
}

// A full-scale 997 Hz sine on one channel reads -3.01 LUFS; on both, 3 dB more. Levels scale
// in decibels, and the 44.1 kHz filters keep the reading (the shelf sits well below Nyquist).
TEST(LoudnessMeter, SineReferenceLevels) {
    struct Case {
        double amplitude;
        bool left, right;
        double lufs;
    };
    const Case cases[] = {
        {1.0, true, false, -3.01},
        {1.0, true, true, 0.0},
        {0.1, true, true, -20.0},
        {0.01, false, true, -43.01},
    };
    for (const Case& c : cases) {
        const std::vector<float> s = sine(5.0, 997.0, c.amplitude, c.left, c.right);
        EXPECT_NEAR(integratedLoudness(s.data(), s.size() / 2, kRate), c.lufs, 0.05)
            << "amplitude " << c.amplitude;
    }
}

// Silence falls under the absolute gate and a passage 20 LU below the rest under the
// relative gate, so neither changes the reading beyond the three blocks that straddle the
// change (about 0.07 LU here); a passage 3 LU below the rest does count.
TEST(LoudnessMeter, GatesLeaveOutSilenceAndQuietPassages) {
    const std::vector<float> loud = sine(10.0, 997.0, 0.5, true, true);
    const double reference = integratedLoudness(loud.data(), loud.size() / 2, kRate);

    std::vector<float> withSilence = loud;
    withSilence.resize(withSilence.size() * 2, 0.0f);
    EXPECT_NEAR(integratedLoudness(withSilence.data(), withSilence.size() / 2, kRate), reference,
                0.1);

    std::vector<float> withQuiet = loud;
    const std::vector<float> quiet = sine(10.0, 997.0, 0.05, true, true);
    withQuiet.insert(withQuiet.end(), quiet.begin(), quiet.end());
    EXPECT_NEAR(integratedLoudness(withQuiet.data(), withQuiet.size() / 2, kRate), reference, 0.1);

    std::vector<float> withSofter = loud;
    const std::vector<float> softer = sine(10.0, 997.0, 0.5 / std::sqrt(2.0), true, true);
    withSofter.insert(withSofter.end(), softer.begin(), softer.end());
    // Equal durations at 0 and -3 LU: the mean power is 3/4 of the louder part's.
    EXPECT_NEAR(integratedLoudness(withSofter.data(), withSofter.size() / 2, kRate),
                reference + 10.0 * std::log10(0.75), 0.05);

    const std::vector<float> silence(2 * 44100, 0.0f);
    EXPECT_EQ(integratedLoudness(silence.data(), silence.size() / 2, kRate), -HUGE_VAL);
}

// The four-times oversampled peak finds the crest between samples: a sine at a quarter of the
// rate sampled 45 degrees off its crests peaks at 0.707 in the samples, at 1 in truth. The
// tones fade in and out over 10 ms (an abrupt start would ring above the sine's crest).
TEST(LoudnessMeter, TruePeakFindsTheCrestsBetweenSamples) {
    struct Case {
        double frequency, phase, amplitude, dbtp;
    };
    const Case cases[] = {
        {kRate / 4, kPi / 4, 1.0, 0.0},  // sample peak -3.01 dB
        {kRate / 4, 0.0, 0.5, -6.02},    // sampled on its crests
        {997.0, 0.0, 0.25, -12.04},      // slow: samples and crests agree
        {15000.0, 0.3, 0.9, -0.92},
    };
    for (const Case& c : cases) {
        const size_t frames = size_t(kRate);
        std::vector<float> s(2 * frames);
        const double fade = 0.01 * kRate;
        for (size_t i = 0; i < frames; ++i) {
            const double edge = std::min(1.0, std::min(double(i), double(frames - 1 - i)) / fade);
            const double gain = 0.5 - 0.5 * std::cos(kPi * edge);
            s[2 * i] = s[2 * i + 1] =
                float(gain * c.amplitude *
                      std::sin(2.0 * kPi * c.frequency * double(i) / kRate + c.phase));
        }
        EXPECT_NEAR(truePeakDb(s.data(), frames), c.dbtp, 0.1) << c.frequency << " Hz";
    }
    const std::vector<float> silence(200, 0.0f);
    EXPECT_EQ(truePeakDb(silence.data(), 100), -HUGE_VAL);
}

// Twenty seconds at one level and twenty 10 dB lower span a loudness range of 10 LU; a steady
// tone has none; silence added at the end is gated out.
TEST(LoudnessMeter, LoudnessRangeSpansTheLoudAndTheQuietPart) {
    std::vector<float> steps = sine(20.0, 997.0, 0.3, true, true);
    const std::vector<float> quiet = sine(20.0, 997.0, 0.3 / std::sqrt(10.0), true, true);
    steps.insert(steps.end(), quiet.begin(), quiet.end());
    EXPECT_NEAR(loudnessRange(steps.data(), steps.size() / 2, kRate), 10.0, 0.3);
    steps.resize(steps.size() + 2 * size_t(10 * kRate), 0.0f);
    EXPECT_NEAR(loudnessRange(steps.data(), steps.size() / 2, kRate), 10.0, 0.3);
    const std::vector<float> steady = sine(20.0, 997.0, 0.3, true, true);
    EXPECT_NEAR(loudnessRange(steady.data(), steady.size() / 2, kRate), 0.0, 0.05);
}

// Folding to mono loses nothing of a centred sound, 3 dB of a sound on one side only, and all
// of a sound in opposite phase on the two sides (the fold-down reads silence).
TEST(LoudnessMeter, MonoFoldDownLossFollowsTheCorrelation) {
    const std::vector<float> centre = sine(5.0, 997.0, 0.3, true, true);
    EXPECT_NEAR(monoFoldDownLoss(centre.data(), centre.size() / 2, kRate), 0.0, 0.01);
    const std::vector<float> left = sine(5.0, 997.0, 0.3, true, false);
    EXPECT_NEAR(monoFoldDownLoss(left.data(), left.size() / 2, kRate), 3.01, 0.02);
    std::vector<float> opposed = centre;
    for (size_t i = 1; i < opposed.size(); i += 2) opposed[i] = -opposed[i];
    EXPECT_EQ(monoFoldDownLoss(opposed.data(), opposed.size() / 2, kRate), HUGE_VAL);
}

// A 1 kHz sine at full scale on both sides puts -3 dB into the 1 kHz band and little anywhere
// else; its correlation is 1, or -1 with the right side inverted. The slope of a spectrum
// falling 3 dB an octave reads -3.
TEST(LoudnessMeter, OctaveBandsPlaceASineInItsBand) {
    std::vector<float> s = sine(3.0, 1000.0, 1.0, true, true);
    std::vector<OctaveBand> bands = octaveBands(s.data(), s.size() / 2, kRate);
    ASSERT_EQ(bands.size(), 10u);
    for (const OctaveBand& b : bands) {
        if (b.centre == 1000.0) {
            EXPECT_NEAR(b.levelDb, -3.01, 0.05);
            EXPECT_NEAR(b.correlation, 1.0, 1e-6);
        } else {
            EXPECT_LT(b.levelDb, -80.0) << b.centre << " Hz";
        }
    }
    for (size_t i = 1; i < s.size(); i += 2) s[i] = -s[i];
    bands = octaveBands(s.data(), s.size() / 2, kRate);
    EXPECT_NEAR(bands[5].correlation, -1.0, 1e-6);

    for (OctaveBand& b : bands) b.levelDb = -20.0 - 3.0 * std::log2(b.centre / 250.0);
    EXPECT_NEAR(spectralSlope(bands, 250.0, 8000.0), -3.0, 1e-9);
}

// Two sines of equal power, at 1 and 10 kHz, put half the power into 8 to 16 kHz; one sine
// alone puts all of it into its band and none into another. Mid and side: a centred sound has
// no side, a sound on one side as much side as mid, sides in opposite phase no mid; unrelated
// noise on the two sides reads about 0 dB.
TEST(LoudnessMeter, BandShareAndSideToMid) {
    std::vector<float> pair = sine(3.0, 1000.0, 0.3, true, true);
    const std::vector<float> high = sine(3.0, 10000.0, 0.3, true, true);
    for (size_t i = 0; i < pair.size(); ++i) pair[i] += high[i];
    EXPECT_NEAR(bandShareDb(pair.data(), pair.size() / 2, kRate, 8000, 16000), -3.01, 0.05);
    EXPECT_NEAR(bandShareDb(high.data(), high.size() / 2, kRate, 8000, 16000), 0.0, 0.01);
    const std::vector<float> low = sine(3.0, 1000.0, 0.3, true, true);
    EXPECT_LT(bandShareDb(low.data(), low.size() / 2, kRate, 8000, 16000), -80.0);

    EXPECT_EQ(sideToMidDb(low.data(), low.size() / 2), -HUGE_VAL);
    const std::vector<float> left = sine(3.0, 1000.0, 0.3, true, false);
    EXPECT_NEAR(sideToMidDb(left.data(), left.size() / 2), 0.0, 1e-9);
    std::vector<float> opposed = low;
    for (size_t i = 1; i < opposed.size(); i += 2) opposed[i] = -opposed[i];
    EXPECT_EQ(sideToMidDb(opposed.data(), opposed.size() / 2), HUGE_VAL);
    std::vector<float> noise(2 * 44100);
    uint32_t seed = 1;
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed) / 2147483648.0 * 0.3);
    }
    EXPECT_NEAR(sideToMidDb(noise.data(), noise.size() / 2), 0.0, 0.1);
    // A sound panned to 0.25 / 0.75 of full level: side (0.25)^2 against mid (0.5)^2, -6 dB.
    std::vector<float> panned = left;
    for (size_t i = 0; i < panned.size(); i += 2) {
        panned[i + 1] = 0.25f / 0.75f * panned[i];
    }
    EXPECT_NEAR(sideToMidDb(panned.data(), panned.size() / 2), -6.02, 0.01);
}

// ---------------------------------------------------------------------------------------
// The song

// What one pass through the whole song gathers.
struct SongFacts {
    double seconds = 0;
    size_t nonFinite = 0;
    size_t fullScale = 0;  // 16-bit samples at +-32767
    float peak = 0;
    double loudness = 0;
    float channelPeakMeanSquare[16] = {};
    int sungNotes = 0;
    int notesMissingTheirSyllable = 0;
    int speechTextsUsed = 0;
    std::vector<float> song;  // the rendering, interleaved stereo
};

// Whether the speech voice is ready for a note-on: waiting, with the text at a "!" just
// passed, at the end of the text (the next syllable starts the text again) or at the start
// of a text just selected (the previous text's final wait is the one being released).
bool readyForNote(const SpeechVoice& s) {
    if (!s.sequencer.waitNoteOn || !s.sequencer.textCursor || !s.sequencer.textStart) return false;
    if (s.sequencer.textCursor == s.sequencer.textStart)
        return s.sequencer.textStart[0] != '!' && s.sequencer.textStart[0] != 0;
    return s.sequencer.textCursor[-1] == '!' || s.sequencer.textCursor[0] == 0;
}

void renderSong(const std::vector<uint8_t>& image, SongFacts& facts) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    ASSERT_TRUE(player->open(image.data(), image.size(), 44100, &error)) << error.message;
    const SynthEngine& engine = player->engine;
    facts.seconds = double(player->lengthFrames) / kRate;

    std::vector<float>& song = facts.song;
    song.assign(2 * size_t(player->lengthFrames), 0.0f);
    player->play(0);
    // Small chunks, so that every note-on of channel 16 is seen on its own.
    constexpr uint32_t kChunk = 64;
    int lastSlot = engine.lastVoice[15];
    uint32_t lastStamp = engine.voiceStamp[lastSlot];
    bool ready = readyForNote(engine.speechVoice);
    const char* lastText = engine.speechVoice.sequencer.textStart;
    std::vector<const char*> texts{lastText};
    for (uint32_t done = 0; done < player->lengthFrames;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kChunk, player->lengthFrames - done));
        player->render(song.data() + 2 * size_t(done), n, 0);
        done += n;
        for (int c = 0; c < 16; ++c)
            for (int side = 0; side < 2; ++side)
                facts.channelPeakMeanSquare[c] =
                    std::max(facts.channelPeakMeanSquare[c], engine.channelMeters[c][side]);
        const int slot = engine.lastVoice[15];
        if ((slot != lastSlot || engine.voiceStamp[slot] != lastStamp) &&
            engine.voiceChannel[slot] == 15) {
            ++facts.sungNotes;
            if (!ready) ++facts.notesMissingTheirSyllable;
        }
        lastSlot = slot;
        lastStamp = engine.voiceStamp[slot];
        ready = readyForNote(engine.speechVoice);
        if (engine.speechVoice.sequencer.textStart != lastText) {
            lastText = engine.speechVoice.sequencer.textStart;
            if (std::find(texts.begin(), texts.end(), lastText) == texts.end())
                texts.push_back(lastText);
        }
    }
    facts.speechTextsUsed = int(texts.size());

    for (float x : song) {
        if (!std::isfinite(x)) ++facts.nonFinite;
        facts.peak = std::max(facts.peak, std::fabs(x));
        const int16_t s = WaveFile::toPcm16(x);
        if (s == 32767 || s == -32767) ++facts.fullScale;
    }
    facts.loudness = integratedLoudness(song.data(), song.size() / 2, kRate);
}

// The song with only the channels of `audible` (bit c: channel c) in the mix, interleaved.
std::vector<float> renderOnly(const std::vector<uint8_t>& image, uint32_t audible) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    player->mutedChannels = ~audible & 0xFFFFu;
    ParseError error;
    EXPECT_TRUE(player->open(image.data(), image.size(), 44100, &error)) << error.message;
    std::vector<float> out(2 * size_t(player->lengthFrames), 0.0f);
    player->play(0);
    // Odd-sized calls, so that the calls fall across the engine's blocks differently from the
    // mix's rendering.
    constexpr uint32_t kCall = 1001;
    for (uint32_t done = 0; done < player->lengthFrames;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kCall, player->lengthFrames - done));
        player->render(out.data() + 2 * size_t(done), n, 0);
        done += n;
    }
    return out;
}

// A section of the arrangement, as score.py --sections lists it.
struct Section {
    std::string name;
    double start = 0, end = 0;  // seconds
    int bars = 0;
};

std::vector<Section> readSections(const std::string& score) {
    std::vector<Section> sections;
    const std::string command = "python3 '" + score + "' --sections";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return sections;
    char name[64];
    double start, end;
    int bars;
    while (std::fscanf(pipe, "%63s %lf %lf %d", name, &start, &end, &bars) == 4)
        sections.push_back({name, start, end, bars});
    pclose(pipe);
    return sections;
}

// A stretch of an interleaved rendering, from `start` to `end` seconds.
struct Stretch {
    const float* frames;
    size_t count;
};

Stretch stretch(const std::vector<float>& song, double start, double end) {
    const size_t first = std::min(song.size() / 2, size_t(start * kRate));
    const size_t last = std::min(song.size() / 2, size_t(end * kRate));
    return {song.data() + 2 * first, last - first};
}

double loudnessOf(const std::vector<float>& song, double start, double end) {
    const Stretch s = stretch(song, start, end);
    return integratedLoudness(s.frames, s.count, kRate);
}

// Loudness, loudness range, true peak, mono fold-down, width (side to mid) and air (the share
// of 8 to 16 kHz) of a stretch of the rendering.
struct Reading {
    double lufs, lra, truePeakDb, monoLoss, sideToMid, air;
};

Reading readStretch(const std::vector<float>& song, double start, double end) {
    const Stretch s = stretch(song, start, end);
    return {integratedLoudness(s.frames, s.count, kRate),
            loudnessRange(s.frames, s.count, kRate),
            truePeakDb(s.frames, s.count),
            monoFoldDownLoss(s.frames, s.count, kRate),
            sideToMidDb(s.frames, s.count),
            bandShareDb(s.frames, s.count, kRate, 8000, 16000)};
}

const Section* findSection(const std::vector<Section>& sections, const std::string& name) {
    for (const Section& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(EmbeddedSong, MorvelundRendersCleanLoudAndWhole) {
    const std::string build = test::buildDir();
    const std::string source = test::sourceDir();
    const std::string midi = tempPath("morvelund.mid");
    const std::string imagePath = tempPath("morvelund.img");
    const std::string score = source + "/data/song/score.py";
    const std::string compose = "python3 '" + score + "' '" + midi + "'";
    ASSERT_EQ(std::system(compose.c_str()), 0) << compose;
    const std::string compile = "'" + build + "/vantorelle-songc' '" + source +
                                "/data/song/song.toml' --midi '" + midi + "' -o '" + imagePath +
                                "' > /dev/null";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    const std::string bytes = readFile(imagePath);
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());

    SongFacts facts;
    renderSong(image, facts);
    if (HasFatalFailure()) return;

    EXPECT_GE(facts.seconds, 180.0);
    EXPECT_LE(facts.seconds, 270.0);
    EXPECT_EQ(facts.nonFinite, 0u);
    EXPECT_EQ(facts.fullScale, 0u);
    EXPECT_LE(20.0 * std::log10(facts.peak), -0.3) << "peak " << facts.peak;

    // A channel sounds when some block of its strip output reaches -50 dBFS RMS.
    constexpr float kSoundingMeanSquare = 1e-5f;
    int sounding = 0;
    std::string silent;
    for (int c = 0; c < 16; ++c) {
        if (facts.channelPeakMeanSquare[c] >= kSoundingMeanSquare)
            ++sounding;
        else
            silent += " " + std::to_string(c + 1);
    }
    std::printf(
        "morvelund: %.1f s, peak %.2f dBFS, %.2f LUFS, %d channels sounding, %d sung "
        "notes\n",
        facts.seconds, 20.0 * std::log10(facts.peak), facts.loudness, sounding, facts.sungNotes);
    EXPECT_GE(sounding, 12) << "silent channels:" << silent;

    // Every note of the voice channel meets its syllable, over at least three texts.
    EXPECT_GT(facts.sungNotes, 0);
    EXPECT_EQ(facts.notesMissingTheirSyllable, 0) << "of " << facts.sungNotes << " sung notes";
    EXPECT_GE(facts.speechTextsUsed, 3);

    // What a mastering engineer reads: the whole song and each section of the arrangement
    // (loudness, range, true peak, mono fold-down, side to mid, the share of 8 to 16 kHz, and
    // the voice alone against the mix), then the octave-band balance.
    const std::vector<float>& song = facts.song;
    const std::vector<float> voice = renderOnly(image, 1u << 15);
    ASSERT_EQ(voice.size(), song.size());
    const Reading whole = readStretch(song, 0, facts.seconds);
    const char* header = "%-8s %7s %6s %7s %6s %6s %6s %6s\n";
    const char* row = "%-8s %7.2f %6.2f %7.2f %6.2f %6.1f %6.1f %6.1f\n";
    std::printf(header, "", "LUFS", "LRA", "dBTP", "mono", "side", "air", "voice");
    std::printf(row, "song", whole.lufs, whole.lra, whole.truePeakDb, whole.monoLoss,
                whole.sideToMid, whole.air, loudnessOf(voice, 0, facts.seconds) - whole.lufs);
    const std::vector<Section> sections = readSections(score);
    ASSERT_FALSE(sections.empty()) << "no sections from " << score << " --sections";
    std::vector<Reading> readings;
    std::vector<double> voiceUnderMix;
    for (const Section& section : sections) {
        const Reading r = readStretch(song, section.start, section.end);
        readings.push_back(r);
        voiceUnderMix.push_back(r.lufs - loudnessOf(voice, section.start, section.end));
        std::printf(row, section.name.c_str(), r.lufs, r.lra, r.truePeakDb, r.monoLoss, r.sideToMid,
                    r.air, -voiceUnderMix.back());
    }
    const std::vector<OctaveBand> bands = octaveBands(song.data(), song.size() / 2, kRate);
    std::printf("octave bands (Hz: dB, correlation):");
    for (const OctaveBand& b : bands)
        std::printf(" %.0f: %.1f %.2f%s", b.centre, b.levelDb, b.correlation,
                    b.centre < 16000 ? "," : "\n");
    std::printf("slope above 250 Hz: %.2f dB per octave\n", spectralSlope(bands, 250, 8000));

    EXPECT_LE(whole.truePeakDb, -1.0);
    EXPECT_GE(whole.lufs, -14.0);
    EXPECT_LE(whole.lufs, -9.0);
    EXPECT_GE(whole.lra, 6.0);
    EXPECT_LT(whole.monoLoss, 0.5);

    // The arrangement's shape: each section's reading by name.
    auto reading = [&](const char* name) -> const Reading* {
        const Section* s = findSection(sections, name);
        return s ? &readings[size_t(s - sections.data())] : nullptr;
    };
    const Reading *verse = reading("verse"), *chorus = reading("chorus"),
                  *climax = reading("climax"), *breakdown = reading("break");
    ASSERT_TRUE(verse && chorus && climax && breakdown);
    EXPECT_GE(chorus->lufs - breakdown->lufs, 5.0)
        << "chorus " << chorus->lufs << " LUFS, break " << breakdown->lufs;
    EXPECT_GE(chorus->lufs - verse->lufs, 2.0)
        << "chorus " << chorus->lufs << " LUFS, verse " << verse->lufs;
    EXPECT_GE(climax->lufs - chorus->lufs, 1.0)
        << "climax " << climax->lufs << " LUFS, chorus " << chorus->lufs;
    // The sung hook carries: the voice alone no more than 12 LU under the mix.
    for (const char* name : {"chorus", "climax"}) {
        const size_t i = size_t(findSection(sections, name) - sections.data());
        EXPECT_LE(voiceUnderMix[i], 12.0) << "the voice alone in the " << name;
    }
    // Air and width in the chorus.
    EXPECT_GE(chorus->air, -20.0) << "8 to 16 kHz of the chorus's power";
    EXPECT_GE(chorus->sideToMid, -10.0) << "the chorus's side to its mid";

    // A build falls away in its last bar: at least 4 LU under the first bar of the section it
    // leads into, where the drop lands.
    int builds = 0;
    for (size_t i = 0; i + 1 < sections.size(); ++i) {
        const Section& s = sections[i];
        if (s.name.rfind("build", 0) != 0) continue;
        ++builds;
        const Section& next = sections[i + 1];
        const double bar = (s.end - s.start) / s.bars;
        const double last = loudnessOf(song, s.end - bar, s.end);
        const double drop = loudnessOf(song, next.start, next.start + bar);
        std::printf("%s: last bar %.2f LUFS, first bar of the %s %.2f LUFS (%.2f LU)\n",
                    s.name.c_str(), last, next.name.c_str(), drop, drop - last);
        EXPECT_GE(drop - last, 4.0) << s.name << " into " << next.name;
    }
    EXPECT_GE(builds, 2);
    std::remove(midi.c_str());
    std::remove(imagePath.c_str());
}

}  // namespace
}  // namespace vantorelle::test
