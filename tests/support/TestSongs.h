#pragma once
// Fixtures shared by the suites: a neutral patch, images built from events, a player opened on
// an image, and a hash of rendered float output.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/SongImageWriter.h"
#include "player/SongPlayer.h"

namespace vantorelle::test {

// A patch that adds nothing of its own: every oscillator off, filters bypassed, neutral strip
// (volume 127, sends 0, chorus mix 64, compressor off), polyphony 16.
PatchRecord neutralPatch();

// The neutral patch with oscillator 1 a sine at gain 100.
PatchRecord sinePatch();

// A writer with one neutral patch, the given tempo (0 = no tempo event) and neutral globals.
SongImageWriter simpleSong(uint32_t ticksPerQuarter = 96, uint32_t microsPerQuarter = 500000);

// Globals that leave the master section transparent: no reverb or delay, low cut lowest,
// high cut off, compressor off.
std::vector<uint8_t> neutralGlobals();

std::vector<uint8_t> buildImage(const SongImageWriter& writer);

// A player (heap allocated: the record is several megabytes) holding its own copy of the image.
struct OpenedPlayer {
    std::vector<uint8_t> image;
    std::unique_ptr<SongPlayer> player;
    SongPlayer* operator->() { return player.get(); }
};
OpenedPlayer openPlayer(const SongImageWriter& writer, int32_t rate = 44100);

// FNV-1a over the bit patterns of the floats.
uint64_t hashFloats(const float* data, size_t count);

std::string readFile(const std::string& path);
std::string tempPath(const std::string& name);

}  // namespace vantorelle::test
