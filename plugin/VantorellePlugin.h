#pragma once
// The synthesizer as an LV2 instrument: one atom input carrying MIDI on all 16 channels and
// patch messages, one atom output answering them (and telling the editor the sounds' names and
// routes), stereo audio out. The instance owns an engine and a song's sounds (PluginSong); the
// host's events reach the engine at their frames, so a host that delivers the song's events at
// the song player's frames gets the player's output with any block size.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "plugin/PluginParams.h"
#include "plugin/PluginSong.h"
#include "plugin/SongMailbox.h"
#include "synth/SynthEngine.h"

namespace vantorelle::plugin {

enum PortIndex : uint32_t { kControlPort = 0, kNotifyPort = 1, kLeftPort = 2, kRightPort = 3 };

struct PluginUris {
    LV2_URID atomChunk, atomInt, atomLong, atomFloat, atomDouble, atomBool, atomPath, atomString,
        atomUrid, atomObject;
    LV2_URID midiEvent;
    LV2_URID patchGet, patchSet, patchProperty, patchValue;
    LV2_URID stateSong;
    // The song file parameter (atom:Path), also the state key of the exported song file.
    LV2_URID songFile;
    // The sounds' names (atom:String), also their state key.
    LV2_URID soundNames;
    LV2_URID routes;      // read-only text
    LV2_URID editorText;  // the kind of message that carries those texts
    LV2_URID params[kPluginParamCount];
    // (URID, parameter index) by URID, for finding a message's parameter.
    std::pair<LV2_URID, int> byUrid[kPluginParamCount];

    void map(LV2_URID_Map* map);
    // The parameter a URID names, or -1.
    int find(LV2_URID urid) const;
};

struct VantorellePlugin {
    // Ports.
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* left = nullptr;
    float* right = nullptr;

    LV2_URID_Map* urids = nullptr;
    LV2_Worker_Schedule* worker = nullptr;  // optional: loading a song file while running
    LV2_Log_Logger logger{};
    PluginUris uris{};
    LV2_Atom_Forge forge{};
    int32_t sampleRate = 0;

    std::unique_ptr<SynthEngine> engine;
    // The sounds the engine plays; changed on the audio thread (parameters, a loaded song file)
    // and by restore().
    PluginSong song;
    // Parameters still to announce on the notify port, from this index on: the table's, then
    // the song file and the names; kAnnounceEnd when none is left.
    static constexpr int kSongFileIndex = kPluginParamCount;
    static constexpr int kSoundNamesIndex = kPluginParamCount + 1;
    static constexpr int kRoutesIndex = kPluginParamCount + 2;
    static constexpr int kAnnounceEnd = kPluginParamCount + 3;
    int announceFrom = kAnnounceEnd;
    // The names and routes are sent only to whoever asked for them by name (the editor), and
    // not as patch:Set: a host that knows the writable parameters only would warn of unknown
    // ones.
    bool textsWanted = false;

    // The sounds as save() sees them, which may run on another thread while run() changes song.
    // run() publishes them at the end of every cycle that changed them.
    SongMailbox mailbox;
    bool changed = false;

    // Frames of the current run() already rendered; whether its notify sequence is open.
    uint32_t framesDone = 0;
    bool notifying = false;

    static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate,
                                  const char* bundlePath, const LV2_Feature* const* features);
    void connect(uint32_t port, void* data);
    void activate();
    void run(uint32_t frames);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle,
                          const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

    // Takes new sounds: restarts the engine with them and announces every parameter.
    void takeSong(const PluginSong& next);

    // The worker: loads song files and frees what the audio thread let go.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           uint32_t size, const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data);

  private:
    void renderUpTo(uint32_t frame);
    void handleMidi(const uint8_t* message, uint32_t size);
    void handlePatch(const LV2_Atom_Object* object, uint32_t frame);
    void setParam(int index, int value);
    int paramValue(int index) const;
    int findParam(LV2_URID urid) const;
    bool announce(int index, uint32_t frame);
    // A patch:Set of a text property: the lines, each with a line end if asked.
    bool announceRoutes(uint32_t frame);
    bool announceString(LV2_URID property, LV2_URID type, std::span<const std::string> lines,
                        bool lineEnds, uint32_t frame);
    void requestLoad(const LV2_Atom* path);
    // Swaps in a song the worker loaded; the old sounds go back to the worker to be freed.
    void takeLoaded(PluginSong* next);
};

}  // namespace vantorelle::plugin
