// Fuzzes the whole player on an image of known length: whatever the bounded parse accepts must
// open, measure, play and render without reading or writing out of bounds (address and undefined
// behaviour sanitizers) — patch values, routes, speech texts and tempos are all the input's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/SongPlayer.h"

using namespace vantorelle;

namespace {

constexpr uint32_t kFramesPerInput = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SongPlayer* player = new SongPlayer();  // several megabytes: allocated once
    static std::vector<float> buffer(2 * kFramesPerInput);
    // A copy of exactly the input's size, so any read past the end is caught.
    const std::vector<uint8_t> image(data, data + size);
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    if (!player->open(image.data(), image.size(), 44100, &error)) return 0;
    player->play(0);
    // Uneven call sizes, as the sound output asks.
    uint32_t done = 0, n = 7;
    while (done < kFramesPerInput) {
        const uint32_t k = n < kFramesPerInput - done ? n : kFramesPerInput - done;
        player->render(buffer.data(), k, 0);
        done += k;
        n = n * 5 % 997 + 1;
    }
    player->stop(0);
    return 0;
}
