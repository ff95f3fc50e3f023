/*
 * Turns speech text into items one at a time and keeps no state: readPhoneme returns what it found
 * and where the caller should go on. It tests for the end and the wait marks, then takes an
 * optional count, then tries the names in table order through matchPhonemeName. Text that fits no
 * name becomes a pause, so a read has no failure result.
 */
#include "speech/PhonemeReader.h"

namespace vantorelle {

// Longer names come before the one-letter names they start with ("sh" before "s", "sil"
// before "s"), so the first match in order is the longest.
const PhonemeEntry phonemeTable[kPhonemeCount] = {
    {"sil", {50, -1, -1, -1}},  // 0
    {"ng", {38, -1, -1, -1}},  {"th", {57, -1, -1, -1}}, {"sh", {55, -1, -1, -1}},
    {"dh", {12, 51, 13, -1}},  {"zh", {67, 51, 67, -1}},  // 5
    {"ch", {9, 10, -1, -1}},   {"ih", {25, -1, -1, -1}}, {"eh", {16, -1, -1, -1}},
    {"ae", {1, -1, -1, -1}},   {"ah", {60, -1, -1, -1}},  // 10
    {"oh", {39, -1, -1, -1}},  {"uh", {42, -1, -1, -1}}, {"ax", {0, -1, -1, -1}},
    {"iy", {17, -1, -1, -1}},  {"er", {19, -1, -1, -1}},  // 15
    {"aa", {4, -1, -1, -1}},   {"ao", {5, -1, -1, -1}},  {"uw", {61, -1, -1, -1}},
    {"ey", {2, 25, -1, -1}},   {"ay", {28, 25, -1, -1}},  // 20
    {"oy", {41, 25, -1, -1}},  {"aw", {45, 46, -1, -1}}, {"ow", {40, 46, -1, -1}},
    {"ia", {26, 27, -1, -1}},  {"ea", {3, 27, -1, -1}},  // 25
    {"ua", {43, 27, -1, -1}},  {"ll", {35, -1, -1, -1}}, {"wh", {63, -1, -1, -1}},
    {"ix", {0, -1, -1, -1}},   {"el", {34, -1, -1, -1}},  // 30
    {"rx", {53, -1, -1, -1}},  {"h", {24, -1, -1, -1}},  {"p", {47, 48, 49, -1}},
    {"t", {56, 58, 59, -1}},   {"k", {31, 32, 33, -1}},  // 35
    {"b", {6, 7, 8, -1}},      {"d", {11, 14, 15, -1}},  {"g", {21, 22, 23, -1}},
    {"m", {36, -1, -1, -1}},   {"n", {37, -1, -1, -1}},  // 40
    {"f", {20, -1, -1, -1}},   {"s", {54, -1, -1, -1}},  {"v", {62, 51, 62, -1}},
    {"z", {66, 51, 68, -1}},   {"l", {34, -1, -1, -1}},  // 45
    {"r", {52, -1, -1, -1}},   {"w", {63, -1, -1, -1}},  {"q", {51, -1, -1, -1}},
    {"y", {65, -1, -1, -1}},   {"j", {29, 30, 51, 30}},  // 50
    {" ", {18, -1, -1, -1}},                             // pause: never matched by name
};

int matchPhonemeName(const char* name, const char* text) {
    constexpr char kCaseBit = 0x20;
    int length = 0;
    while (name[length] != 0) {
        const char t = text[length];
        if (t == 0) return 0;  // the text ends inside the name
        // Table names are lower-case letters, so only the same letter in either case matches: 'S'
        // (0x53) becomes 's' (0x73).
        if ((name[length] | kCaseBit) != (t | kCaseBit)) return 0;
        ++length;
    }
    return length;
}

PhonemeRead readPhoneme(const char* text) {
    // Marks count only at the front of an item: in "3!" the mark follows a digit, matches no name
    // and reads as a pause with repeat 3.
    switch (*text) {
        case 0:
            return {PhonemeItem::kEnd, 0, 0, text};
        case '!':
            return {PhonemeItem::kWaitNoteOn, 0, 0, text + 1};
        case '_':
            return {PhonemeItem::kWaitNoteOff, 0, 0, text + 1};
        default:
            break;
    }
    int32_t count = 0;
    while (*text >= '0' && *text <= '9') {
        count = count * 10 + (*text - '0');
        // Clamping at each digit keeps the next multiplication by 10 within 32 bits, however long
        // the number.
        if (count > kMaxRepeatCount) count = kMaxRepeatCount;
        ++text;
    }
    // No digits and a written 0 both mean once.
    const int32_t repeat = count == 0 ? 1 : count;
    // For "12sh" the count is 12 and entry 3 matches before "s" is tried, so next points after the
    // "h".
    for (int p = 0; p < kNamedPhonemeCount; ++p) {
        const int length = matchPhonemeName(phonemeTable[p].name, text);
        if (length != 0) return {PhonemeItem::kPhoneme, p, repeat, text + length};
    }
    // No name: one pause. Stay on a terminating zero that follows a count.
    return {PhonemeItem::kPhoneme, kPausePhoneme, repeat, *text == 0 ? text : text + 1};
}

}  // namespace vantorelle
