/*
 * Runs an LV2 plugin inside the tests the way a host would. One shared object loads the plugin
 * through lilv and maps URIs to ids, and instances of the plugin are built on top of it with their
 * own port buffers. Events for the next block are appended to the control buffer as an atom
 * sequence; run() then renders the block, empties that sequence, carries out the queued worker
 * jobs and turns the plugin's notifications into announcements. play() drives run() over a longer
 * stretch from timed MIDI messages. The hooks audioBegin and audioEnd bracket the calls that stand
 * for the audio thread.
 */
#include "tests/plugin/PluginHost.h"

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "plugin/PluginParams.h"

namespace vantorelle::test {

namespace {

// Divided by 8 where the buffers are made: they are vectors of 64-bit words, so that the atoms in
// them have the 8-byte alignment LV2 asks for. 1 << 20 bytes are 131072 words.
constexpr size_t kControlBytes = 1 << 20;
constexpr size_t kNotifyBytes = 1 << 16;
// Length of the two audio buffers, and so the largest frame count run() may be given.
constexpr uint32_t kMaxBlock = 4096;

}  // namespace

// A function-local static, so the lilv world is loaded once, on first use, and the instances share
// the same URI ids.
PluginHost& PluginHost::get() {
    static PluginHost host;
    return host;
}

PluginHost::PluginHost() {
    // Only the build tree's bundle and the LV2 specifications, never an installed plugin.
    setenv("LV2_PATH", VANTORELLE_TEST_LV2_PATH, 1);
    world_ = lilv_world_new();
    // The search path is read from the environment here, so LV2_PATH has to be set before this
    // call.
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, plugin::kPluginUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);

    // The feature structs hold this object's address and the list below holds addresses of its
    // members, so the host has to stay where it was constructed.
    mapFeature_ = {this, mapUri};
    unmapFeature_ = {this, unmapUri};
    mapEntry_ = {LV2_URID__map, &mapFeature_};
    unmapEntry_ = {LV2_URID__unmap, &unmapFeature_};
    boundedEntry_ = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The null entry ends the list; the HostedPlugin constructor copies up to it.
    features_ = {&mapEntry_, &unmapEntry_, &boundedEntry_, nullptr};
}

// Returns the id already given to a URI, or the next one. Ids start at 1 because LV2 reserves 0
// for "no URID": the first URI gets 0 + 1 = 1 and is stored at uris_[0], which is why unmap()
// subtracts 1.
LV2_URID PluginHost::map(const std::string& uri) {
    std::lock_guard<std::mutex> lock(idsLock_);
    auto [it, inserted] = ids_.emplace(uri, LV2_URID(uris_.size() + 1));
    if (inserted) uris_.push_back(uri);
    return it->second;
}

const char* PluginHost::unmap(LV2_URID urid) const {
    std::lock_guard<std::mutex> lock(idsLock_);
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

LV2_URID PluginHost::mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<PluginHost*>(handle)->map(uri);
}

const char* PluginHost::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    return static_cast<PluginHost*>(handle)->unmap(urid);
}

// ---------------------------------------------------------------------------------------------

HostedPlugin::HostedPlugin(double rate)
    : controlBuffer_(kControlBytes / 8),
      notifyBuffer_(kNotifyBytes / 8),
      left_(kMaxBlock),
      right_(kMaxBlock) {
    PluginHost& host = PluginHost::get();
    if (!host.plugin()) {
        ADD_FAILURE() << "the plugin " << plugin::kPluginUri << " is not in "
                      << VANTORELLE_TEST_LV2_PATH;
        return;
    }
    // This feature is made per instance, unlike those taken from the host: its handle is this
    // object, so a request lands in the queue of the instance that made it.
    scheduleFeature_ = {this, schedule};
    scheduleEntry_ = {LV2_WORKER__schedule, &scheduleFeature_};
    for (const LV2_Feature* const* f = host.features(); *f; ++f) features_.push_back(*f);
    features_.push_back(&scheduleEntry_);
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(host.plugin(), rate, features_.data());
    if (!instance_) {
        ADD_FAILURE() << "the plugin does not instantiate at " << rate << " Hz";
        return;
    }
    // The ports are connected once, by index, so these vectors must not be reallocated while the
    // instance lives.
    lilv_instance_connect_port(instance_, 0, controlBuffer_.data());
    lilv_instance_connect_port(instance_, 1, notifyBuffer_.data());
    lilv_instance_connect_port(instance_, 2, left_.data());
    lilv_instance_connect_port(instance_, 3, right_.data());
    lilv_instance_activate(instance_);
    beginSequence();
}

// Worker jobs still queued are run first, because they need a live instance; deactivation has to
// come before the free.
HostedPlugin::~HostedPlugin() {
    if (!instance_) return;
    doWork();  // what the plugin handed back for freeing
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

LV2_URID HostedPlugin::uri(const std::string& key) {
    return PluginHost::get().map(std::string(plugin::kPluginUri) + "#" + key);
}

// Resets the control port to an empty sequence. The atom's size leaves out its own 8-byte header,
// so an empty sequence has size 8 while controlUsed_ is 16; appendEvent() adds the same amount to
// both and keeps that difference.
void HostedPlugin::beginSequence() {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(controlBuffer_.data());
    seq->atom.type = PluginHost::get().map(LV2_ATOM__Sequence);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    controlUsed_ = sizeof(LV2_Atom_Sequence);
}

namespace {

// Appends one event behind the last. Nothing is sorted, so callers add events in ascending frame
// order, as a sequence requires. When the event does not fit, the test fails and the sequence
// stays as it was.
void appendEvent(std::vector<uint64_t>& buffer, uint32_t& used, uint32_t frame, LV2_URID type,
                 const void* body, uint32_t size) {
    // Events start at multiples of 8 bytes, but the event's own size stays unpadded: a 3-byte MIDI
    // message takes 16 + 8 = 24 bytes and records size 3. As the first event it moves used from 16
    // to 40 and the sequence's size from 8 to 32.
    const uint32_t total = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size);
    if (used + total > buffer.size() * 8) {
        ADD_FAILURE() << "control buffer full";
        return;
    }
    auto* base = reinterpret_cast<uint8_t*>(buffer.data());
    auto* event = reinterpret_cast<LV2_Atom_Event*>(base + used);
    event->time.frames = frame;
    event->body.type = type;
    event->body.size = size;
    std::memcpy(event + 1, body, size);
    used += total;
    reinterpret_cast<LV2_Atom_Sequence*>(base)->atom.size += total;
}

}  // namespace

void HostedPlugin::midi(uint32_t frame, const std::vector<uint8_t>& bytes) {
    appendEvent(controlBuffer_, controlUsed_, frame, PluginHost::get().map(LV2_MIDI__MidiEvent),
                bytes.data(), uint32_t(bytes.size()));
}

// Queues a patch:Set message whose property is the plugin's URI, "#" and the key. The forged
// object takes 16 bytes plus 24 for each of its two properties, 64 of the 256 available.
void HostedPlugin::setParam(uint32_t frame, const std::string& key, int value) {
    PluginHost& host = PluginHost::get();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, host.mapFeature());
    uint8_t buffer[256];
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, host.map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, host.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, uri(key));
    lv2_atom_forge_key(&forge, host.map(LV2_PATCH__value));
    lv2_atom_forge_int(&forge, value);
    lv2_atom_forge_pop(&forge, &object);
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer);
    // The body alone is passed, from behind the forged atom's header, since appendEvent() writes
    // type and size into the event itself.
    appendEvent(controlBuffer_, controlUsed_, frame, atom->type, atom + 1, atom->size);
}

void HostedPlugin::getParam(uint32_t frame, const std::string& key) {
    PluginHost& host = PluginHost::get();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, host.mapFeature());
    uint8_t buffer[256];
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, host.map(LV2_PATCH__Get));
    // With an empty key the patch:Get goes out without a property.
    if (!key.empty()) {
        lv2_atom_forge_key(&forge, host.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, uri(key));
    }
    lv2_atom_forge_pop(&forge, &object);
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer);
    appendEvent(controlBuffer_, controlUsed_, frame, atom->type, atom + 1, atom->size);
}

// Called by the plugin to request work, from its run or from work_response. The bytes are copied,
// as the plugin's data need only last for this call, and wait for doWork().
LV2_Worker_Status HostedPlugin::schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                         const void* data) {
    // The queue is the host's (a real one has a ring buffer): not the plugin's allocation.
    if (audioEnd) audioEnd();
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<HostedPlugin*>(handle)->requests_.emplace_back(bytes, bytes + size);
    if (audioBegin) audioBegin();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status HostedPlugin::respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                        const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<HostedPlugin*>(handle)->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Plays the worker thread synchronously: a batch of requests is worked through, then the responses
// it produced are delivered. The loop repeats because a response may schedule further work.
void HostedPlugin::doWork() {
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    LV2_Handle handle = lilv_instance_get_handle(instance_);
    while (worker && !requests_.empty()) {
        // The batch is moved out first, so that a request arriving meanwhile goes into the member
        // queue and does not disturb the vector being iterated. The clear() makes the moved-from
        // queue definitely empty.
        const std::vector<std::vector<uint8_t>> requests = std::move(requests_);
        requests_.clear();
        for (const std::vector<uint8_t>& r : requests)
            workResults_.push_back(
                worker->work(handle, respond, this, uint32_t(r.size()), r.data()));
        const std::vector<std::vector<uint8_t>> responses = std::move(responses_);
        responses_.clear();
        for (const std::vector<uint8_t>& r : responses) {
            // LV2 delivers responses in the audio context, so they count as audio time like run().
            // It also gives schedule() an open bracket to close and reopen.
            if (audioBegin) audioBegin();
            worker->work_response(handle, uint32_t(r.size()), r.data());
            if (audioEnd) audioEnd();
        }
    }
}

void HostedPlugin::setSongFile(uint32_t frame, const std::string& path) {
    PluginHost& host = PluginHost::get();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, host.mapFeature());
    // Sized from the path, whose length has no fixed bound; the extra 256 bytes hold the object's
    // headers, its property and padding.
    std::vector<uint8_t> buffer(path.size() + 256);
    lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, host.map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, host.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, uri(plugin::kSongFileKey));
    lv2_atom_forge_key(&forge, host.map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge, path.c_str(), uint32_t(path.size() + 1));
    lv2_atom_forge_pop(&forge, &object);
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer.data());
    appendEvent(controlBuffer_, controlUsed_, frame, atom->type, atom + 1, atom->size);
}

// Renders one block and appends it to out as interleaved left and right samples. Events queued
// beforehand have frames relative to this block's start.
void HostedPlugin::run(uint32_t frames, std::vector<float>& out) {
    PluginHost& host = PluginHost::get();
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBuffer_.data());
    notify->atom.type = 0;
    // Before the run an output atom port's size states the room available, here 65536 - 8 = 65528
    // bytes; the plugin replaces it with the size of what it wrote. It must be set again for each
    // run.
    notify->atom.size = uint32_t(kNotifyBytes - sizeof(LV2_Atom));
    if (audioBegin) audioBegin();
    lilv_instance_run(instance_, frames);
    if (audioEnd) audioEnd();
    for (uint32_t i = 0; i < frames; ++i) {
        out.push_back(left_[i]);
        out.push_back(right_[i]);
    }
    // Without this reset the next block would receive the same events again.
    beginSequence();
    played_ += frames;
    doWork();

    // Only the latest run's announcements are kept, so a test reads them before running another
    // block.
    announcements_.clear();
    const LV2_URID set = host.map(LV2_PATCH__Set);
    const LV2_URID text = host.map(std::string(plugin::kPluginUri) + "#" + plugin::kEditorTextKey);
    const LV2_URID property = host.map(LV2_PATCH__property);
    const LV2_URID value = host.map(LV2_PATCH__value);
    const LV2_URID intType = host.map(LV2_ATOM__Int);
    const LV2_URID pathType = host.map(LV2_ATOM__Path);
    const LV2_URID stringType = host.map(LV2_ATOM__String);
    const LV2_URID urid = host.map(LV2_ATOM__URID);
    const std::string prefix = std::string(plugin::kPluginUri) + "#";
    LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != set && object->body.otype != text) continue;
        const LV2_Atom* p = nullptr;
        const LV2_Atom* v = nullptr;
        lv2_atom_object_get(object, property, &p, value, &v, 0);
        // Both pointers stay null when the object lacks the property, and such objects are passed
        // over, as are values other than an int, a path or a string.
        if (!p || !v || p->type != urid ||
            (v->type != intType && v->type != pathType && v->type != stringType))
            continue;
        const char* name = host.unmap(reinterpret_cast<const LV2_Atom_URID*>(p)->body);
        std::string key = name ? name : "";
        if (key.rfind(prefix, 0) == 0) key = key.substr(prefix.size());
        // An int fills value and leaves path empty; a path or string fills path and leaves value
        // at -1.
        Announcement a{uint32_t(event->time.frames), key, -1, ""};
        if (v->type == intType) {
            a.value = reinterpret_cast<const LV2_Atom_Int*>(v)->body;
        } else {
            const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(v));
            // Bounded by the atom's size, which counts the terminator too, so the copy ends at the
            // first NUL or at the end of the atom.
            a.path.assign(text, strnlen(text, v->size));
        }
        announcements_.push_back(std::move(a));
    }
}

// Runs blocks until played_ reaches total, both counted from the instance's first frame. Messages
// from next on are sorted by frame and not earlier than played_. The returned index is the first
// message not yet sent, to be passed to the following call.
size_t HostedPlugin::play(const std::vector<TimedMessage>& messages, size_t next, uint64_t total,
                          uint32_t blockSize, std::vector<float>& out) {
    while (played_ < total) {
        // The last block may be shorter: a total of 1000 in blocks of 512 gives 512 and 488
        // frames. A message at frame 600 then goes into the second block at 600 - 512 = 88, and
        // one at exactly 512 at offset 0.
        const uint32_t n = uint32_t(std::min<uint64_t>(blockSize, total - played_));
        while (next < messages.size() && messages[next].frame < played_ + n) {
            midi(uint32_t(messages[next].frame - played_), messages[next].bytes);
            ++next;
        }
        run(n, out);
    }
    return next;
}

// Returns the data chunk as 32-bit floats, channels still interleaved; the format chunk is not
// consulted. A file that cannot be read yields no bytes, so it ends in the failure below with an
// empty result.
std::vector<float> readFloatWave(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples;
    // RIFF header, then chunks; the samples are the "data" chunk.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // A chunk that claims more than the file holds is cut to the bytes present, and
            // resize() then drops a last incomplete sample.
            size = uint32_t(std::min<size_t>(size, bytes.size() - at - 8));
            samples.resize(size / 4);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 4);
            return samples;
        }
        // RIFF chunks are padded to even length and the pad byte is not in the size: a chunk of 5
        // bytes advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << path << ": no data chunk";
    return samples;
}

}  // namespace vantorelle::test
