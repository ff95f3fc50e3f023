#pragma once
// Lyrics written as words: the phonemes a phonemizer finds for them become the speech voice's
// phoneme text, sung (one note per syllable) or spoken (at the speaking rate).
#include <cstddef>
#include <string>
#include <vector>

namespace vantorelle::songc {

enum class LyricsMode { kSung, kSpoken };

struct LyricsOptions {
    LyricsMode mode = LyricsMode::kSung;
    std::string language = "en-us";  // an eSpeak NG voice name
    bool waitForNote = true;         // spoken mode: end with '!' (sung mode always waits)
};

// The most bytes of words, and of the phoneme text made of them, that one text may have: all
// of a song's speech texts together take at most 8191 bytes in its image. Longer words are
// refused before they are phonemized, and a phoneme text as soon as it passes the limit.
inline constexpr size_t kMaxLyricsBytes = 8191;

struct Lyrics {
    std::string text;  // phoneme text
    int syllables = 0;
};

// Turns words into IPA phoneme strings, one per clause, phonemes separated by one space and
// words by more than one (the form libespeak-ng writes). The song compiler's library only
// declares it: the implementation, and with it the eSpeak NG dependency, belongs to the
// executables that link it (tools/songc/EspeakPhonemizer.h).
class Phonemizer {
  public:
    virtual ~Phonemizer() = default;
    virtual bool toIpa(const std::string& words, const std::string& language,
                       std::vector<std::string>& clauses, std::string& error) = 0;
};

// Builds the phoneme text from a phonemizer's clauses. Fails, naming the symbol, if one has no
// mapping, in sung mode if there is no syllable at all, and once the text passes
// kMaxLyricsBytes. Linear in the length of the clauses.
bool lyricsFromIpa(const std::vector<std::string>& clauses, const LyricsOptions& options,
                   Lyrics& lyrics, std::string& error);

// A name a phonemizer may be asked for: letters, digits, '-' and '_', at most 40 of them.
bool isLanguageName(const std::string& language);

// Phonemizes words and builds their phoneme text.
bool phonemizeLyrics(Phonemizer& phonemizer, const std::string& words, const LyricsOptions& options,
                     Lyrics& lyrics, std::string& error);

}  // namespace vantorelle::songc
