#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/SongImageCodec.h"

namespace vantorelle {

inline constexpr int kStreamsPerTrack = 10;  // note, program, pitch bend, controllers 1..7
inline constexpr int kNoteStream = 0;
inline constexpr int kProgramStream = 1;
inline constexpr int kPitchBendStream = 2;
inline constexpr int kFirstControllerStream = 3;
inline constexpr int kTrackCount = 16;
inline constexpr int kSpeechTextCount = 256;
inline constexpr uint32_t kMaxGlobalsSize = 16384;
inline constexpr uint32_t kMaxPatchBankSize = 1048576;
inline constexpr uint32_t kSpeechBlockLimit = 8192;  // sizes from here on skip the block
// The largest song image the tools read (the embedded song is about a quarter of a megabyte);
// anything longer is refused before it fills the memory.
inline constexpr size_t kMaxImageSize = size_t(64) << 20;
inline constexpr int kGlobalEventSize = SongImageCodec::kGlobalEventSize;

// Record size in bytes (= number of planes) of each stream of a track.
inline constexpr int streamRecordSize(int stream) {
    return stream == kNoteStream || stream == kPitchBendStream ? 5 : 4;
}

// A plane-coded stream: count records, plane k at data + k * count.
struct EventStream {
    uint32_t count;
    const uint8_t* data;
};

struct ChannelTrack {
    EventStream streams[kStreamsPerTrack];
};

// Pointers into a parsed song image; the image must outlive the view.
struct SongView {
    uint32_t ticksPerQuarter;
    uint32_t tickDivisor;  // ticksPerQuarter * 10000
    uint32_t endTime;
    uint32_t globalEventCount;
    const uint8_t* globalEvents;
    ChannelTrack tracks[kTrackCount];
    uint32_t globalsSize;
    const uint8_t* globals;
    uint32_t patchBankSize;
    const uint8_t* patchBank;
    uint32_t speechSize;
    const uint8_t* speechBlock;  // null when the song has no speech block
    const char* speechTexts[kSpeechTextCount];
    // The player block's texts (window title, address label, Render Wave file name); null when
    // the image has no player block. Only the bounded parse reads it.
    const char* title;
    const char* address;
    const char* waveFile;
};

// The texts a player shows for a song, and the name its Render Wave writes. A song without a
// player block gets the embedded song's own.
struct PlayerTexts {
    const char* title = "Vantorelle - morvelund";
    const char* address = "www.morvelund.org";
    const char* waveFile = "kelmoth qz1998 - vantorelle.wav";
};
PlayerTexts playerTexts(const SongView& view);

// Why a player text cannot stand, or null when it can: each is at most kMaxPlayerText bytes
// without control characters, and the file name is a plain name (no folder, not "." or "..").
inline constexpr size_t kMaxPlayerText = 200;
const char* playerTextProblem(const char* text, bool fileName);

// Where and why a bounded parse refused an image.
struct ParseError {
    size_t offset = 0;
    std::string message;
};

// Parses a trusted image whose length is not known: only the sizes of the two parameter blocks
// are checked (plus a non-zero tick division, which the step timing divides by).
bool parseSongImage(const uint8_t* image, SongView& view);

// Parses an image of known length: every count, size and offset must stay inside it, every
// speech text must end inside the speech block, and the patch bank must hold whole records.
bool parseSongImage(const uint8_t* image, size_t length, SongView& view, ParseError* error);

}  // namespace vantorelle
