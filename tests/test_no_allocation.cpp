// Rendering never allocates: every buffer of the engine, the voices, the effects and the speech
// voice is part of the records. This binary counts every call of operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace vantorelle;

TEST(NoAllocation, PlayingTheEmbeddedSongAllocatesNothing) {
    static SongPlayer player;
    player.timeUnitsPerSecond = 1000;
    ParseError error;
    ASSERT_TRUE(player.open(kEmbeddedSong, kEmbeddedSongSize, 44100, &error)) << error.message;
    static float buffer[2 * 4096];
    const long counted = allocations.load();
    ::operator delete(::operator new(16));  // the counter is live (a direct call is never elided)
    ASSERT_EQ(allocations.load() - counted, 1);
    const long before = allocations.load();
    player.play(0);
    // Forty seconds in the sound output's call sizes: every sequencer step, voice allocation
    // and stealing, channel strip, master effect and the speech voice on the way.
    uint32_t done = 0, n = 1024;
    while (done < 40u * 44100u) {
        player.render(buffer, n, 0);
        done += n;
        n = n % 4000 + 8;
    }
    player.stop(100);
    player.render(buffer, 4096, 0);
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_TRUE(player.opened);
}
