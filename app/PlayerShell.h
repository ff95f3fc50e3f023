#pragma once
#include <cstddef>
#include <cstdint>

#include "output/SoundStream.h"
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

}  // namespace vantorelle
