// Fuzzes the plugin as a hostile host would drive it, through its LV2 interface only. The first
// byte picks what the rest is:
//   0: commands to a running instance: MIDI events of any size, patch:Set and patch:Get of any
//      property with a value atom of any type and size, raw events, run() calls of any length,
//      and state restores whose song image is the input's bytes;
//   1: a song image for PluginSong::loadImage (then saved and exported as the plugin does);
//   2: the bytes of a file for PluginSong::loadFile (image or song file, by its first bytes).
// The instance must never crash, read out of bounds or output a non-finite sample.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin/PluginSong.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

using namespace vantorelle;

namespace {

constexpr uint32_t kMaxFrames = 2048;
constexpr uint32_t kControlBytes = 1 << 16;

// The URIDs the plugin maps, in order; ids are their index + 1.
std::vector<std::string> uris;
std::map<std::string, LV2_URID> ids;

LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    auto [it, added] = ids.emplace(uri, LV2_URID(uris.size() + 1));
    if (added) uris.push_back(uri);
    return it->second;
}

int discard(LV2_Log_Handle, LV2_URID, const char*, ...) {
    return 0;
}
int discardList(LV2_Log_Handle, LV2_URID, const char*, va_list) {
    return 0;
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool empty() const { return pos >= size; }
    uint32_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word() { return byte() | byte() << 8; }
    // A URID the plugin knows (or, for one value in 64, one it does not).
    LV2_URID urid() {
        const uint32_t b = word();
        return b % 64 == 63 || uris.empty() ? b : LV2_URID(b % uris.size() + 1);
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- > 0 && !empty()) out.push_back(uint8_t(byte()));
        return out;
    }
};

// Appends little-endian 32- and 64-bit values and padded atom bodies to an atom sequence.
struct Writer {
    std::vector<uint8_t> bytes;
    void u32(uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(v >> (8 * k)));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void pad() {
        while (bytes.size() % 8) bytes.push_back(0);
    }
    // An atom header, its body, padding; returns where its size field is.
    size_t atom(uint32_t type, const std::vector<uint8_t>& body) {
        const size_t at = bytes.size();
        u32(uint32_t(body.size()));
        u32(type);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return at;
    }
    void setSize(size_t at, size_t size) {
        for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(size >> (8 * k));
    }
};

struct Host {
    LV2_URID_Map map{nullptr, mapUri};
    LV2_Log_Log log{nullptr, discard, discardList};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature logFeature{LV2_LOG__log, &log};
    const LV2_Feature* features[3] = {&mapFeature, &logFeature, nullptr};
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    LV2_Handle instance = nullptr;
    std::vector<uint64_t> control = std::vector<uint64_t>(kControlBytes / 8);
    std::vector<uint64_t> notify = std::vector<uint64_t>(kControlBytes / 8);
    std::vector<float> left = std::vector<float>(kMaxFrames), right = left;
    Writer events;  // the next run's events

    Host() {
        instance = descriptor->instantiate(descriptor, 44100, "", features);
        if (!instance) std::abort();
        descriptor->connect_port(instance, 0, control.data());
        descriptor->connect_port(instance, 1, notify.data());
        descriptor->connect_port(instance, 2, left.data());
        descriptor->connect_port(instance, 3, right.data());
        if (descriptor->activate) descriptor->activate(instance);
    }
    LV2_URID uri(const char* u) { return mapUri(nullptr, u); }
    bool room(size_t bytes) const { return events.bytes.size() + bytes + 128 < kControlBytes; }
    void run(uint32_t frames) {
        // The sequence: atom header, body header (unit, pad), then the events.
        Writer seq;
        seq.u32(uint32_t(8 + events.bytes.size()));
        seq.u32(uri(LV2_ATOM__Sequence));
        seq.u32(0);
        seq.u32(0);
        std::memcpy(control.data(), seq.bytes.data(), seq.bytes.size());
        if (!events.bytes.empty())
            std::memcpy(reinterpret_cast<uint8_t*>(control.data()) + seq.bytes.size(),
                        events.bytes.data(), events.bytes.size());
        events.bytes.clear();
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
        out->atom.size = kControlBytes - sizeof(LV2_Atom);
        out->atom.type = 0;
        descriptor->run(instance, frames);
        for (uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) std::abort();
    }
    void restore(const std::vector<uint8_t>& image) {
        const auto* state = static_cast<const LV2_State_Interface*>(
            descriptor->extension_data(LV2_STATE__interface));
        if (!state) return;
        struct Given {
            LV2_URID key, type;
            const std::vector<uint8_t>* value;
        } given{uri((std::string(VANTORELLE_PLUGIN_URI) + "#song").c_str()), uri(LV2_ATOM__Chunk),
                &image};
        auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                           uint32_t* flags) -> const void* {
            const auto* g = static_cast<const Given*>(h);
            if (key != g->key) return nullptr;
            *size = g->value->size();
            *type = g->type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return g->value->data();
        };
        state->restore(instance, retrieve, &given, 0, features);
    }
};

void drive(Input& in) {
    static Host host;
    Writer& w = host.events;
    while (!in.empty()) {
        const uint32_t frame = in.word() % kMaxFrames;
        switch (in.byte() % 6) {
            case 0: {  // MIDI, 0 to 7 bytes
                const std::vector<uint8_t> m = in.bytes(in.byte() % 8);
                if (!host.room(m.size())) break;
                w.u64(frame);
                w.atom(host.uri(LV2_MIDI__MidiEvent), m);
                w.pad();
                break;
            }
            case 1:
            case 2: {  // patch:Set or patch:Get, with or without a property and a value
                const LV2_URID property = in.urid(), type = in.urid();
                const std::vector<uint8_t> value = in.bytes(in.byte() % 24);
                const uint32_t parts = in.byte();
                if (!host.room(value.size() + 64)) break;
                w.u64(frame);
                const size_t object = w.atom(host.uri(LV2_ATOM__Object), {});
                const size_t start = w.bytes.size();
                w.u32(0);  // id
                w.u32(host.uri(parts & 1 ? LV2_PATCH__Set : LV2_PATCH__Get));
                if (parts & 2) {
                    w.u32(host.uri(LV2_PATCH__property));
                    w.u32(0);  // context
                    std::vector<uint8_t> id(4);
                    std::memcpy(id.data(), &property, 4);
                    w.atom(host.uri(LV2_ATOM__URID), id);
                    w.pad();
                }
                if (parts & 4) {
                    w.u32(host.uri(LV2_PATCH__value));
                    w.u32(0);
                    w.atom(type, value);
                    w.pad();
                }
                w.setSize(object, w.bytes.size() - start);
                w.pad();
                break;
            }
            case 3: {  // any atom
                const LV2_URID type = in.urid();
                const std::vector<uint8_t> body = in.bytes(in.byte());
                if (!host.room(body.size())) break;
                w.u64(frame);
                w.atom(type, body);
                w.pad();
                break;
            }
            case 4:
                host.run(frame + 1);
                break;
            case 5:
                host.restore(in.bytes(in.word()));
                break;
        }
    }
    host.run(64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    switch (data[0] % 3) {
        case 0:
            drive(in);
            break;
        case 1: {
            const std::vector<uint8_t> image(data + 1, data + size);
            plugin::PluginSong song;
            std::string error;
            if (!song.loadImage(image.data(), image.size(), error)) {
                if (error.empty()) std::abort();
                break;
            }
            plugin::PluginSong again;
            const std::vector<uint8_t> saved = song.image();
            if (!again.loadImage(saved.data(), saved.size(), error)) std::abort();
            songc::SongSource source;
            if (song.source(source, error)) songc::writeSongFile(source);
            break;
        }
        case 2: {
            static const std::string path =
                "/tmp/vantorelle-fuzz-plugin-" + std::to_string(getpid()) + ".in";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) std::abort();
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
            plugin::PluginSong song;
            std::string error;
            std::vector<std::string> warnings;
            if (!song.loadFile(path, error, warnings) && error.empty()) std::abort();
            std::remove(path.c_str());
            break;
        }
    }
    return 0;
}
