#include "app/PlayerShell.h"

namespace vantorelle {

SongPlayer player;
SoundStream stream;

namespace {

constexpr int32_t kMilliseconds = 1000;  // time units per second
constexpr int32_t kDefaultSampleRate = 44100;

void lockStream(void* s) {
    static_cast<SoundStream*>(s)->lockFill();
}
void unlockStream(void* s) {
    static_cast<SoundStream*>(s)->unlockFill();
}

}  // namespace

void fillFromPlayer(void* context, float* buffer, uint32_t frames) {
    static_cast<SongPlayer*>(context)->render(buffer, frames, 0);
}

bool startPlayer(const uint8_t* image, size_t size, int32_t sampleRate, void* window) {
    player.timeUnitsPerSecond = kMilliseconds;
    player.opened = 0;
    // Play, stop and file rendering change the player's state under the fill lock, so a fill in
    // progress never overlaps a rewind.
    player.setFillLock(&lockStream, &unlockStream, &stream);
    player.open(image, size, sampleRate != 0 ? sampleRate : kDefaultSampleRate, nullptr);
    return stream.open(&fillFromPlayer, &player, window);
}

}  // namespace vantorelle
