#pragma once
#include <cstdint>

#include "synth/core/ParamLayout.h"

namespace vantorelle {

// The byte layout of a patch record (kPatchVoiceBlock, kPatchChannelBlock, kPatchPolyphony,
// kPatchRouteCount, kPatchRoutes) is derived from the parameter tables in synth/core/ParamLayout.h.

// Modulation route sources.
enum ModSource : uint8_t {
    kSourceVelocity = 0,
    kSourceController1 = 1,  // ..7: the channel's controllers 1..7
    kSourceEnv1 = 8,
    kSourceEnv2 = 9,
    kSourceLfo1 = 10,
    kSourceLfo2 = 11,
    kSourceKey = 12,  // 12..255: (note - 48) * 2
};

struct ModRoute {
    uint8_t source;
    uint8_t amount;       // depth (amount - 64) / 64
    uint8_t destination;  // 0..58 voice, 59..87 channel, else nothing
};

// A view of one patch record.
struct Patch {
    const uint8_t* bytes;

    const uint8_t* voiceBlock() const { return bytes + kPatchVoiceBlock; }
    const uint8_t* channelBlock() const { return bytes + kPatchChannelBlock; }
    int polyphony() const { return bytes[kPatchPolyphony]; }
    int routeCount() const { return bytes[kPatchRouteCount]; }
    ModRoute route(int i) const {
        const uint8_t* r = bytes + kPatchRoutes + kModRouteSize * i;
        return ModRoute{r[0], r[1], r[2]};
    }
};

// The bank: an offset table (one 32-bit little-endian offset per program) followed by the
// records. The table's length is not stored; it ends where the first record begins.
struct PatchBank {
    const uint8_t* base;
    uint32_t programCount;

    static uint32_t countPrograms(const uint8_t* bank);
    static uint32_t offsetOf(const uint8_t* bank, uint32_t program) {
        const uint8_t* p = bank + 4 * program;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

    void attach(const uint8_t* bank);
    // A program at or beyond the table's end selects program 0. Inline: every voice's and
    // channel's control tick looks its patch up.
    Patch patch(uint32_t program) const {
        if (!base) return Patch{kSilentPatch};
        if (program >= programCount) program = 0;
        return Patch{base + offsetOf(base, program)};
    }

    // Stands in for a missing bank: everything zero, polyphony 0, so nothing ever sounds.
    static constexpr uint8_t kSilentPatch[kPatchHeaderSize] = {};
};

}  // namespace vantorelle
