// Fuzzes the bounded song image parser: an accepted image must keep every stream, block and
// text inside its bytes. Accepted images are also dumped, which decodes every stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/SongImage.h"
#include "synth/voice/Patch.h"
#include "tools/songc/SongCompiler.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

bool inside(const uint8_t* image, size_t size, const uint8_t* p, uint64_t bytes) {
    return p >= image && uint64_t(p - image) + bytes <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so any read past the end is caught.
    std::vector<uint8_t> image(data, data + size);
    const uint8_t* base = image.data();
    SongView view;
    ParseError error;
    if (!parseSongImage(base, size, view, &error)) {
        if (error.message.empty() || error.offset > size) std::abort();
        return 0;
    }
    if (!inside(base, size, view.globalEvents, uint64_t(view.globalEventCount) * kGlobalEventSize))
        std::abort();
    for (const ChannelTrack& track : view.tracks) {
        if (track.streams[kNoteStream].count == 0) continue;
        for (int s = 0; s < kStreamsPerTrack; ++s) {
            const EventStream& stream = track.streams[s];
            if (!inside(base, size, stream.data, uint64_t(stream.count) * streamRecordSize(s)))
                std::abort();
        }
    }
    if (!inside(base, size, view.globals, view.globalsSize) ||
        !inside(base, size, view.patchBank, view.patchBankSize))
        std::abort();
    for (const char* text : view.speechTexts) {
        const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
        if (inside(base, size, t, 1)) {
            if (!std::memchr(t, 0, size - size_t(t - base))) std::abort();
        } else if (std::strcmp(text, " ") != 0) {
            std::abort();
        }
    }
    SongSource song;
    std::vector<uint8_t> midi;
    std::string message;
    if (!dumpImage(base, size, song, midi, message) && message.empty()) std::abort();
    return 0;
}
