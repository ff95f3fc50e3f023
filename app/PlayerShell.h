#pragma once
#include <cstddef>
#include <cstdint>

#include "output/SoundStream.h"
#include "player/SongImage.h"
#include "player/SongPlayer.h"

namespace vantorelle {

// The program-wide player and sound output.
extern SongPlayer player;
extern SoundStream stream;

// The sound output's fill callback: renders the player given as context, in overwrite mode.
void fillFromPlayer(void* context, float* buffer, uint32_t frames);

// Opens the player on the song image (positions and fade times in milliseconds; rate 0 means
// 44100 Hz) and starts the sound output on it. The player's result is not looked at: a song
// that does not open plays silence. Returns whether the sound output runs.
bool startPlayer(const uint8_t* image, size_t size, int32_t sampleRate, void* window);

// The song a player program plays: the one appended to its own file (by vantorelle-songc
// --player), else the one packed into it at build time (data/PackedSong.h).
struct ProgramSong {
    uint8_t* image = nullptr;  // unpacked, kept for the whole run
    size_t size = 0;
    PlayerTexts texts;
    char problem[320] = {};  // why there is no song to play
};

// Finds and unpacks the song. own is the program's own file, named ownName in the messages (null
// when it could not be read: then only the packed-in song is looked for). False with song.problem
// when the appended song is damaged (cut short, altered, no valid image) or the program carries no
// song at all.
bool loadProgramSong(const uint8_t* own, size_t ownSize, const char* ownName, ProgramSong& song);

// readOwnProgram and loadProgramSong: the song the program plays. The problems go to stderr
// (the shell shows song.problem its own way too).
bool findProgramSong(ProgramSong& song);

// Reads the running program's own file into memory (malloc) and names it in name (UTF-8);
// false with problem (the file and the system's reason) when it cannot. Platform code:
// app/OwnProgramPosix.cpp, app/win.
inline constexpr size_t kNameCapacity = 1024;
bool readOwnProgram(uint8_t** data, size_t* size, char (&name)[kNameCapacity], char* problem,
                    size_t capacity);

}  // namespace vantorelle
