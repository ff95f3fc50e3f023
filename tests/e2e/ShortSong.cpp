// vantorelle-e2e-song OUTPUT: writes a four-second song image (eight sine notes at 120 quarter
// notes a minute), so that the end-to-end test can play a song to its end quickly.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/TestSongs.h"

using namespace vantorelle;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantorelle-e2e-song OUTPUT\n");
        return 2;
    }
    constexpr uint32_t kQuarter = 96;  // ticks; 0.5 s at 500000 us per quarter
    SongImageWriter w = test::simpleSong(kQuarter, 500000);
    w.patchBank = SongImageWriter::buildPatchBank({test::sinePatch()});
    const uint8_t keys[] = {60, 64, 67, 72, 67, 64, 60, 55};
    for (uint32_t i = 0; i < 8; ++i) {
        w.note(0, i * kQuarter, keys[i], 100);
        w.note(0, i * kQuarter + kQuarter * 3 / 4, keys[i], 0);
    }
    w.setEndToLastEvent();
    std::string error;
    const auto image = w.build(&error);
    if (!image) {
        std::fprintf(stderr, "vantorelle-e2e-song: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    return out ? 0 : 1;
}
