/*
 * Checks how song text is split into phonemes, pauses and note marks. Table rows pair a text with
 * the items expected from it; readAll() walks the text by feeding each returned position back into
 * readPhoneme() until the end item appears, and the rows are compared item by item. Further tests
 * call readPhoneme() and matchPhonemeName() directly for counts and prefix matching. The last one
 * checks the phoneme table itself, whose order matters because a short name can match the start of
 * a longer one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "speech/PhonemeReader.h"

namespace vantorelle {
namespace {

// Comparable form of one read. Marks and the end carry phoneme -1 and repeat 0, so their rows read
// {E, -1, 0} whatever the reader left in those fields.
struct Item {
    PhonemeItem item;
    int phoneme;  // only for kPhoneme
    int repeat;
};

// Reads the whole text, checking that the reader never moves past the terminating zero.
std::vector<Item> readAll(const char* text) {
    std::vector<Item> items;
    const char* end = text + std::strlen(text);
    const char* at = text;
    // The bound keeps a reader that stops advancing from looping forever, since the checks below
    // are non-fatal.
    for (int guard = 0; guard < 100; ++guard) {
        const PhonemeRead r = readPhoneme(at);
        EXPECT_LE(r.next, end);
        EXPECT_GE(r.next, at);
        items.push_back({r.item, r.item == PhonemeItem::kPhoneme ? r.phoneme : -1,
                         r.item == PhonemeItem::kPhoneme ? r.repeat : 0});
        if (r.item == PhonemeItem::kEnd) {
            EXPECT_EQ(r.next, end);
            break;
        }
        // Checked after the end item, because at the end the position legitimately stays where it
        // is.
        EXPECT_GT(r.next, at) << "no progress in \"" << text << "\"";
        at = r.next;
    }
    return items;
}

constexpr PhonemeItem P = PhonemeItem::kPhoneme;
constexpr PhonemeItem E = PhonemeItem::kEnd;
constexpr PhonemeItem ON = PhonemeItem::kWaitNoteOn;
constexpr PhonemeItem OFF = PhonemeItem::kWaitNoteOff;

struct Case {
    const char* text;
    std::vector<Item> items;
};

TEST(PhonemeReader, ReadsTexts) {
    // "whw" takes the longer name first: "wh" gives 28 and the leftover "w" gives 47. A count of 0
    // reads as 1, as in "0aa", and a character that starts no name, such as the comma in "2,aa",
    // becomes pause 51.
    const Case cases[] = {
        {"SH", {{P, 3, 1}, {E, -1, 0}}},
        {"Sh", {{P, 3, 1}, {E, -1, 0}}},
        {"sh", {{P, 3, 1}, {E, -1, 0}}},
        {"sH", {{P, 3, 1}, {E, -1, 0}}},
        {"s", {{P, 42, 1}, {E, -1, 0}}},
        {"sil", {{P, 0, 1}, {E, -1, 0}}},
        {"SIL", {{P, 0, 1}, {E, -1, 0}}},
        // Ends inside "sil": "s", then a lone "i" matches nothing.
        {"si", {{P, 42, 1}, {P, 51, 1}, {E, -1, 0}}},
        {"3aa", {{P, 16, 3}, {E, -1, 0}}},
        {"0aa", {{P, 16, 1}, {E, -1, 0}}},
        {"aa", {{P, 16, 1}, {E, -1, 0}}},
        {"12ng", {{P, 1, 12}, {E, -1, 0}}},
        {"2 ", {{P, 51, 2}, {E, -1, 0}}},
        {"2,aa", {{P, 51, 2}, {P, 16, 1}, {E, -1, 0}}},
        // A count right before the end: the pause phoneme, and the position stays on the zero.
        {"aa7", {{P, 16, 1}, {P, 51, 7}, {E, -1, 0}}},
        {"hehlow", {{P, 32, 1}, {P, 8, 1}, {P, 45, 1}, {P, 23, 1}, {E, -1, 0}}},
        {"!a_", {{ON, -1, 0}, {P, 51, 1}, {OFF, -1, 0}, {E, -1, 0}}},
        {"", {{E, -1, 0}}},
        // Digits do not carry over a mark.
        {"3!aa", {{P, 51, 3}, {P, 16, 1}, {E, -1, 0}}},
        {"ix ax", {{P, 29, 1}, {P, 51, 1}, {P, 13, 1}, {E, -1, 0}}},
        {"whw", {{P, 28, 1}, {P, 47, 1}, {E, -1, 0}}},
        {"ell", {{P, 30, 1}, {P, 45, 1}, {E, -1, 0}}},
        {"\x80xq", {{P, 51, 1}, {P, 51, 1}, {P, 48, 1}, {E, -1, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<Item> got = readAll(c.text);
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(got.size(), c.items.size()) << '"' << c.text << '"';
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].item, c.items[i].item) << '"' << c.text << "\" item " << i;
            EXPECT_EQ(got[i].phoneme, c.items[i].phoneme) << '"' << c.text << "\" item " << i;
            EXPECT_EQ(got[i].repeat, c.items[i].repeat) << '"' << c.text << "\" item " << i;
        }
    }
}

TEST(PhonemeReader, CountBeforeMarkIsAPause) {
    // "3!" reads the pause phoneme (3 times) and steps over the '!' character itself.
    const char text[] = "3!";
    const PhonemeRead r = readPhoneme(text);
    EXPECT_EQ(r.phoneme, kPausePhoneme);
    EXPECT_EQ(r.repeat, 3);
    EXPECT_EQ(r.next, text + 2);
}

TEST(PhonemeReader, LongCountsSaturate) {
    // The limit is 1048576, as the second row implies: 1048575 is still exact, while 1048577 is
    // held at the limit. Leading zeros add digits without adding value, so the last row still
    // gives 5.
    const std::pair<const char*, int> cases[] = {
        {"1048576aa", kMaxRepeatCount},   {"1048575aa", kMaxRepeatCount - 1},
        {"1048577aa", kMaxRepeatCount},   {"99999999999aa", kMaxRepeatCount},  // would wrap 32 bits
        {"00000000000000000000005aa", 5},
    };
    for (auto [text, repeat] : cases) {
        const PhonemeRead r = readPhoneme(text);
        EXPECT_EQ(r.phoneme, 16) << text;
        EXPECT_EQ(r.repeat, repeat) << text;
        EXPECT_EQ(*r.next, 0) << text;
    }
}

TEST(PhonemeReader, MatchIsPrefixTestWithCaseFolding) {
    EXPECT_EQ(matchPhonemeName("sil", "silence"), 3);
    EXPECT_EQ(matchPhonemeName("sil", "SiL"), 3);
    EXPECT_EQ(matchPhonemeName("sil", "si"), 0);
    EXPECT_EQ(matchPhonemeName("sh", "s"), 0);
    // A short name matches the start of a longer text, so "sh" (3) has to stand before "s" (42) in
    // the table.
    EXPECT_EQ(matchPhonemeName("s", "sh"), 1);
    EXPECT_EQ(matchPhonemeName("aa", "ab"), 0);
    EXPECT_EQ(matchPhonemeName("ng", ""), 0);
}

TEST(PhonemeReader, TableShapes) {
    // Same elements for the spelling variants.
    EXPECT_EQ(phonemeTable[29].elements[0], phonemeTable[13].elements[0]);  // ix, ax
    EXPECT_EQ(phonemeTable[30].elements[0], phonemeTable[45].elements[0]);  // el, l
    EXPECT_EQ(phonemeTable[28].elements[0], phonemeTable[47].elements[0]);  // wh, w
    EXPECT_EQ(phonemeTable[0].elements[0], 50);
    EXPECT_EQ(phonemeTable[kPausePhoneme].elements[0], 18);
    EXPECT_STREQ(phonemeTable[kPausePhoneme].name, " ");
    for (int p = 0; p < kPhonemeCount; ++p) {
        const PhonemeEntry& e = phonemeTable[p];
        const size_t length = std::strlen(e.name);
        EXPECT_GE(length, 1u);
        EXPECT_LE(length, 3u);
        // A later name never has an earlier one as a prefix that would hide it.
        for (int q = 0; q < p && p < kNamedPhonemeCount; ++q)
            EXPECT_EQ(matchPhonemeName(phonemeTable[q].name, e.name), 0)
                << phonemeTable[q].name << " hides " << e.name;
        EXPECT_GE(e.elements[0], 0);
        // A negative slot ends the element list: slots running 18, -1, -1 would pass, while 18,
        // -1, 4 would be reported as a gap.
        bool ended = false;
        for (int s = 0; s < kPhonemeElementSlots; ++s) {
            if (e.elements[s] < 0)
                ended = true;
            else
                EXPECT_FALSE(ended) << "gap in " << e.name;
            EXPECT_LT(e.elements[s], 69);
        }
    }
}

}  // namespace
}  // namespace vantorelle
