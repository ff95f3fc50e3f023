/*
 * Runs the synth engine as an LV2 instrument: it plays the MIDI events of the control port, takes
 * parameter changes as patch messages, reports values on the notify port, and saves and restores
 * the sounds. run() renders up to an event's frame before handling it, so events take effect in
 * order. Changes go into song, which the engine plays from, and a copy goes to the mailbox for
 * save() on another thread. A song file is read by work() on the worker and handed back as a
 * pointer through workResponse(); the replaced song then returns to the worker to be freed.
 */
#include "plugin/VantorellePlugin.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/EmbeddedSong.h"
#include "plugin/EmbeddedSounds.h"

namespace vantorelle::plugin {

namespace {

// The engine's control tick must fit its 280-frame buses: L = R * 128 / 44100 rounded up.
constexpr double kMaxSampleRate = 96468.0;
// Every coefficient that scales with 44100 / rate (filter cutoffs, the noise filter, the
// reverb) is at most its 44100 Hz value from here up, where every setting is stable; below,
// the top cutoffs leave the filters' stable range and a song can turn to NaN.
constexpr double kMinSampleRate = 44100.0;
// One patch:Set of an integer parameter on the notify port: event header, object header, two
// properties.
constexpr uint32_t kAnnounceBytes = 80;
constexpr const char* kExportFileName = "song.toml";
// Longest song file path the worker is handed.
constexpr uint32_t kMaxPathBytes = 2048;

// Messages between run() and the worker, copied by the host.
enum WorkKind : uint32_t { kLoadSong = 1, kSongLoaded = 2, kFreeSongs = 3 };
// Sent with only the used part of path, so the size of a request varies and work() bounds the path
// by the size of the message.
struct LoadRequest {
    uint32_t kind;
    char path[kMaxPathBytes];
};
// Ownership travels with the pointer: kSongLoaded passes the song from the worker to the audio
// side, kFreeSongs passes the replaced one back to the worker, which deletes it.
struct SongMessage {
    uint32_t kind;
    PluginSong* song;
};

// The host's list ends with a null entry. A null list counts as empty, so a missing list and a
// missing feature both give null.
const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i];
    return nullptr;
}

template <typename T>
T* featureData(const LV2_Feature* const* features, const char* uri) {
    const LV2_Feature* f = findFeature(features, uri);
    return f ? static_cast<T*>(f->data) : nullptr;
}

// Paths from state:makePath and state:mapPath go back through state:freePath when the host
// offers it.
void freeStatePath(const LV2_Feature* const* features, char* path) {
    // Null is accepted so that callers can pass on a path the host did not give without testing it
    // first.
    if (!path) return;
    auto* freePath = featureData<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    if (freePath)
        freePath->free_path(freePath->handle, path);
    else
        std::free(path);
}

void logWarnings(LV2_Log_Logger& logger, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) lv2_log_warning(&logger, "vantorelle: %s\n", w.c_str());
}

// Reads an integer from any numeric value a host may send or a state may hold.
bool numberValue(const PluginUris& uris, uint32_t type, size_t size, const void* body, int& value) {
    double v;
    if (type == uris.atomInt && size >= 4)
        v = *static_cast<const int32_t*>(body);
    else if (type == uris.atomBool && size >= 4)
        v = *static_cast<const int32_t*>(body) != 0;
    else if (type == uris.atomLong && size >= 8)
        v = double(*static_cast<const int64_t*>(body));
    else if (type == uris.atomFloat && size >= 4)
        v = *static_cast<const float*>(body);
    else if (type == uris.atomDouble && size >= 8)
        v = *static_cast<const double*>(body);
    else
        return false;
    // Written as a negated range test because comparisons with NaN are false, which refuses NaN as
    // well. The bound also keeps the rounded value inside an int: 63.5 becomes 64, while 2e9 is
    // refused.
    if (!(v > -1e9 && v < 1e9)) return false;  // NaN and the absurd
    value = int(std::lround(v));
    return true;
}

// Sets a parameter in a song's sounds, clamped to its range. A program the bank does not have
// keeps nothing: the value read back stays neutral.
void setValue(PluginSong& song, int index, int value) {
    const PluginParam& param = pluginParam(index);
    // Clamping has to come before the narrowing to a byte below, which would turn 300 into 44.
    value = std::clamp(value, param.minimum, param.maximum);
    uint8_t* record = param.program >= 0 ? song.record(uint32_t(param.program)) : nullptr;
    switch (param.kind) {
        case ParamKind::kPolyphony:
            if (record) record[kPatchPolyphony] = uint8_t(value);
            break;
        case ParamKind::kPatch:
            // The engine reads the patch afresh at every control tick, so sounding voices take
            // the new value from the next one.
            if (record) record[param.index] = uint8_t(value);
            break;
        // Only the stored byte changes here. setParam() hands the globals on to the engine;
        // restore() leaves that to the restart in takeSong().
        case ParamKind::kGlobal:
            song.globals[param.index] = uint8_t(value);
            break;
    }
}

}  // namespace

// Runs once, at instantiation, because the host may lock or allocate while it maps a URI.
// Afterwards the audio thread only compares numbers.
void PluginUris::map(LV2_URID_Map* m) {
    auto u = [m](const char* uri) { return m->map(m->handle, uri); };
    atomChunk = u(LV2_ATOM__Chunk);
    atomInt = u(LV2_ATOM__Int);
    atomLong = u(LV2_ATOM__Long);
    atomFloat = u(LV2_ATOM__Float);
    atomDouble = u(LV2_ATOM__Double);
    atomBool = u(LV2_ATOM__Bool);
    atomPath = u(LV2_ATOM__Path);
    atomString = u(LV2_ATOM__String);
    atomUrid = u(LV2_ATOM__URID);
    atomObject = u(LV2_ATOM__Object);
    midiEvent = u(LV2_MIDI__MidiEvent);
    patchGet = u(LV2_PATCH__Get);
    patchSet = u(LV2_PATCH__Set);
    patchProperty = u(LV2_PATCH__property);
    patchValue = u(LV2_PATCH__value);
    const std::string base = kPluginUri;
    stateSong = u((base + "#song").c_str());
    songFile = u((base + "#" + kSongFileKey).c_str());
    soundNames = u((base + "#" + kSoundNamesKey).c_str());
    routes = u((base + "#" + kRoutesKey).c_str());
    editorText = u((base + "#" + kEditorTextKey).c_str());
    for (int i = 0; i < kPluginParamCount; ++i) {
        params[i] = u(paramUri(pluginParam(i)).c_str());
        byUrid[i] = {params[i], i};
    }
    // The host hands out URIDs in no promised order, so the pairs are sorted by URID for the
    // binary search in find().
    std::sort(std::begin(byUrid), std::end(byUrid));
}

int PluginUris::find(LV2_URID urid) const {
    // Searching for (urid, -1) lands just before a pair with that URID, as parameter indexes start
    // at 0. With pairs (17, 3) and (20, 0), 20 finds index 0; 18 also lands on (20, 0), whose URID
    // differs, so the answer is -1.
    const auto* at =
        std::lower_bound(std::begin(byUrid), std::end(byUrid), std::pair<LV2_URID, int>(urid, -1));
    return at != std::end(byUrid) && at->first == urid ? at->second : -1;
}

// ---------------------------------------------------------------------------------------------
// Instantiation

LV2_Handle VantorellePlugin::instantiate(const LV2_Descriptor*, double rate, const char*,
                                         const LV2_Feature* const* features) {
    auto* map = featureData<LV2_URID_Map>(features, LV2_URID__map);
    LV2_Log_Log* log = featureData<LV2_Log_Log>(features, LV2_LOG__log);
    LV2_Log_Logger logger;
    // Set up before the checks below so that their errors can be reported; without the host's log
    // feature the messages go to stderr.
    lv2_log_logger_init(&logger, map, log);
    if (!map) {
        lv2_log_error(&logger, "vantorelle: the host does not offer urid:map\n");
        return nullptr;
    }
    // The negated form refuses NaN too. At 96468 Hz a control tick takes 96468 * 128 / 44100 =
    // 279.998, rounded up to 280 frames, which just fills the buses; 96469 Hz would need 281. So
    // 48000 and 96000 Hz are accepted, 32000 and 192000 Hz refused.
    if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate)) {
        lv2_log_error(&logger, "vantorelle: sample rate %.1f Hz is outside %.0f..%.0f Hz\n", rate,
                      kMinSampleRate, kMaxSampleRate);
        return nullptr;
    }
    // Held by a unique_ptr until the end, so a failure below frees the half-built instance.
    // release() then gives it to the host, which returns it through cleanup().
    auto plugin = std::make_unique<VantorellePlugin>();
    plugin->urids = map;
    plugin->worker = featureData<LV2_Worker_Schedule>(features, LV2_WORKER__schedule);
    plugin->logger = logger;
    plugin->uris.map(map);
    lv2_atom_forge_init(&plugin->forge, map);
    plugin->sampleRate = static_cast<int32_t>(std::lround(rate));
    plugin->engine = std::make_unique<SynthEngine>();

    // A new instance plays the embedded song's sounds, under the song file's names.
    PluginSong embedded;
    std::string error;
    if (!embedded.loadImage(kEmbeddedSong, kEmbeddedSongSize, error)) {
        lv2_log_error(&logger, "vantorelle: embedded song: %s\n", error.c_str());
        return nullptr;
    }
    // A song image carries no names, so they come from a table of their own and must be set before
    // takeSong() copies the song.
    embedded.names.assign(kEmbeddedSoundNames, kEmbeddedSoundNames + kEmbeddedSoundNameCount);
    plugin->takeSong(embedded);
    return plugin.release();
}

// Replaces the sounds at instantiation and restore, when neither run() nor save() may be active:
// it allocates, and it resets the mailbox without the slot exchange. The engine starts after the
// copy because it reads the patches from song's own storage, which the assignment may have moved.
void VantorellePlugin::takeSong(const PluginSong& next) {
    song = next;
    mailbox.reset(song);
    // reset() has put these sounds into the mailbox's slots, so a change still waiting to be
    // published is out of date.
    changed = false;
    song.startEngine(*engine, sampleRate);
    announceFrom = 0;
}

// Only keeps the pointers, as the host may move a port's buffer between two runs. A port number
// the plugin does not know is ignored.
void VantorellePlugin::connect(uint32_t port, void* data) {
    switch (port) {
        case kControlPort:
            control = static_cast<const LV2_Atom_Sequence*>(data);
            break;
        case kNotifyPort:
            notify = static_cast<LV2_Atom_Sequence*>(data);
            break;
        case kLeftPort:
            left = static_cast<float*>(data);
            break;
        case kRightPort:
            right = static_cast<float*>(data);
            break;
        default:
            break;
    }
}

// A host activates before running and after a pause: the engine starts afresh with the
// current sounds, as a System Reset would.
void VantorellePlugin::activate() {
    song.startEngine(*engine, sampleRate);
    // Starts the announcements over, so the next runs report the values again to a host that has
    // just activated the plugin.
    announceFrom = 0;
}

// ---------------------------------------------------------------------------------------------
// Audio

void VantorellePlugin::renderUpTo(uint32_t frame) {
    // Nothing is left to render when two events share a frame. With an audio output unconnected
    // rendering is skipped too, but run() still handles the events.
    if (frame <= framesDone || !left || !right) return;
    // Renders only the piece since the last call. Events at frames 100 and 300 in a block of 512
    // split it into pieces of 100, 200 and 212 frames.
    engine->render(left + framesDone, static_cast<int32_t>(frame - framesDone), right + framesDone,
                   0);
    framesDone = frame;
}

void VantorellePlugin::run(uint32_t frames) {
    framesDone = 0;
    notifying = false;
    LV2_Atom_Forge_Frame sequence;
    // On entry the host gives the room of the notify buffer in atom.size. It must be read before
    // the sequence head is written, because the forge then uses the same field for the size of its
    // output.
    if (notify && notify->atom.size >= sizeof(LV2_Atom_Sequence)) {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), notify->atom.size);
        notifying = lv2_atom_forge_sequence_head(&forge, &sequence, 0) != 0;
    }

    uint32_t lastFrame = 0;
    if (control) {
        LV2_ATOM_SEQUENCE_FOREACH(control, event) {
            const int64_t t = event->time.frames;
            // Times outside the block are pulled to its edges: in a block of 256 frames, -5
            // becomes 0 and 300 becomes 256.
            uint32_t frame = t < 0 ? 0 : t > int64_t(frames) ? frames : uint32_t(t);
            if (frame < lastFrame) frame = lastFrame;  // out of order: as soon as possible
            lastFrame = frame;
            // The engine hears the message from its next control tick: everything before the
            // event's frame is rendered first.
            renderUpTo(frame);
            // Event types other than MIDI and objects are passed over. An answer must be stamped
            // inside the block, so an object clamped to frame 256 of 256 is answered at 255; a
            // block of no frames uses 0.
            if (event->body.type == uris.midiEvent)
                handleMidi(static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)),
                           event->body.size);
            else if (event->body.type == uris.atomObject)
                handlePatch(reinterpret_cast<const LV2_Atom_Object*>(&event->body),
                            frame < frames ? frame : (frames ? frames - 1 : 0));
        }
    }
    // Renders what follows the last event, or the whole block when there was none.
    renderUpTo(frames);

    if (notifying) {
        // The remaining announcements follow the echoes already written, so they take the last
        // event's frame to keep the output in time order. When the buffer is full the loop stops,
        // and announceFrom marks where the next run goes on.
        const uint32_t at = lastFrame < frames ? lastFrame : (frames ? frames - 1 : 0);
        while (announceFrom < kAnnounceEnd && announce(announceFrom, at)) ++announceFrom;
        // Closed last: until the pop, the forge refers to the frame on this stack and adds each
        // event's size to the sequence.
        lv2_atom_forge_pop(&forge, &sequence);
    } else if (notify) {
        notify->atom.size = 0;  // an empty answer the host can read
    }
    notifying = false;
    // One publish covers the changes of the whole block, so a sweep of many events copies the
    // sounds only once.
    if (changed) {
        mailbox.publish(song);
        changed = false;
    }
}

void VantorellePlugin::handleMidi(const uint8_t* message, uint32_t size) {
    // Data bytes of the channel messages 0x8n .. 0xEn.
    static constexpr int kDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};
    // An empty event has no status byte to read.
    if (size == 0) return;
    const uint8_t status = message[0];
    if (status == 0xFF) {
        // System Reset: the engine starts again with the current sounds (its own reset would
        // leave the global settings and speech texts cleared).
        song.startEngine(*engine, sampleRate);
        return;
    }
    // Other system messages (clock, sysex, ...) mean nothing to the engine.
    if (status < 0x80 || status >= 0xF0) return;
    // The high nibble picks the entry: status 0xC5 gives 0xC - 8 = 4, a program change with one
    // data byte. The range test above keeps the index within 0..6.
    const int count = kDataBytes[(status >> 4) - 8];
    // A message cut short is dropped whole; bytes after a complete message are ignored.
    if (size < uint32_t(1 + count)) return;
    uint8_t buffer[4] = {status, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        // A set high bit marks a status byte, not data. The message is dropped before any of it
        // reaches the engine.
        if (message[1 + i] >= 0x80) return;
        buffer[1 + i] = message[1 + i];
    }
    // The end mark goes right behind the last data byte: C5 07 puts it at buffer[2], 90 3C 64 at
    // buffer[3], the last place the buffer has.
    buffer[1 + count] = kEventBufferEnd;
    engine->processEvents(buffer);
}

// ---------------------------------------------------------------------------------------------
// Parameters

int VantorellePlugin::findParam(LV2_URID urid) const {
    // The song file, the sound names and the routes are not numeric parameters and are missing
    // from the sorted table, so they are compared first. An unknown URID gives -1.
    if (urid == uris.songFile) return kSongFileIndex;
    if (urid == uris.soundNames) return kSoundNamesIndex;
    if (urid == uris.routes) return kRoutesIndex;
    return uris.find(urid);
}

// Reads the value from the song itself rather than from a separate copy, so after a load or a
// restore the new sounds' values are reported without further work.
int VantorellePlugin::paramValue(int index) const {
    const PluginParam& param = pluginParam(index);
    // A program the bank does not have reads as its neutral value.
    const uint8_t* record = param.program >= 0 ? song.record(uint32_t(param.program)) : nullptr;
    switch (param.kind) {
        case ParamKind::kPolyphony:
            return record ? record[kPatchPolyphony] : param.neutral;
        case ParamKind::kPatch:
            return record ? record[param.index] : param.neutral;
        case ParamKind::kGlobal:
            return song.globals[param.index];
    }
    return 0;
}

void VantorellePlugin::setParam(int index, int value) {
    setValue(song, index, value);
    // Patch bytes reach the engine through the bank it reads, but the globals have to be handed
    // over.
    if (pluginParam(index).kind == ParamKind::kGlobal) song.applyGlobals(*engine);
    // Tells run() to publish the song at the end of the block; without it save() would store the
    // old value.
    changed = true;
}

void VantorellePlugin::handlePatch(const LV2_Atom_Object* object, uint32_t frame) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    // A key the object does not hold leaves its pointer null; the closing 0 ends the list of keys.
    lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
    int index = -1;
    // A property that is missing, of another type or too short leaves index at -1, which a set
    // reports as an unknown property.
    if (property && property->type == uris.atomUrid && property->size >= sizeof(LV2_URID))
        index = findParam(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
    if (object->body.otype == uris.patchSet && index == kSongFileIndex) {
        // Only starts the load. No echo is sent here: the path is announced once takeLoaded() has
        // the new song and starts the announcements over.
        if (value) requestLoad(value);
        return;
    }
    if (object->body.otype == uris.patchSet &&
        (index == kSoundNamesIndex || index == kRoutesIndex)) {
        lv2_log_warning(&logger,
                        "vantorelle: the sounds' names and routes come with a song "
                        "file; setting them is refused\n");
        return;
    }
    if (object->body.otype == uris.patchSet) {
        int v;
        // The tests run in this order so that value is looked into only when present, and v is
        // used only after numberValue() has set it.
        if (index < 0 || !value ||
            !numberValue(uris, value->type, value->size, LV2_ATOM_BODY_CONST(value), v)) {
            lv2_log_warning(&logger, "vantorelle: a parameter change %s is refused\n",
                            index < 0 ? "for an unknown property" : "without a number");
            return;
        }
        setParam(index, v);
        // Echo the value taken (clamped), so every view of the host shows it.
        if (!announce(index, frame) && index < announceFrom) announceFrom = index;
    } else if (object->body.otype == uris.patchGet) {
        // A get for either text makes later announcements carry both; until then announce() passes
        // over them.
        if (index == kSoundNamesIndex || index == kRoutesIndex) textsWanted = true;
        // A get without a property asks for the whole set. It is sent at the end of run(), over
        // several blocks if the buffer is too small for one.
        if (!property) {
            announceFrom = 0;  // everything
        } else if (index >= 0 && !announce(index, frame) && index < announceFrom) {
            announceFrom = index;
        }
    }
}

// Writes one message whose value is the given lines as a single text. The song file goes out as a
// patch:Set, the other texts as an object of the editor's own type. False means the buffer lacks
// the room and nothing was written, so the caller can try again in a later run.
bool VantorellePlugin::announceString(LV2_URID property, LV2_URID type,
                                      std::span<const std::string> lines, bool lineEnds,
                                      uint32_t frame) {
    // The text is written piece by piece: joining it would allocate on the audio thread.
    size_t size = 1;
    // The atom's header needs the full size before the text is written, counting the closing NUL:
    // the names Bass and Pad with line ends give 1 + 5 + 4 = 10 bytes.
    for (const std::string& line : lines) size += line.size() + (lineEnds ? 1 : 0);
    // The 8 extra bytes cover the padding after the text, at most 7. Testing the room up front
    // keeps a message from being cut off halfway.
    if (forge.size - forge.offset < kAnnounceBytes + size + 8) return false;
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge, frame);
    lv2_atom_forge_object(&forge, &object, 0,
                          property == uris.songFile ? uris.patchSet : uris.editorText);
    lv2_atom_forge_key(&forge, uris.patchProperty);
    lv2_atom_forge_urid(&forge, property);
    lv2_atom_forge_key(&forge, uris.patchValue);
    lv2_atom_forge_atom(&forge, uint32_t(size), type);
    for (const std::string& line : lines) {
        lv2_atom_forge_raw(&forge, line.data(), uint32_t(line.size()));
        if (lineEnds) lv2_atom_forge_raw(&forge, "\n", 1);
    }
    lv2_atom_forge_raw(&forge, "", 1);
    // Raw writes add no padding, so it is added once for the whole text: 10 bytes are filled up to
    // 16, where the next atom may start.
    lv2_atom_forge_pad(&forge, uint32_t(size));
    lv2_atom_forge_pop(&forge, &object);
    return true;
}

bool VantorellePlugin::announceRoutes(uint32_t frame) {
    // Written twice over the routes, once to measure and once to write: the text is never held.
    char line[32];
    // The longest line fits: even a ten-digit program and three routes bytes of 255 take 23
    // characters and the NUL, and line holds 32.
    auto format = [&](uint32_t program, const uint8_t* route) {
        return std::snprintf(line, sizeof line, "%u %u %u %u\n", unsigned(program),
                             unsigned(route[0]), unsigned(route[1]), unsigned(route[2]));
    };
    auto forEachLine = [&](auto&& take) {
        for (uint32_t p = 0; p < uint32_t(kSoundCount); ++p) {
            // routeCount() is 0 for a program the bank does not have, so record() is used only
            // where it cannot be null.
            const uint32_t count = song.routeCount(p);
            const uint8_t* routes = count ? song.record(p) + kPatchRoutes : nullptr;
            for (uint32_t i = 0; i < count; ++i) take(format(p, routes + kModRouteSize * i));
        }
    };
    uint32_t size = 1;
    // Both passes format the same unchanged song, so the size measured here is exactly what the
    // second pass writes.
    forEachLine([&](int n) { size += uint32_t(n); });
    // A list larger than the port ever holds is not sent (the editor then shows none).
    if (size + kAnnounceBytes > forge.size) return true;
    if (forge.size - forge.offset < kAnnounceBytes + size + 8) return false;
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge, frame);
    lv2_atom_forge_object(&forge, &object, 0, uris.editorText);
    lv2_atom_forge_key(&forge, uris.patchProperty);
    lv2_atom_forge_urid(&forge, uris.routes);
    lv2_atom_forge_key(&forge, uris.patchValue);
    lv2_atom_forge_atom(&forge, size, uris.atomString);
    forEachLine([&](int n) { lv2_atom_forge_raw(&forge, line, uint32_t(n)); });
    lv2_atom_forge_raw(&forge, "", 1);
    lv2_atom_forge_pad(&forge, size);
    lv2_atom_forge_pop(&forge, &object);
    return true;
}

bool VantorellePlugin::announce(int index, uint32_t frame) {
    // False means not sent, now or for lack of room, and the caller keeps the index for later;
    // true also stands for nothing to send. The room asked for covers one number: 16 bytes of
    // event header, 8 of object header and 24 for each of the two properties, 72 in all.
    if (!notifying || forge.size - forge.offset < kAnnounceBytes) return false;
    // The file the sounds came from, if they came from one.
    if (index == kSongFileIndex)
        return song.origin.empty() ||
               announceString(uris.songFile, uris.atomPath, {&song.origin, 1}, false, frame);
    // Counts as done, so that the loop in run() moves on past texts nobody has asked for.
    if ((index == kSoundNamesIndex || index == kRoutesIndex) && !textsWanted) return true;
    if (index == kSoundNamesIndex)
        return announceString(uris.soundNames, uris.atomString, song.names, true, frame);
    if (index == kRoutesIndex) return announceRoutes(frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge, frame);
    lv2_atom_forge_object(&forge, &object, 0, uris.patchSet);
    lv2_atom_forge_key(&forge, uris.patchProperty);
    // The three indexes without an entry in params have returned above, so only numeric parameters
    // get here.
    lv2_atom_forge_urid(&forge, uris.params[index]);
    lv2_atom_forge_key(&forge, uris.patchValue);
    lv2_atom_forge_int(&forge, paramValue(index));
    lv2_atom_forge_pop(&forge, &object);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loading a song file while running

void VantorellePlugin::requestLoad(const LV2_Atom* path) {
    if (path->type != uris.atomPath || path->size == 0) {
        lv2_log_error(&logger, "vantorelle: a song file to load must be given as a path\n");
        return;
    }
    if (!worker) {
        lv2_log_error(&logger, "vantorelle: the host offers no worker to load a song file\n");
        return;
    }
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(path));
    // The search for the NUL stops at the atom's size, so a path sent without one is not read past
    // its end.
    const uint32_t length = uint32_t(strnlen(text, path->size));
    if (length == 0 || length >= kMaxPathBytes) {
        lv2_log_error(&logger, "vantorelle: a song file path of %u bytes is refused (1..%u)\n",
                      unsigned(length), unsigned(kMaxPathBytes - 1));
        return;
    }
    LoadRequest request;
    request.kind = kLoadSong;
    std::memcpy(request.path, text, length);
    // There is room for the NUL because a length of kMaxPathBytes or more was refused: the longest
    // path is 2047 bytes.
    request.path[length] = 0;
    // Only the used bytes are queued, as the host copies the message: a path of 10 bytes makes a
    // request of 4 + 10 + 1 = 15 bytes.
    if (worker->schedule_work(worker->handle, uint32_t(offsetof(LoadRequest, path) + length + 1),
                              &request) != LV2_WORKER_SUCCESS)
        lv2_log_error(&logger, "vantorelle: the host's worker took no request to load %s\n",
                      request.path);
}

// Runs on the host's worker thread, where reading files, allocating and freeing are allowed. It
// does not touch song, which belongs to the audio side, and builds the new one apart.
LV2_Worker_Status VantorellePlugin::work(LV2_Worker_Respond_Function respond,
                                         LV2_Worker_Respond_Handle handle, uint32_t size,
                                         const void* data) {
    uint32_t kind;
    if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
    // Copied out rather than read in place, since the message may not be aligned for its type.
    std::memcpy(&kind, data, sizeof kind);
    if (kind == kFreeSongs && size == sizeof(SongMessage)) {
        SongMessage message;
        std::memcpy(&message, data, sizeof message);
        delete message.song;
        return LV2_WORKER_SUCCESS;
    }
    // Asks for at least one byte of path behind the kind. A free message of the wrong size also
    // ends here, before its pointer is used.
    if (kind != kLoadSong || size <= offsetof(LoadRequest, path)) return LV2_WORKER_ERR_UNKNOWN;
    const char* path = static_cast<const char*>(data) + offsetof(LoadRequest, path);
    auto next = std::make_unique<PluginSong>();
    std::string error;
    std::vector<std::string> warnings;
    const bool loaded = next->loadFile(
        std::string(path, strnlen(path, size - offsetof(LoadRequest, path))), error, warnings);
    logWarnings(logger, warnings);
    if (!loaded) {
        lv2_log_error(&logger, "vantorelle: %s\n", error.c_str());
        return LV2_WORKER_ERR_UNKNOWN;
    }
    const SongMessage message{kSongLoaded, next.get()};
    // next keeps ownership until the host has taken the message. If the queue is full the song is
    // freed on return; after success release() must follow, or the pointer sent would dangle.
    if (respond(handle, sizeof message, &message) != LV2_WORKER_SUCCESS)
        return LV2_WORKER_ERR_NO_SPACE;
    next.release();
    return LV2_WORKER_SUCCESS;
}

// Called by the host in the audio context, so it only copies the pointer out and passes it on. The
// size and kind are checked before the pointer is used.
LV2_Worker_Status VantorellePlugin::workResponse(uint32_t size, const void* data) {
    SongMessage message;
    if (size != sizeof message) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&message, data, sizeof message);
    if (message.kind != kSongLoaded) return LV2_WORKER_ERR_UNKNOWN;
    takeLoaded(message.song);
    return LV2_WORKER_SUCCESS;
}

void VantorellePlugin::takeLoaded(PluginSong* next) {
    // From here the old sounds are in next, which the worker frees.
    song.swap(*next);
    // The engine must leave the old bank before the message below lets the worker free it.
    song.startEngine(*engine, sampleRate);
    // Published at once, as changed is not set here and run() would not do it.
    mailbox.publish(song);
    announceFrom = 0;
    const SongMessage message{kFreeSongs, next};
    // Without room in the host's queue the old sounds stay allocated rather than being freed
    // here.
    worker->schedule_work(worker->handle, sizeof message, &message);
}

// ---------------------------------------------------------------------------------------------
// State

LV2_State_Status VantorellePlugin::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                        const LV2_Feature* const* features) {
    // Reads the mailbox and not song, which run() may be changing at this moment.
    PluginSong snapshot;
    mailbox.read(snapshot);
    const std::vector<uint8_t> image = snapshot.image();
    constexpr uint32_t kFlags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    LV2_State_Status status =
        store(handle, uris.stateSong, image.data(), image.size(), uris.atomChunk, kFlags);
    // The image alone is enough to restore the sounds, so only its failure fails the save. The
    // names and the song file are extras whose trouble still ends in success.
    if (status != LV2_STATE_SUCCESS) return status;
    const std::string names = snapshot.namesText();
    // The size counts the closing NUL, as an atom string requires.
    store(handle, uris.soundNames, names.c_str(), names.size() + 1, uris.atomString, kFlags);

    // Where the host gives the state a directory, the sounds also go there as a song file.
    auto* makePath = featureData<LV2_State_Make_Path>(features, LV2_STATE__makePath);
    if (!makePath) return LV2_STATE_SUCCESS;
    songc::SongSource source;
    std::string error;
    if (!snapshot.source(source, error)) {
        lv2_log_warning(&logger, "vantorelle: no song file in the saved state: %s\n",
                        error.c_str());
        return LV2_STATE_SUCCESS;
    }
    char* path = makePath->path(makePath->handle, kExportFileName);
    if (!path) return LV2_STATE_SUCCESS;
    // The song file is named in the state only once it has been written completely, so a failed
    // export leaves no reference to it.
    if (!writeStateFile(path, songc::writeSongFile(source), error)) {
        lv2_log_error(&logger, "vantorelle: %s\n", error.c_str());
    } else {
        auto* mapPath = featureData<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
        // The abstract form lets the host move the state's folder and still find the file. Without
        // state:mapPath the path is stored as it was given.
        char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
        const char* stored = abstract ? abstract : path;
        store(handle, uris.songFile, stored, std::strlen(stored) + 1, uris.atomPath, kFlags);
        freeStatePath(features, abstract);
    }
    // Freed last, as stored may point to this path.
    freeStatePath(features, path);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status VantorellePlugin::restore(LV2_State_Retrieve_Function retrieve,
                                           LV2_State_Handle handle,
                                           const LV2_Feature* const* features) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    // Everything is gathered in next, and song and the engine stay untouched until takeSong() at
    // the end. An error on the way leaves the plugin with the sounds it had.
    PluginSong next;
    std::string error;
    bool loaded = false;
    // The song image, if the state holds one; otherwise the song file it names; otherwise the
    // current sounds, which the state's parameter values below change (a sound's preset).
    const void* image = retrieve(handle, uris.stateSong, &size, &type, &flags);
    // Asked for only without an image, so size and type below describe whichever of the two was
    // found.
    const void* file = image ? nullptr : retrieve(handle, uris.songFile, &size, &type, &flags);
    if (image && type == uris.atomChunk) {
        loaded = next.loadImage(static_cast<const uint8_t*>(image), size, error);
        if (!loaded) error = "the saved song image: " + error;
        size_t namesSize = 0;
        // Overwrites type, which is why the image's type was tested first. Names of a wrong type
        // only cost the names, not the restore.
        const void* names = retrieve(handle, uris.soundNames, &namesSize, &type, &flags);
        if (names && type != uris.atomString)
            lv2_log_warning(&logger,
                            "vantorelle: the state's sound names are not text; the "
                            "sounds stay unnamed\n");
        if (loaded && names && type == uris.atomString)
            next.setNames(std::string_view(static_cast<const char*>(names),
                                           strnlen(static_cast<const char*>(names), namesSize)));
    } else if (image) {
        lv2_log_error(&logger, "vantorelle: the state's song image is not a chunk of bytes\n");
        return LV2_STATE_ERR_BAD_TYPE;
    } else if (!file) {
        // Copies the current sounds so that a preset holding a few values changes those and keeps
        // the others.
        next = song;
        loaded = true;
    } else {
        if (type != uris.atomPath || size == 0) {
            lv2_log_error(&logger, "vantorelle: the state's song file is not a path\n");
            return LV2_STATE_ERR_BAD_TYPE;
        }
        const std::string stored(static_cast<const char*>(file),
                                 strnlen(static_cast<const char*>(file), size));
        auto* mapPath = featureData<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
        char* absolute =
            mapPath ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
        std::vector<std::string> warnings;
        // The stored path is used as it stands when the host cannot map it or gives no result.
        // kStateFolder applies the stricter rule on symbolic links.
        loaded = next.loadFile(absolute ? absolute : stored, error, warnings,
                               PluginSong::Place::kStateFolder);
        logWarnings(logger, warnings);
        freeStatePath(features, absolute);
    }
    if (!loaded) {
        lv2_log_error(&logger, "vantorelle: %s\n", error.c_str());
        return LV2_STATE_ERR_UNKNOWN;
    }
    // Parameter values the state names, over the sounds.
    int given = 0;
    // Goes over the sounds just loaded, so a value named by the state wins over the one in the
    // image or file.
    for (int i = 0; i < kPluginParamCount; ++i) {
        const void* value = retrieve(handle, uris.params[i], &size, &type, &flags);
        if (!value) continue;
        int v;
        // One unreadable value refuses the whole state; the values already set went into next only
        // and vanish with it.
        if (!numberValue(uris, type, size, value, v)) {
            lv2_log_error(&logger, "vantorelle: the state's %s is not a number\n",
                          pluginParam(i).key.c_str());
            return LV2_STATE_ERR_BAD_TYPE;
        }
        // Sets the value in next instead of calling setParam(), which would change the playing
        // song and the engine before the rest is checked.
        setValue(next, i, v);
        ++given;
    }
    // A state without sounds or values (a host's default state, port values only) keeps the
    // engine as it is.
    if (!image && !file && given == 0) return LV2_STATE_SUCCESS;
    takeSong(next);
    return LV2_STATE_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor

namespace {

// The handle is the pointer instantiate() returned, so the cast goes back to the same type.
VantorellePlugin* self(LV2_Handle h) {
    return static_cast<VantorellePlugin*>(h);
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    self(h)->connect(port, data);
}
void activate(LV2_Handle h) {
    self(h)->activate();
}
void run(LV2_Handle h, uint32_t frames) {
    self(h)->run(frames);
}
void cleanup(LV2_Handle h) {
    // Ends the ownership the host got from instantiate().
    delete self(h);
}

LV2_State_Status saveState(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle,
                           uint32_t, const LV2_Feature* const* features) {
    return self(h)->save(store, handle, features);
}
LV2_State_Status restoreState(LV2_Handle h, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t,
                              const LV2_Feature* const* features) {
    return self(h)->restore(retrieve, handle, features);
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    return self(h)->work(respond, handle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
    return self(h)->workResponse(size, data);
}

const LV2_State_Interface kStateInterface = {saveState, restoreState};
// The null entry is the optional end_run: responses need no step after the last one.
const LV2_Worker_Interface kWorkerInterface = {work, workResponse, nullptr};

// The host asks by URI for each interface it can use; null tells it that the plugin does not have
// it.
const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    return nullptr;
}

// The null entry is the optional deactivate. Nothing is needed there, because activate() starts
// the engine afresh.
const LV2_Descriptor kDescriptor = {
    kPluginUri,   VantorellePlugin::instantiate, connectPort, activate, run, nullptr, cleanup,
    extensionData};

}  // namespace

}  // namespace vantorelle::plugin

// The host counts index up from 0 until it gets null, so the library offers exactly one plugin.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &vantorelle::plugin::kDescriptor : nullptr;
}
