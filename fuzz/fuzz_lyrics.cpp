// Fuzzes the lyrics path behind the phonemizer: arbitrary clauses of IPA-like text (lines of the
// input; its first byte picks sung or spoken and the wait) become phoneme text or a message.
// What it makes must read as the speech voice's phoneme text and stay within the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "speech/PhonemeReader.h"
#include "tools/songc/Lyrics.h"

using namespace vantorelle;
using namespace vantorelle::songc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    LyricsOptions options;
    options.mode = data[0] & 1 ? LyricsMode::kSpoken : LyricsMode::kSung;
    options.waitForNote = (data[0] & 2) != 0;
    std::vector<std::string> clauses(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n')
            clauses.emplace_back();
        else
            clauses.back() += char(data[i]);
    }
    Lyrics lyrics;
    std::string error;
    if (!lyricsFromIpa(clauses, options, lyrics, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (lyrics.text.size() > kMaxLyricsBytes || lyrics.syllables < 0) std::abort();
    // Every byte of it is consumed by whole phonemes, pauses and marks.
    for (const char* p = lyrics.text.c_str(); *p;) {
        const PhonemeRead r = readPhoneme(p);
        if (r.next <= p) std::abort();
        p = r.next;
    }
    return 0;
}
