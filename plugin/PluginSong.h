#pragma once
// The sounds of a song without its score: the patch bank, the global settings and the speech
// texts. This is the plugin's state; it is saved as a song image with empty tracks and exported
// as a song file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "player/SongImage.h"
#include "synth/SynthEngine.h"
#include "tools/songc/SongFile.h"

namespace vantorelle::plugin {

inline constexpr int kEngineTextCount = 64;  // the speech voice's text slots

struct PluginSong {
    std::vector<uint8_t> bank;  // patch bank bytes: offset table, then the records
    std::array<uint8_t, kGlobalValueCount> globals{};
    std::vector<std::string> texts;  // slot 0 first, at most kEngineTextCount
    // The sounds' names by program, as a song file gives them; a song image has none.
    std::vector<std::string> names;
    std::string origin;  // the file loadFile read, empty for other sources
    // setSpeechTexts' table: pointers into texts, null beyond them. Rebuilt by every load.
    std::array<const char*, kEngineTextCount> textPointers{};

    PluginSong() = default;
    PluginSong(const PluginSong& other) { *this = other; }
    PluginSong& operator=(const PluginSong& other);
    // Exchanges the contents without allocating (the audio thread takes a loaded song so).
    void swap(PluginSong& other);

    // Where a file comes from: a state folder is the host's and the plugin's own, where a
    // symbolic link is never followed.
    enum class Place { kChosen, kStateFolder };

    // Takes the sounds of a song image (bounded parse; the score is ignored). Refused: bytes
    // after the image's end, and a global or patch parameter above 127 (the engine's
    // coefficients are stable only inside 0..127).
    bool loadImage(const uint8_t* image, size_t size, std::string& error);
    // Takes the sounds of a song file's text (its MIDI file is not read); name is for messages.
    // The reader's warnings (such as a text given as words, silent here) go to warnings.
    bool loadSongFile(const std::string& text, const std::string& name, std::string& error,
                      std::vector<std::string>& warnings);
    // Either of the two, by the file's first bytes. Only a regular file is read: a FIFO, a
    // device or a folder is refused with the reason, and nothing is waited on.
    bool loadFile(const std::string& path, std::string& error, std::vector<std::string>& warnings,
                  Place place = Place::kChosen);
    // The first value the engine cannot play: "global highCut = 187 is outside 0..127".
    bool check(std::string& error) const;

    // A song image holding these sounds and an empty score.
    std::vector<uint8_t> image() const;
    // The sounds as a song file's contents (midi = "score.mid", as the compiler's dump writes).
    // Fails for a bank the song file cannot express (values above 127, a foreign layout).
    bool source(songc::SongSource& song, std::string& error) const;

    // The names one a line, and back (a state keeps them beside the image).
    std::string namesText() const;
    void setNames(std::string_view text);

    uint32_t programCount() const;
    // The record of a program, or null when the bank has no such program.
    uint8_t* record(uint32_t program);
    const uint8_t* record(uint32_t program) const;

    // How many of a program's routes lie inside the bank (0 for a program it does not have).
    uint32_t routeCount(uint32_t program) const;

    // Starts an engine with these sounds, as the song player's rewind does.
    void startEngine(SynthEngine& engine, int32_t rate) const;
    void applyGlobals(SynthEngine& engine) const;

  private:
    // The sounds of a parsed image, checked.
    bool takeView(const SongView& view, std::string& error);
    void pointTexts();
};

// Writes a file of the plugin's own into a state folder: always as a new file (a uniquely named
// temporary file beside it, renamed over the name once complete), so whatever stood at the name
// (a symbolic link, a FIFO, another program's file) is replaced, never followed or opened.
bool writeStateFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace vantorelle::plugin
