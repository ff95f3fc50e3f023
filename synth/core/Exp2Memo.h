#pragma once
#include <cstdint>

#include "synth/core/BitCast.h"
#include "synth/core/Numerics.h"

namespace vantorelle {

// exp2Exact of the last argument, kept by a unit's set-up: most parameter curves get the same
// argument tick after tick, and 2^x is a pure function, so reusing the result changes no bit.
// Compared by bit pattern, so -0 and +0 (and NaNs) each compute their own. A zeroed memo holds
// nothing.
struct Exp2Memo {
    uint32_t bits;
    float value;
    uint32_t valid;

    float operator()(float x) {
        const uint32_t b = bitCast<uint32_t>(x);
        if (!valid || b != bits) {
            bits = b;
            value = exp2Exact(x);
            valid = 1;
        }
        return value;
    }
};

}  // namespace vantorelle
