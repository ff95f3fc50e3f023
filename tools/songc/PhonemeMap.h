#pragma once
// The one table that turns the phonemes eSpeak NG writes (in IPA) into the speech voice's
// phoneme names. Every row is a sound eSpeak emits; where the voice has no exact element the
// row names the closest one (by its first two formants), and docs/song-format.md lists them.
#include <span>
#include <string_view>

namespace vantorelle::songc {

struct PhonemeMapping {
    enum Kind : unsigned char {
        kConsonant,
        kVowel,   // the nucleus of a syllable (vowels, diphthongs, syllabic consonants)
        kSilent,  // written by eSpeak, spoken by nobody: linking marks and the like
    };
    std::string_view ipa;  // eSpeak's symbol, stress marks removed
    Kind kind;
    std::string_view spoken;  // the voice's phoneme names, run together as in a speech text
    // Vowels in sung mode: `held` is what a held note holds, `tail` what follows at the
    // note-off (a diphthong's glide, the r of an r-coloured vowel); empty tail: nothing.
    std::string_view held;
    std::string_view tail;
};

std::span<const PhonemeMapping> phonemeMappings();

// The row for exactly this symbol, or null.
const PhonemeMapping* findPhonemeMapping(std::string_view ipa);

// Marks eSpeak puts on its symbols that change no element choice: length (ː ˑ), stress
// (ˈ ˌ), nasalisation, syllabicity, aspiration and the like. Returns the byte length of such a
// mark at the start of s, 0 if there is none.
size_t ignorableMarkLength(std::string_view s);

}  // namespace vantorelle::songc
