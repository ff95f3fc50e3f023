/*
 * Rebuilds each value as a running sum of signed steps times its parameter's scale: steps 5, -2 at
 * scale 10 add 50, then -20.
 */
#include "speech/ElementTable.h"

namespace vantorelle {

void ElementTable::expand() {
    int32_t sum = 0;  // runs on across parameters
    int k = 0;
    for (int p = 0; p < kElementParamCount; ++p) {
        const int32_t scale = elementScales[p];
        for (int e = 0; e < kElementCount; ++e) {
            sum += elementStream[k++];
            values[e][p] = static_cast<float>(sum * scale);
        }
    }
}

}  // namespace vantorelle
