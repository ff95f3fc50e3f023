/*
 * Checks the expanded speech element table from three sides: exact values for chosen rows, limits
 * for each column, and the traits that phonemes need from their elements. The fixture expands one
 * shared table before its first test, and the tests then only read it. The phoneme checks go
 * through phonemeTable to find their elements, so they also catch an entry that points at the
 * wrong row. Comparisons use EXPECT, so one run reports all mismatches.
 */
#include <gtest/gtest.h>

#include "speech/ElementTable.h"
#include "speech/PhonemeReader.h"

namespace vantorelle {
namespace {

// Values stand in the table's column order, in expanded units. Row 4, the vowel "aa", ends in 15
// and 2: a duration of 15 frames and a weight of 2.
struct Row {
    int element;
    float values[kElementParamCount];
};

// The reference rows the table is built around.
const Row kReferenceRows[] = {
    {0, {490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 4, 2}},
    {4, {790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 15, 2}},
    {6, {190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, 38, -16, -16, -16, -16, -1, 12, 26}},
    {7, {190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, 38, 63, 57, 52, -16, -1, 1, 29}},
    {8, {190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, -16, -16, -16, -16, -16, -1, 0, 26}},
    {17, {250, 60, 2320, 90, 3200, 150, 270, 62, 0, 0, -19, 64, 47, 50, 45, -16, -1, 7, 2}},
    {18, {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 5, 31}},
    {36, {480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0, -19, 40, 44, 47, -16, 56, -1, 8, 11}},
    {50, {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 6, 29}},
    {54, {400, 200, 1720, 90, 2620, 220, 270, 0, 32, 60, -19, -16, 42, 42, 54, 50, 45, 12, 18}},
};

// Both ends are inclusive: the F2 of 760 Hz in row 6 sits exactly on its column's lower limit and
// passes.
struct Range {
    float low, high;
};
const Range kColumnRanges[kElementParamCount] = {
    {190, 790}, {40, 200}, {760, 2500}, {90, 300}, {1600, 3200}, {70, 260}, {270, 450},
    {0, 62},    {0, 60},   {0, 60},     {-19, 51}, {-16, 64},    {-16, 64}, {-16, 64},
    {-16, 64},  {-16, 56}, {-1, 45},    {0, 16},   {2, 31},
};

// Holds no usable rows until expand() has run, so a test reading it must belong to the fixture
// below.
ElementTable elementTable;

class ElementTableTest : public ::testing::Test {
  protected:
    // Runs once before the suite's first test, even when a filter selects a single one.
    static void SetUpTestSuite() { elementTable.expand(); }
};

// Exact float comparison works because the reference values are small whole numbers, which a float
// holds without rounding.
TEST_F(ElementTableTest, ExpansionReproducesReferenceRows) {
    for (const Row& row : kReferenceRows)
        for (int p = 0; p < kElementParamCount; ++p)
            EXPECT_EQ(elementTable[row.element][p], row.values[p])
                << "element " << row.element << " parameter " << p;
}

// Covers the rows that have no reference values, where a slip in the data would otherwise go
// unnoticed.
TEST_F(ElementTableTest, EveryRowWithinColumnRanges) {
    for (int e = 0; e < kElementCount; ++e)
        for (int p = 0; p < kElementParamCount; ++p) {
            EXPECT_GE(elementTable[e][p], kColumnRanges[p].low)
                << "element " << e << " param " << p;
            EXPECT_LE(elementTable[e][p], kColumnRanges[p].high)
                << "element " << e << " param " << p;
        }
}

// Pins the scales and the stream size, so a change of the stored layout has to be made here too.
// The reference rows fit the scales: F2 of 2320 Hz is 116 steps of 20.
TEST_F(ElementTableTest, StoredFormShape) {
    const uint8_t scales[kElementParamCount] = {10, 10, 20, 10, 20, 10, 10, 1, 1, 1,
                                                1,  1,  1,  1,  1,  1,  1,  1, 1};
    for (int p = 0; p < kElementParamCount; ++p) EXPECT_EQ(elementScales[p], scales[p]);
    EXPECT_EQ(kElementStreamSize, 1311);
}

// Rows a listener relies on: vowels are voiced and long with low weights, stop phases are short
// with high weights, voiceless sounds carry no voice.
TEST_F(ElementTableTest, ElementsFitTheirPhonemes) {
    // These are indices into phonemeTable, not element numbers; each is resolved through the
    // phoneme's first element.
    const int vowels[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // ih .. uw
    for (int p : vowels) {
        const float* e = elementTable[phonemeTable[p].elements[0]];
        EXPECT_EQ(e[kVoiceLevel], 62) << phonemeTable[p].name;
        EXPECT_LE(e[kWeight], 4) << phonemeTable[p].name;
        EXPECT_GE(e[kDuration], 4) << phonemeTable[p].name;
        EXPECT_GE(e[kLevel1], 60) << phonemeTable[p].name;
    }
    const int voicelessStops[] = {33, 34, 35};  // p t k
    for (int p : voicelessStops) {
        // A stop is spoken as consecutive elements, so their order matters: the closure comes
        // first, the burst second. The burst's single frame is three ticks at the default speed.
        const PhonemeEntry& s = phonemeTable[p];
        EXPECT_EQ(elementTable[s.elements[0]][kVoiceLevel], 0) << s.name;  // closure
        EXPECT_EQ(elementTable[s.elements[1]][kDuration], 1) << s.name;    // burst
        EXPECT_GE(elementTable[s.elements[1]][kWeight], 26) << s.name;
        EXPECT_GE(elementTable[s.elements[1]][kNoiseLevelHigh], 50) << s.name;
    }
    const int voicelessFricatives[] = {2, 3, 41, 42};  // th sh f s
    for (int p : voicelessFricatives) {
        const float* e = elementTable[phonemeTable[p].elements[0]];
        // With the voice level at 0 the sound comes from noise alone, whatever the excitation; the
        // noise test of the speech voice relies on this for "s".
        EXPECT_EQ(e[kVoiceLevel], 0) << phonemeTable[p].name;
        EXPECT_GE(e[kNoiseLevelHigh], 50) << phonemeTable[p].name;
    }
    // The nasal resonator speaks only in the nasals (and as low rumble in s, sh, ch).
    const int nasals[] = {1, 39, 40};  // ng m n
    for (int p : nasals) EXPECT_GE(elementTable[phonemeTable[p].elements[0]][kLevelNasal], 50);
    // Durations are whole frames (the table stores integers).
    for (int e = 0; e < kElementCount; ++e)
        EXPECT_EQ(elementTable[e][kDuration],
                  static_cast<float>(static_cast<int>(elementTable[e][kDuration])));
}

}  // namespace
}  // namespace vantorelle
