#pragma once
#include <cstdint>

namespace vantorelle {

inline constexpr int kPhonemeCount = 52;
inline constexpr int kNamedPhonemeCount = 51;  // entries 0..50 are matched by name
inline constexpr int kPausePhoneme = 51;       // characters that start no name
inline constexpr int kPhonemeElementSlots = 4;
// Longer repeat counts saturate here, so that an element's length in control ticks (count x
// duration of at most 16 frames x at most 64 ticks per frame) stays within 32 bits.
inline constexpr int32_t kMaxRepeatCount = 1 << 20;

// One phoneme: a name of one to three lower-case letters (zero padded) and up to four
// element numbers spoken in order, -1 marking an empty slot.
struct PhonemeEntry {
    char name[4];
    int8_t elements[kPhonemeElementSlots];
};

extern const PhonemeEntry phonemeTable[kPhonemeCount];

// Length of name when it is a prefix of text, letters compared with bit 0x20 set on both sides
// (upper case folds onto lower case); 0 otherwise, also when the text ends inside the name.
int matchPhonemeName(const char* name, const char* text);

enum class PhonemeItem : int32_t {
    kPhoneme,
    kWaitNoteOn,   // '!'
    kWaitNoteOff,  // '_'
    kEnd,          // the terminating zero byte
};

struct PhonemeRead {
    PhonemeItem item;
    int32_t phoneme;   // index into phonemeTable when item is kPhoneme
    int32_t repeat;    // 1 to kMaxRepeatCount when item is kPhoneme
    const char* next;  // position after what was read; never past the terminating zero
};

// Reads one item of a speech text: an optional decimal repeat count and a phoneme name, '!',
// '_', the end, or any other character as one pause phoneme. A count directly in front of the
// terminating zero reads as the pause phoneme with that count and leaves the position on the
// zero byte.
PhonemeRead readPhoneme(const char* text);

}  // namespace vantorelle
