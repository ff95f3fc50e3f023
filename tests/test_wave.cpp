// Rendering the song to a WAV file: header, conversion, sizes, progress and failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <vector>

#include "player/WaveFile.h"
#include "player/WaveWriter.h"
#include "tests/support/TestSongs.h"

using namespace vantorelle;
using namespace vantorelle::test;
using namespace std::string_literals;

namespace {

// The note's second event sits at tick `ticks` and the song ends there, so the length follows from
// the arguments: 96 ticks at 96 per quarter and 500000 us is 0.5 s, or 22050 frames at 44100 Hz. A
// tempo of 0 leaves the song at 120 bpm, which the 4 Hz test counts on.
SongImageWriter song(uint32_t ticks, uint32_t tempo, uint32_t tpq = 96) {
    SongImageWriter w = simpleSong(tpq, tempo);
    w.note(0, 0, 60, 100);
    w.note(0, ticks, 60, 0);
    w.setEndToLastEvent();
    return w;
}

// Copying the bytes avoids a misaligned read. The value comes out in host order, so the host must
// be little-endian, and at + 4 must not pass the end of the string: the callers assert the file's
// size first.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The progress callback takes a bare float and no context pointer, so the values gather in a
// global. A test that records must clear it before rendering, or it sees the values of an earlier
// one.
std::vector<float> progressValues;
void recordProgress(float f) {
    progressValues.push_back(f);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

TEST(WaveFile, ConversionRoundsToEvenAndClampsSymmetrically) {
    struct Case {
        float in;
        int16_t out;
    };
    // Full scale is 32767 on both sides, so -32768 does not occur. 0.5 scales to 16383.5 and goes
    // to the even 16384; 2.5 goes to 2, where rounding halves away from zero would give 3. NaN
    // must come out as silence.
    const Case cases[] = {{1.0f, 32767},     {-1.0f, -32767},
                          {2.0f, 32767},     {-2.0f, -32767},
                          {0.5f, 16384},     {-0.5f, -16384},
                          {0.0f, 0},         {1e9f, 32767},
                          {-1e9f, -32767},   {1.0f / 32767.0f * 2.5f, 2},
                          {std::nanf(""), 0}};
    for (const Case& c : cases) {
        int16_t out;
        WaveFile::convert(&c.in, &out, 1);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // The same in a long block (eight at a time) at every position, the tail included.
    constexpr size_t kCount = sizeof cases / sizeof cases[0];
    // The lengths run from 11 to 18, so the tail varies too. NaN, the last case, is in the tail at
    // shift 0 (index 10 of 11) but inside the second block of eight at shift 5 (index 15 of 16).
    for (size_t shift = 0; shift < 8; ++shift) {
        std::vector<float> in(kCount + shift, 0.25f);
        for (size_t k = 0; k < kCount; ++k) in[shift + k] = cases[k].in;
        std::vector<int16_t> out(in.size());
        WaveFile::convert(in.data(), out.data(), in.size());
        for (size_t k = 0; k < kCount; ++k) EXPECT_EQ(out[shift + k], cases[k].out) << shift;
    }
}

// The expected values come from toPcm16 itself, so this proves that the block and single-sample
// paths agree; the fixed values in the test above pin down what they agree on.
TEST(WaveFile, BlockConversionMatchesTheSampleRule) {
    // Ties (n + 0.5) / 32767, both sides of full scale, infinities, denormals and a sweep.
    std::vector<float> in;
    for (int n = -40; n <= 40; ++n) in.push_back((static_cast<float>(n) + 0.5f) / 32767.0f);
    for (float x : {0.99998f, 0.99999f, 1.0f, 1.00001f, -0.99998f, -0.99999f, -1.0f, -1.00001f,
                    INFINITY, -INFINITY, 1e-40f, -1e-40f, -0.0f})
        in.push_back(x);
    // An amplitude of 1.2 carries the sweep past full scale on both sides, so clipped and
    // unclipped samples meet within one block.
    for (int k = 0; k < 20000; ++k) in.push_back(std::sin(0.001f * static_cast<float>(k)) * 1.2f);
    std::vector<int16_t> out(in.size());
    WaveFile::convert(in.data(), out.data(), in.size());
    for (size_t k = 0; k < in.size(); ++k) ASSERT_EQ(out[k], WaveFile::toPcm16(in[k])) << in[k];
}

// One NaN or infinity anywhere in a run (every position, runs of lengths around the
// four-lane blocks) is found; finite extremes (the largest floats, denormals, negative zero)
// are not mistaken for one.
TEST(WaveFile, AllFiniteFindsEveryNonFiniteSample) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const float extremes[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(), -0.0f, 1.0f};
    for (size_t count : {1u, 15u, 16u, 17u, 33u, 64u}) {
        std::vector<float> run(count);
        for (size_t i = 0; i < count; ++i) run[i] = extremes[i % 5];
        EXPECT_TRUE(allFinite(run.data(), count)) << count;
        for (size_t at = 0; at < count; ++at)
            for (float x : bad) {
                std::vector<float> broken = run;
                broken[at] = x;
                EXPECT_FALSE(allFinite(broken.data(), count)) << count << " " << at << " " << x;
            }
    }
}

TEST(WaveFile, DataSizeIsTheExactTickConversion) {
    // 1000 ticks at 451128 us per quarter, 96 ticks per quarter.
    const uint32_t ticks = 1000, tempo = 451128;
    auto p = openPlayer(song(ticks, tempo));
    const std::string path = tempPath("exact.wav");
    ASSERT_TRUE(p->renderToWave(path.c_str(), nullptr));
    const std::string file = readFile(path);
    // 441 / 10000 is 44100 / 1000000 reduced. The product is 198947448000, too large for 32 bits,
    // hence the widening; divided by 960000 it is 207236.925, and the fraction of a frame is
    // dropped: 207236.
    const uint32_t frames = uint32_t(uint64_t(ticks) * 441 * tempo / (96 * 10000ull));
    ASSERT_EQ(file.size(), 44 + 4ull * frames);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 beyond the data.
    EXPECT_EQ(le32(file, 4), 4 * frames + 36);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(file, 16), 16u);
    // Two neighbouring 16-bit fields are read as one word, the first in the low half. Offset 32
    // works the same way: 4 bytes a frame, then 16 bits a sample.
    EXPECT_EQ(le32(file, 20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(le32(file, 24), 44100u);
    EXPECT_EQ(le32(file, 28), 176400u);
    EXPECT_EQ(le32(file, 32), 4u | 16u << 16);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(le32(file, 40), 4 * frames);
    // Success leaves the player rewound and ended, open, with the fade cleared.
    EXPECT_EQ(p->state, SongPlayer::kEnded);
    EXPECT_TRUE(p->opened);
    EXPECT_EQ(p->sequencer.currentTime, 0u);
    std::remove(path.c_str());
}

TEST(WaveFile, ReplacesAnExistingFile) {
    auto p = openPlayer(song(96, 500000));
    const std::string path = tempPath("replace.wav");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // Longer than the new file's 88244 bytes, so an overwrite without truncation would show in
        // the size.
        const std::string junk(200000, 'j');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(p->renderToWave(path.c_str(), nullptr));
    EXPECT_EQ(readFile(path).size(), 44u + 4u * 22050u);
    EXPECT_FALSE(exists(path + ".part"));
    std::remove(path.c_str());
}

TEST(WaveFile, ProgressRisesToJustAboveOne) {
    // 5.5 quarters at 120 bpm: 2.75 s, so lengthMs is 2000 and the last value is 2.75 / 2.
    auto p = openPlayer(song(528, 500000));
    const std::string path = tempPath("progress.wav");
    progressValues.clear();
    ASSERT_TRUE(p->renderToWave(path.c_str(), recordProgress));
    ASSERT_FALSE(progressValues.empty());
    // Chunks of at most 5512 frames: at least eight reports a second.
    EXPECT_GE(progressValues.size(), 22u);
    for (size_t i = 1; i < progressValues.size(); ++i)
        EXPECT_GT(progressValues[i], progressValues[i - 1]);
    // The divisor uses the length in whole seconds, so the last value is 1.375: a progress display
    // has to cope with more than 1.
    EXPECT_FLOAT_EQ(progressValues.back(), float(121275.0 * 4 * 1000 / (4.0 * 2000 * 44100)));
    std::remove(path.c_str());
}

// With a length of 0 the usual quotient would divide by zero; the reports must still stay above 0
// and finish at exactly 1.
TEST(WaveFile, ProgressOfASongUnderOneSecond) {
    auto p = openPlayer(song(48, 500000));  // 0.25 s: lengthMs is 0
    ASSERT_EQ(p->lengthMs, 0u);
    const std::string path = tempPath("short.wav");
    progressValues.clear();
    ASSERT_TRUE(p->renderToWave(path.c_str(), recordProgress));
    ASSERT_FALSE(progressValues.empty());
    for (float f : progressValues) EXPECT_TRUE(f > 0.0f && f <= 1.0f) << f;
    EXPECT_EQ(progressValues.back(), 1.0f);
    std::remove(path.c_str());
}

TEST(WaveFile, FloatFormatAndFrameLimit) {
    auto p = openPlayer(song(960, 500000));
    const std::string path = tempPath("float.wav");
    WaveOptions options;
    options.format = SampleFormat::Float32;
    // The whole song would be 5 s, 220500 frames, so the limit is what ends the rendering.
    options.maxFrames = 1000;
    ASSERT_TRUE(p->renderToWave(path.c_str(), nullptr, options));
    const std::string file = readFile(path);
    ASSERT_EQ(file.size(), 44u + 8u * 1000u);
    EXPECT_EQ(le32(file, 20), 3u | 2u << 16);  // IEEE float, two channels
    EXPECT_EQ(le32(file, 32), 8u | 32u << 16);
    EXPECT_EQ(le32(file, 40), 8000u);
    // Cut short by the limit, the player is left as after a whole song: rewound and ended.
    EXPECT_EQ(p->state, SongPlayer::kEnded);
    EXPECT_FALSE(p->isPlaying());
    std::remove(path.c_str());
}

TEST(WaveFile, RatesBelowEightHertzStillReachTheEnd) {
    // At 4 Hz an eighth of a second is no frame at all; chunks of one frame carry the song.
    auto p = openPlayer(song(960, 0), 4);  // 10 quarters at 120 bpm: 20 frames
    const std::string path = tempPath("slow.wav");
    ASSERT_TRUE(p->renderToWave(path.c_str(), nullptr));
    EXPECT_EQ(readFile(path).size(), 44u + 4u * 20u);
    EXPECT_EQ(p->state, SongPlayer::kEnded);
    std::remove(path.c_str());
}

// A failure leaves the player stopped, not ended as after a success, and the song stays open.
TEST(WaveFile, FileThatCannotBeCreated) {
    auto p = openPlayer(song(96, 500000));
    EXPECT_FALSE(p->renderToWave("/nonexistent-dir/x.wav", nullptr));
    EXPECT_EQ(p->lastIoError, ENOENT);
    EXPECT_EQ(p->state, SongPlayer::kStopped);
    EXPECT_TRUE(p->opened);
}

TEST(WaveFile, WriteErrorFailsAndLeavesNoFile) {
    // A file size limit makes the writes fail part way through.
    auto p = openPlayer(song(9600, 500000));  // 50 s, about 8.8 MB
    const std::string path = tempPath("limit.wav");
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering the soft limit alone allows it to be raised again afterwards without privileges.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and handler are restored, so that test output
    // is not written under the limit.
    const bool ok = p->renderToWave(path.c_str(), nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(p->lastIoError, EFBIG);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".part"));
    EXPECT_EQ(p->state, SongPlayer::kStopped);
    EXPECT_TRUE(p->opened);
}

TEST(WaveFile, EveryRenderingStartsFromAFreshEngine) {
    auto p = openPlayer(song(960, 500000));
    const std::string a = tempPath("a.wav"), b = tempPath("b.wav");
    ASSERT_TRUE(p->renderToWave(a.c_str(), nullptr));
    // Playing 3000 frames leaves the engine in mid-song; anything carried over into the next
    // rendering would make the two files differ.
    p->play(0);
    std::vector<float> buffer(2 * 3000);
    p->render(buffer.data(), 3000, 0);
    ASSERT_TRUE(p->renderToWave(b.c_str(), nullptr));
    EXPECT_TRUE(readFile(a) == readFile(b));  // not EXPECT_EQ: megabytes of output on failure
    std::remove(a.c_str());
    std::remove(b.c_str());
}

TEST(WaveFile, PastTheRiffLimitTheHeaderIsRf64) {
    // The limit is lowered so that a short song crosses it; at the limit itself RIFF stays.
    auto p = openPlayer(song(96, 500000));  // 22050 frames, 88200 bytes of data
    const uint64_t data = 4 * 22050;
    struct Case {
        uint64_t limit;
        bool rf64;
    };
    // The limit applies to the data bytes alone: 88200 against a limit of 88200 stays RIFF,
    // against 88199 it becomes RF64.
    for (const Case c : {Case{data, false}, Case{data - 1, true}, Case{1000, true}}) {
        SCOPED_TRACE(c.limit);
        const std::string path = tempPath("rf64.wav");
        WaveOptions options;
        options.riffLimit = c.limit;
        ASSERT_TRUE(p->renderToWave(path.c_str(), nullptr, options));
        const std::string f = readFile(path);
        // Removed before the checks, so a failed assertion leaves no file behind.
        std::remove(path.c_str());
        if (!c.rf64) {
            EXPECT_EQ(f.size(), 44 + data);
            EXPECT_EQ(f.substr(0, 4), "RIFF");
            continue;
        }
        // The ds64 chunk adds 36 bytes to the 44: an 8-byte chunk header and 28 bytes of content.
        ASSERT_EQ(f.size(), 80 + data);
        auto le64 = [&](size_t at) {
            return uint64_t(le32(f, at)) | uint64_t(le32(f, at + 4)) << 32;
        };
        EXPECT_EQ(f.substr(0, 4), "RF64");
        // The 32-bit sizes, here and at offset 76, are filled with ones; the real ones are the
        // 64-bit values in ds64.
        EXPECT_EQ(le32(f, 4), 0xFFFFFFFFu);
        EXPECT_EQ(f.substr(8, 8), "WAVEds64");
        EXPECT_EQ(le32(f, 16), 28u);
        EXPECT_EQ(le64(20), f.size() - 8);
        EXPECT_EQ(le64(28), data);
        EXPECT_EQ(le64(36), 22050u);
        EXPECT_EQ(le32(f, 44), 0u);
        // The s suffix keeps the zero bytes; as a plain C string the literal would end after \x10.
        EXPECT_EQ(f.substr(48, 8), "fmt \x10\0\0\0"s);
        EXPECT_EQ(le32(f, 56), 1u | 2u << 16);
        EXPECT_EQ(le32(f, 60), 44100u);
        EXPECT_EQ(f.substr(72, 4), "data");
        EXPECT_EQ(le32(f, 76), 0xFFFFFFFFu);
    }
}
