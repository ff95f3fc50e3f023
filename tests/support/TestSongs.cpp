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
    p.voice[0] = 64;  // pan centre
    p.voice[1] = 64;  // no transposition
    for (int o = 0; o < 3; ++o) {
        p.voice[2 + 6 * o + 2] = 64;  // coarse
        p.voice[2 + 6 * o + 3] = 64;  // fine
    }
    p.voice[27] = 64;  // filter balance
    p.voice[35] = 64;  // env1 sustain rate: hold
    p.voice[34] = 127;
    p.voice[37] = 127;
    p.voice[41] = 64;
    p.channel[0] = 127;  // volume
    p.channel[13] = 64;  // chorus mix: off
    p.channel[14] = 64;  // chorus feedback 0
    p.channel[19] = 64;
    p.channel[28] = 64;  // compressor output gain 1
    p.polyphony = 16;
    return p;
}

PatchRecord sinePatch() {
    PatchRecord p = neutralPatch();
    p.voice[2] = 3;    // osc1 mode: sine
    p.voice[7] = 100;  // osc1 gain
    return p;
}

std::vector<uint8_t> neutralGlobals() {
    std::vector<uint8_t> g(23, 0);
    g[4] = 64;  // delay mix: off
    g[5] = 64;
    g[12] = 127;  // high cut off
    g[21] = 64;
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
    return std::string(dir && *dir ? dir : "/tmp") + "/vantorelle-test-" +
           std::to_string(getpid()) + "-" + name;
}

}  // namespace vantorelle::test
