/*
 * Holds the program's one player and one sound output, ties them together and picks a song to
 * play. The sound output calls back for samples and the callback renders the player straight into
 * its buffer; the player in turn holds the output's fill lock while its own state changes.
 * Choosing a song is a separate path: the program's own file is read, a song appended to it goes
 * before the built-in one, and the choice is unpacked and parsed into memory that stays with the
 * caller.
 */
#include "app/PlayerShell.h"

#include <cstdio>
#include <cstdlib>

#include "data/PackedSong.h"
#include "player/SongPack.h"

namespace vantorelle {

SongPlayer player;
SoundStream stream;

namespace {

constexpr int32_t kMilliseconds = 1000;  // time units per second
constexpr int32_t kDefaultSampleRate = 44100;

// The player knows its lock only as two plain functions and a pointer; s is the stream that
// startPlayer hands to setFillLock.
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
    // Last, because the output may ask for samples as soon as it runs, and the player must have
    // its song and lock by then.
    return stream.open(&fillFromPlayer, &player, window);
}

bool loadProgramSong(const uint8_t* own, size_t ownSize, const char* ownName, ProgramSong& song) {
    const uint8_t* packed = kPackedSong;
    size_t packedSize = kPackedSongSize;
    const char* which = "the song built into the program";
    if (own) {
        const uint8_t* appended = nullptr;
        size_t appendedSize = 0;
        char problem[200];
        // A damaged appended song ends the search; the built-in one is used only when nothing is
        // appended.
        switch (findAppendedSong(own, ownSize, &appended, &appendedSize, problem, sizeof problem)) {
            case AppendedSong::kDamaged:
                std::snprintf(song.problem, sizeof song.problem,
                              "%s: %s; the player will not play it", ownName, problem);
                return false;
            case AppendedSong::kFound:
                packed = appended;
                packedSize = appendedSize;
                which = "the song appended to the program";
                break;
            case AppendedSong::kNone:
                break;
        }
    }
    if (packedSize == 0) {
        std::snprintf(song.problem, sizeof song.problem,
                      "this player carries no song: vantorelle-songc --player appends one");
        return false;
    }
    const size_t length = packedSongLength(packed, packedSize);
    // A length over the limit leaves image null, which the next test reports as a song that does
    // not unpack. Zero asks for one byte, since malloc(0) may give null.
    song.image =
        length <= kMaxImageSize ? static_cast<uint8_t*>(std::malloc(length ? length : 1)) : nullptr;
    SongView view;
    ParseError error;
    if (!song.image || !unpackSong(packed, packedSize, song.image, length)) {
        std::snprintf(song.problem, sizeof song.problem, "%s does not unpack", which);
    } else if (!parseSongImage(song.image, length, view, &error)) {
        std::snprintf(song.problem, sizeof song.problem, "%s is no valid song image: byte %zu: %s",
                      which, error.offset, error.message.c_str());
    } else {
        song.size = length;
        song.texts = playerTexts(view);
        return true;
    }
    std::free(song.image);
    song.image = nullptr;
    return false;
}

bool findProgramSong(ProgramSong& song) {
    uint8_t* own = nullptr;
    size_t ownSize = 0;
    char name[kNameCapacity] = "the program";
    char problem[320];
    if (!readOwnProgram(&own, &ownSize, name, problem, sizeof problem))
        std::fprintf(stderr, "vantorelle: %s; playing the song built in\n", problem);
    const bool found = loadProgramSong(own, ownSize, name, song);
    // The song was unpacked into its own buffer, so the file's bytes can go.
    std::free(own);
    if (!found) std::fprintf(stderr, "vantorelle: %s\n", song.problem);
    return found;
}

}  // namespace vantorelle
