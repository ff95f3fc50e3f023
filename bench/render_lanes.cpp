// The embedded song rendered on the calling thread at one lane width, into a WAV file whose bytes
// are vantorelle-render's (every lane width gives the same bits, so the files compare with cmp),
// and the rendering's time. The web edition runs the four-lane kernels: width 4 here is their
// native cost.
//     build/bench/render_lanes --lanes 4 [--format f32] [--rounds N] [-o FILE]
// Prints, per round, the seconds spent rendering (the file's writing left out) and the multiple
// of real time; the file is the last round's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "data/EmbeddedSong.h"
#include "io/ByteSink.h"
#include "player/SongPlayer.h"

using namespace vantorelle;

namespace {

constexpr int32_t kRate = 44100;

struct MemorySink final : ByteSink {
    std::vector<unsigned char> bytes;
    bool write(const void* data, size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: render_lanes [--lanes 2|4|8] [--format s16|f32] [--rounds N] [-o FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int lanes = 0;
    int rounds = 1;
    const char* output = nullptr;
    WaveOptions options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--lanes") && hasValue) {
            lanes = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rounds") && hasValue) {
            rounds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "-o") && hasValue) {
            output = argv[++i];
        } else if (!std::strcmp(argv[i], "--format") && hasValue) {
            const char* f = argv[++i];
            if (!std::strcmp(f, "f32"))
                options.format = SampleFormat::Float32;
            else if (std::strcmp(f, "s16"))
                return usage();
        } else {
            return usage();
        }
    }
    if (rounds < 1) return usage();
    auto player = std::make_unique<SongPlayer>();
    if (!player->open(kEmbeddedSong, kEmbeddedSongSize, kRate, nullptr)) {
        std::fprintf(stderr, "render_lanes: the embedded song does not open\n");
        return 1;
    }
    player->engine.setLaneWidth(lanes);
    MemorySink sink;
    for (int r = 0; r < rounds; ++r) {
        sink.bytes.clear();
        sink.bytes.reserve(64u << 20);
        const auto start = std::chrono::steady_clock::now();
        if (!player->renderToSink(sink, nullptr, options)) {
            std::fprintf(stderr, "render_lanes: the rendering failed\n");
            return 1;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double songSeconds = static_cast<double>(player->lengthFrames) / kRate;
        std::printf("lanes %d: %.3f s, %.1fx real time\n", player->engine.laneWidth, seconds,
                    songSeconds / seconds);
    }
    if (output) {
        FILE* f = std::fopen(output, "wb");
        if (!f || std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), f) != sink.bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "render_lanes: %s: cannot write\n", output);
            return 1;
        }
    }
    return 0;
}
