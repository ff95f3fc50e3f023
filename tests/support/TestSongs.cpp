/*
 * Builds the patches, globals and song images that the suites render, and adds helpers to hash
 * float output and to handle files. The neutral patch is the base: the sine patch changes a copy
 * of it, and simpleSong puts it into a one-patch bank beside neutral globals. openPlayer turns
 * such a writer into image bytes and opens a player on them. A failed step is a non-fatal
 * expectation, so the calling test runs on with an empty image or an unopened player.
 */
#include "tests/support/TestSongs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace vantorelle::test {

PatchRecord neutralPatch() {
    PatchRecord p;
    p.voice.fill(0);
    p.channel.fill(0);
    p.voice[kParamPan] = 64;  // centre
    p.voice[kParamTranspose] = 64;
    for (int osc : {kParamOsc1, kParamOsc2, kParamOsc3}) {
        p.voice[osc + kOscCoarse] = 64;
        p.voice[osc + kOscFine] = 64;
    }
    p.voice[kParamFilterBalance] = 64;
    p.voice[kParamEnv1 + kEnvSustain] = 127;
    p.voice[kParamEnv1 + kEnvSustainRate] = 64;  // hold
    p.voice[kParamEnv1 + kEnvGain] = 127;
    p.voice[kParamEnv2 + kEnvSustainRate] = 64;
    p.channel[kChannelVolume] = 127;
    p.channel[kChannelModDelay + kModDelayMix] = 64;  // chorus off
    p.channel[kChannelModDelay + kModDelayFeedback] = 64;
    p.channel[kChannelModDelay + kModDelayPhase] = 64;
    p.channel[kChannelCompressor + kCompOutGain] = 64;  // unity
    p.polyphony = 16;
    return p;
}

PatchRecord sinePatch() {
    PatchRecord p = neutralPatch();
    p.voice[kParamOsc1 + kOscMode] = 3;  // sine
    p.voice[kParamOsc1 + kOscGain] = 100;
    return p;
}

std::vector<uint8_t> neutralGlobals() {
    // One byte past the 22 read, as the embedded song stores them.
    std::vector<uint8_t> g(kGlobalParamCount + 1, 0);
    g[kGlobalDelay + kModDelayMix] = 64;  // delay off
    g[kGlobalDelay + kModDelayFeedback] = 64;
    g[kGlobalHighCut] = 127;  // high cut off
    g[kGlobalCompressor + kCompOutGain] = 64;
    return g;
}

SongImageWriter simpleSong(uint32_t ticksPerQuarter, uint32_t microsPerQuarter) {
    SongImageWriter w;
    w.ticksPerQuarter = ticksPerQuarter;
    if (microsPerQuarter) w.tempos.push_back({0, microsPerQuarter});
    w.patchBank = SongImageWriter::buildPatchBank({neutralPatch()});
    w.globals = neutralGlobals();
    return w;
}

std::vector<uint8_t> buildImage(const SongImageWriter& writer) {
    std::string error;
    auto image = writer.build(&error);
    EXPECT_TRUE(image.has_value()) << error;
    return image.value_or(std::vector<uint8_t>{});
}

OpenedPlayer openPlayer(const SongImageWriter& writer, int32_t rate) {
    OpenedPlayer p;
    // The image goes into the result first, because open gets a pointer to its bytes; returning
    // the struct keeps that pointer valid, since a moved vector keeps its heap buffer.
    p.image = buildImage(writer);
    p.player = std::make_unique<SongPlayer>();
    p.player->timeUnitsPerSecond = 1000;
    ParseError error;
    EXPECT_TRUE(p.player->open(p.image.data(), p.image.size(), rate, &error))
        << error.offset << ": " << error.message;
    return p;
}

uint64_t hashFloats(const float* data, size_t count) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &data[i], 4);
        for (int k = 0; k < 4; ++k) {
            // Bytes are taken low end first by shifting, so the hash does not depend on the host's
            // byte order.
            h ^= (bits >> (8 * k)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The process id keeps test processes running in
    // parallel apart, while one name gives the same path throughout a process.
    return std::string(dir && *dir ? dir : "/tmp") + "/vantorelle-test-" +
           std::to_string(getpid()) + "-" + name;
}

}  // namespace vantorelle::test
