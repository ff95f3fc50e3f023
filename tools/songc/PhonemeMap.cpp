#include "tools/songc/PhonemeMap.h"

#include <array>

namespace vantorelle::songc {

namespace {

using M = PhonemeMapping;
constexpr auto V = M::kVowel;
constexpr auto C = M::kConsonant;

// eSpeak symbol, kind, voice names spoken, held in sung mode, after the note-off in sung mode.
// The first block is every sound eSpeak writes for American English; the second block covers
// the symbols other languages add. Closest elements, F1/F2 in Hz, where the voice has none:
//   ɾ (flap, "butter") -> d, the shortest voiced alveolar;  ʔ -> q, the glottal catch;
//   ᵻ (reduced "-es") -> ix;  ɐ (reduced "a") -> ax;  x, ç -> h (noise, no closure);
//   ɬ -> l;  ʁ ʀ -> r;  y (250/1900) -> iy;  ʏ -> ih;  ø œ ɤ ɵ ɘ ɞ (about 400-500/1500) -> ax;
//   ɯ ʉ -> uw;  ɨ -> ix;  a (700/1300) -> ah;  ɒ -> ao;  e (450/2050) -> eh.
// Diphthongs sing their first part and glide at the note-off: the voice's own diphthongs end
// on their glide, which a held note would hold instead.
constexpr std::array kMappings = {
    // American English.
    M{"ɪ", V, "ih", "ih", ""},
    M{"ɛ", V, "eh", "eh", ""},
    M{"ə", V, "ax", "ax", ""},
    M{"i", V, "iy", "iy", ""},
    M{"æ", V, "ae", "ae", ""},
    M{"ɑ", V, "aa", "aa", ""},
    M{"ʌ", V, "ah", "ah", ""},
    M{"ɔ", V, "ao", "ao", ""},
    M{"ʊ", V, "uh", "uh", ""},
    M{"u", V, "uw", "uw", ""},
    M{"o", V, "oh", "oh", ""},
    M{"ɜ", V, "er", "er", ""},
    M{"ɚ", V, "rx", "rx", ""},
    M{"ᵻ", V, "ix", "ix", ""},
    M{"ɐ", V, "ax", "ax", ""},
    M{"eɪ", V, "ey", "eh", "ih"},
    M{"aɪ", V, "ay", "ah", "ih"},
    M{"ɔɪ", V, "oy", "ao", "ih"},
    M{"aʊ", V, "aw", "ah", "uh"},
    M{"oʊ", V, "ow", "oh", "uh"},
    M{"iə", V, "ia", "iy", "ax"},
    M{"aɪə", V, "ayax", "ah", "ihax"},
    M{"aɪɚ", V, "ayrx", "ah", "ihrx"},
    M{"aɪʊɹ", V, "awrx", "ah", "uhrx"},  // eSpeak's spelling of "hour"'s vowel
    M{"ɑɹ", V, "aar", "aa", "r"},
    M{"ɔɹ", V, "aor", "ao", "r"},
    M{"oɹ", V, "ohr", "oh", "r"},
    M{"ɛɹ", V, "ehr", "eh", "r"},
    M{"ɪɹ", V, "ihr", "ih", "r"},
    M{"ʊɹ", V, "uhr", "uh", "r"},
    M{"əɹ", V, "axr", "ax", "r"},
    M{"ʌɹ", V, "ahr", "ah", "r"},
    M{"əl", V, "el", "ax", "l"},
    M{"l̩", V, "el", "ax", "l"},
    M{"n̩", V, "n", "ax", "n"},
    M{"m̩", V, "m", "ax", "m"},
    M{"ŋ̩", V, "ng", "ax", "ng"},
    M{"p", C, "p", "", ""},
    M{"b", C, "b", "", ""},
    M{"t", C, "t", "", ""},
    M{"d", C, "d", "", ""},
    M{"k", C, "k", "", ""},
    M{"ɡ", C, "g", "", ""},
    M{"ʔ", C, "q", "", ""},
    M{"ɾ", C, "d", "", ""},
    M{"tʃ", C, "ch", "", ""},
    M{"dʒ", C, "j", "", ""},
    M{"f", C, "f", "", ""},
    M{"v", C, "v", "", ""},
    M{"θ", C, "th", "", ""},
    M{"ð", C, "dh", "", ""},
    M{"s", C, "s", "", ""},
    M{"z", C, "z", "", ""},
    M{"ʃ", C, "sh", "", ""},
    M{"ʒ", C, "zh", "", ""},
    M{"h", C, "h", "", ""},
    M{"x", C, "h", "", ""},
    M{"ç", C, "h", "", ""},
    M{"m", C, "m", "", ""},
    M{"n", C, "n", "", ""},
    M{"ŋ", C, "ng", "", ""},
    M{"l", C, "l", "", ""},
    M{"ɬ", C, "l", "", ""},
    M{"ɹ", C, "r", "", ""},
    M{"r", C, "r", "", ""},
    M{"w", C, "w", "", ""},
    M{"ʍ", C, "wh", "", ""},
    M{"j", C, "y", "", ""},

    // Other languages.
    M{"əʊ", V, "ow", "oh", "uh"},  // British English
    M{"eə", V, "ea", "eh", "ax"},
    M{"ɪə", V, "ia", "ih", "ax"},
    M{"ʊə", V, "ua", "uh", "ax"},
    M{"ɔʏ", V, "oy", "ao", "ih"},
    M{"a", V, "ah", "ah", ""},
    M{"e", V, "eh", "eh", ""},
    M{"ɒ", V, "ao", "ao", ""},
    M{"ɝ", V, "er", "er", ""},
    M{"y", V, "iy", "iy", ""},
    M{"ʏ", V, "ih", "ih", ""},
    M{"ø", V, "ax", "ax", ""},
    M{"œ", V, "ax", "ax", ""},
    M{"ɤ", V, "ax", "ax", ""},
    M{"ɵ", V, "ax", "ax", ""},
    M{"ɘ", V, "ax", "ax", ""},
    M{"ɞ", V, "ax", "ax", ""},
    M{"ɶ", V, "ae", "ae", ""},
    M{"ɯ", V, "uw", "uw", ""},
    M{"ʉ", V, "uw", "uw", ""},
    M{"ɨ", V, "ix", "ix", ""},
    M{"g", C, "g", "", ""},
    M{"c", C, "k", "", ""},
    M{"q", C, "k", "", ""},
    M{"ɢ", C, "g", "", ""},
    M{"ɟ", C, "g", "", ""},
    M{"ʈ", C, "t", "", ""},
    M{"ɖ", C, "d", "", ""},
    M{"ɽ", C, "d", "", ""},
    M{"ts", C, "ts", "", ""},
    M{"dz", C, "dz", "", ""},
    M{"pf", C, "pf", "", ""},
    M{"β", C, "v", "", ""},
    M{"ɸ", C, "f", "", ""},
    M{"ʋ", C, "v", "", ""},
    M{"ɣ", C, "g", "", ""},
    M{"χ", C, "h", "", ""},
    M{"ħ", C, "h", "", ""},
    M{"ɦ", C, "h", "", ""},
    M{"ʕ", C, "h", "", ""},
    M{"ɕ", C, "sh", "", ""},
    M{"ʂ", C, "sh", "", ""},
    M{"ʑ", C, "zh", "", ""},
    M{"ʐ", C, "zh", "", ""},
    M{"ʝ", C, "y", "", ""},
    M{"ɲ", C, "ny", "", ""},
    M{"ɳ", C, "n", "", ""},
    M{"ɴ", C, "ng", "", ""},
    M{"ɱ", C, "m", "", ""},
    M{"ʎ", C, "ly", "", ""},
    M{"ɭ", C, "l", "", ""},
    M{"ɫ", C, "ll", "", ""},
    M{"ʁ", C, "r", "", ""},
    M{"ʀ", C, "r", "", ""},
    M{"ɻ", C, "r", "", ""},
    M{"ɥ", C, "y", "", ""},
    M{"ɰ", C, "w", "", ""},
};

// Length, stress, nasalisation, syllabicity, secondary articulations, ties: U+02D0 ː, U+02D1 ˑ,
// U+02C8 ˈ, U+02CC ˌ, U+02B0 ʰ, U+02B2 ʲ, U+02B7 ʷ, U+02E0 ˠ, U+02E4 ˤ, U+203F ‿, and the
// combining marks U+0300..U+036F (tilde, syllabic line, ring below, tie bar, ...).
// '-' is eSpeak's mark of a syllable boundary in some languages (French "ə-").
constexpr std::array<std::string_view, 11> kMarks = {"ː", "ˑ", "ˈ", "ˌ", "ʰ", "ʲ",
                                                     "ʷ", "ˠ", "ˤ", "‿", "-"};

}  // namespace

std::span<const PhonemeMapping> phonemeMappings() {
    return kMappings;
}

const PhonemeMapping* findPhonemeMapping(std::string_view ipa) {
    for (const PhonemeMapping& m : kMappings)
        if (m.ipa == ipa) return &m;
    return nullptr;
}

size_t ignorableMarkLength(std::string_view s) {
    for (std::string_view mark : kMarks)
        if (s.substr(0, mark.size()) == mark) return mark.size();
    // Combining diacritics U+0300..U+036F: UTF-8 0xCC 0x80 .. 0xCD 0xAF.
    if (s.size() >= 2) {
        const unsigned char a = s[0], b = s[1];
        if ((a == 0xCC && b >= 0x80 && b <= 0xBF) || (a == 0xCD && b >= 0x80 && b <= 0xAF))
            return 2;
    }
    return 0;
}

}  // namespace vantorelle::songc
