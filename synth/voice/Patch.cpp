#include "synth/voice/Patch.h"

namespace vantorelle {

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

}  // namespace vantorelle
