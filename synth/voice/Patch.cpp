#include "synth/voice/Patch.h"

namespace vantorelle {

namespace {

// Stands in for a missing bank: everything zero, polyphony 0, so nothing ever sounds.
constexpr uint8_t kSilentPatch[kPatchHeaderSize] = {};

}  // namespace

uint32_t PatchBank::offsetOf(const uint8_t* bank, uint32_t program) {
    const uint8_t* p = bank + 4 * program;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t PatchBank::countPrograms(const uint8_t* bank) {
    // The table ends at the lowest record offset; narrow the bound while walking it.
    uint32_t count = offsetOf(bank, 0) / 4;
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t end = offsetOf(bank, i) / 4;
        if (end < count) count = end;
    }
    return count;
}

void PatchBank::attach(const uint8_t* bank) {
    base = bank;
    programCount = bank ? countPrograms(bank) : 0;
}

Patch PatchBank::patch(uint32_t program) const {
    if (!base) return Patch{kSilentPatch};
    if (program >= programCount) program = 0;
    return Patch{base + offsetOf(base, program)};
}

}  // namespace vantorelle
