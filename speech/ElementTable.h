#pragma once
#include <cstdint>

namespace vantorelle {

inline constexpr int kElementCount = 69;
inline constexpr int kElementParamCount = 19;
inline constexpr int kElementStreamSize = kElementCount * kElementParamCount;  // 1311

// The 19 parameters of a speech element, in stored order. Frequencies and bandwidths in Hz;
// levels v mean the gain 2^((v - 70) / 6); duration in frames; weight shapes the glide.
enum ElementParam : int {
    kFreq1,
    kBw1,
    kFreq2,
    kBw2,
    kFreq3,
    kBw3,
    kFreqNasal,
    kVoiceLevel,
    kNoiseLevelLow,
    kNoiseLevelHigh,
    kBypassLevel,
    kLevel1,
    kLevel2,
    kLevel3,
    kLevel4,
    kLevelNasal,
    kLevel56,
    kDuration,
    kWeight,
};

inline constexpr int kPauseElement = 18;

// Stored form (generated from data/speech/ElementTable.txt by
// tools/speech/make_element_table.py): a scale per parameter and a stream ordered by parameter,
// then element, holding the steps of one running sum over the whole stream.
extern const uint8_t elementScales[kElementParamCount];
extern const int8_t elementStream[kElementStreamSize];

// The expanded table: one row of the 19 parameters per element. Each speech voice holds its
// own, filled by expand when the voice is initialised.
struct ElementTable {
    float values[kElementCount][kElementParamCount];

    // Fills every row from the stored form.
    void expand();
    const float* operator[](int element) const { return values[element]; }
};

}  // namespace vantorelle
