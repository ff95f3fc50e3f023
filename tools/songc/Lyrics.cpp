#include "tools/songc/Lyrics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "speech/PhonemeReader.h"
#include "tools/songc/PhonemeMap.h"

namespace vantorelle::songc {

namespace {

// A row of the table as it occurs in the words. One eSpeak phoneme is at most one syllable:
// if its symbol spells several vowel rows ("əʊ" when there is no row for it), the first is
// the nucleus and the others glide after it.
struct Piece {
    const PhonemeMapping* row;
    bool nucleus;
};
using Phonemes = std::vector<Piece>;

size_t utf8Length(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Bytes of text that spell key, passing over marks in the text that the key does not carry
// (so "ɑɹ" matches "ɑːɹ"), and the marks after it; 0 if the text does not spell key.
size_t matchSymbol(std::string_view key, std::string_view text) {
    size_t i = 0, j = 0;
    while (i < key.size()) {
        const size_t n = utf8Length(static_cast<unsigned char>(key[i]));
        if (text.substr(j, n) == key.substr(i, n)) {
            i += n;
            j += n;
            continue;
        }
        const size_t mark = ignorableMarkLength(text.substr(j));
        if (mark == 0) return 0;
        j += mark;
    }
    while (const size_t mark = ignorableMarkLength(text.substr(j))) j += mark;
    return j;
}

// One eSpeak phoneme (a space-separated symbol) as rows of the table: the longest row that
// spells the symbol's start, then the rest the same way.
bool decompose(std::string_view symbol, Phonemes& out, std::string& error) {
    size_t pos = 0;
    bool sawVowel = false;
    while (pos < symbol.size()) {
        if (const size_t mark = ignorableMarkLength(symbol.substr(pos))) {
            pos += mark;
            continue;
        }
        const PhonemeMapping* best = nullptr;
        size_t bestLength = 0;
        for (const PhonemeMapping& m : phonemeMappings()) {
            const size_t length = matchSymbol(m.ipa, symbol.substr(pos));
            if (length && (!best || m.ipa.size() > best->ipa.size())) {
                best = &m;
                bestLength = length;
            }
        }
        if (!best) {
            const size_t n = utf8Length(static_cast<unsigned char>(symbol[pos]));
            error = "eSpeak phoneme \"" + std::string(symbol.substr(pos, n)) + "\" (in \"" +
                    std::string(symbol) + "\") has no speech-voice phoneme";
            return false;
        }
        const bool vowel = best->kind == PhonemeMapping::kVowel;
        out.push_back({best, vowel && !sawVowel});
        sawVowel = sawVowel || vowel;
        pos += bestLength;
    }
    return true;
}

// A clause as words of table rows. eSpeak separates phonemes by one space and words by more;
// "(en)" and the like mark a change of language, also a word boundary.
bool clauseWords(const std::string& clause, std::vector<Phonemes>& words, std::string& error) {
    Phonemes word;
    size_t pos = 0;
    while (pos <= clause.size()) {
        size_t end = clause.find(' ', pos);
        if (end == std::string::npos) end = clause.size();
        const std::string_view symbol = std::string_view(clause).substr(pos, end - pos);
        const bool languageMark = !symbol.empty() && symbol.front() == '(' && symbol.back() == ')';
        if (symbol.empty() || languageMark) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else if (!decompose(symbol, word, error)) {
            return false;
        }
        pos = end + 1;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return true;
}

// Writes phoneme names one after another. The voice reads a text by trying its names in table
// order, so a name can run into the next one ("t" then "h" reads as "th"): a repeat count of 1
// between them keeps them apart without a pause.
class TextWriter {
  public:
    void mark(char c) {
        text_ += c;
        last_ = std::string::npos;
    }
    // One or more names run together, as the table writes them.
    void names(std::string_view names) {
        const std::string s(names);
        for (const char* p = s.c_str(); *p;) {
            const PhonemeRead r = readPhoneme(p);
            name(std::string_view(p, size_t(r.next - p)));
            p = r.next;
        }
    }
    const std::string& text() const { return text_; }
    bool tooLong() const { return text_.size() > kMaxLyricsBytes; }

  private:
    void name(std::string_view n) {
        if (last_ != std::string::npos) {
            // Whether the last name, read on into this one, is still only itself. The reader
            // looks no further back than where the last name starts, so only that and n are
            // joined: the whole text copied for every name was quadratic in its length.
            const std::string joined = text_.substr(last_) + std::string(n);
            const PhonemeRead r = readPhoneme(joined.c_str());
            if (size_t(r.next - joined.c_str()) != text_.size() - last_) text_ += '1';
        }
        last_ = text_.size();
        text_ += n;
    }

    std::string text_;
    size_t last_ = std::string::npos;  // where the last name starts, npos after a mark
};

struct Syllable {
    Phonemes onset;
    const PhonemeMapping* nucleus = nullptr;
    Phonemes coda;
};

// Onsets English allows (besides any single consonant but ng), in the voice's names: a
// consonant run between two vowels of a word gives the next syllable the longest of these it
// ends with, and the previous syllable the rest ("mor-ve-lund", "sig-nal", "a-pply").
constexpr std::array<std::string_view, 48> kOnsets = {
    "p+r",   "b+r",   "t+r",   "d+r",   "k+r", "g+r", "f+r",   "th+r",  "sh+r",  "p+l",
    "b+l",   "k+l",   "g+l",   "f+l",   "s+l", "t+w", "d+w",   "k+w",   "g+w",   "s+w",
    "th+w",  "s+p",   "s+t",   "s+k",   "s+m", "s+n", "s+f",   "p+y",   "b+y",   "k+y",
    "g+y",   "f+y",   "v+y",   "m+y",   "h+y", "n+y", "s+p+r", "s+t+r", "s+k+r", "s+p+l",
    "s+k+w", "s+p+y", "s+k+y", "s+k+l", "t+s", "d+z", "p+f",   "sh+w",
};

bool legalOnset(Phonemes::const_iterator begin, Phonemes::const_iterator end) {
    std::string key;
    int count = 0;
    for (auto it = begin; it != end; ++it) {
        // Rows that are two names ("ts", "ny") take part as those two names.
        if (it->row->kind == PhonemeMapping::kVowel) return false;  // a glide stays behind
        const std::string s(it->row->spoken);
        for (const char* p = s.c_str(); *p;) {
            const PhonemeRead r = readPhoneme(p);
            key += (count++ ? "+" : "") + std::string(p, size_t(r.next - p));
            p = r.next;
        }
    }
    if (count <= 1) return key != "ng";
    for (std::string_view onset : kOnsets)
        if (onset == key) return true;
    return false;
}

std::vector<Syllable> syllables(const std::vector<Phonemes>& words) {
    std::vector<Syllable> out;
    Phonemes pending;  // consonants of a word without a vowel, waiting for the next syllable
    for (const Phonemes& word : words) {
        std::vector<size_t> vowels;
        for (size_t i = 0; i < word.size(); ++i)
            if (word[i].nucleus) vowels.push_back(i);
        if (vowels.empty()) {
            Phonemes& to = out.empty() ? pending : out.back().coda;
            to.insert(to.end(), word.begin(), word.end());
            continue;
        }
        size_t from = 0;  // first consonant not yet placed
        for (size_t v = 0; v < vowels.size(); ++v) {
            Syllable s;
            s.nucleus = word[vowels[v]].row;
            if (v == 0) {
                s.onset = std::move(pending);
                pending.clear();
                s.onset.insert(s.onset.end(), word.begin(), word.begin() + long(vowels[0]));
            } else {
                // Split the run between the two vowels: the longest legal onset goes right.
                const auto runBegin = word.begin() + long(from);
                const auto runEnd = word.begin() + long(vowels[v]);
                auto split = runEnd;
                for (auto it = runBegin; it != runEnd; ++it)
                    if (legalOnset(it, runEnd)) {
                        split = it;
                        break;
                    }
                out.back().coda.insert(out.back().coda.end(), runBegin, split);
                s.onset.assign(split, runEnd);
            }
            from = vowels[v] + 1;
            out.push_back(std::move(s));
        }
        out.back().coda.insert(out.back().coda.end(), word.begin() + long(from), word.end());
    }
    return out;
}

}  // namespace

bool lyricsFromIpa(const std::vector<std::string>& clauses, const LyricsOptions& options,
                   Lyrics& lyrics, std::string& error) {
    std::vector<std::vector<Phonemes>> clauseList;
    for (const std::string& clause : clauses) {
        std::vector<Phonemes> words;
        if (!clauseWords(clause, words, error)) return false;
        if (!words.empty()) clauseList.push_back(std::move(words));
    }
    if (clauseList.empty()) {
        error = "the words give no phonemes";
        return false;
    }
    TextWriter out;
    lyrics.syllables = 0;
    if (options.mode == LyricsMode::kSpoken) {
        // The words run together at the speaking rate; a pause between clauses. With
        // waitForNote the text then waits for a note-on, which says it again (the mark goes at
        // the end for the reason given below for sung texts).
        for (size_t c = 0; c < clauseList.size(); ++c) {
            if (c) out.mark(' ');
            for (const Phonemes& word : clauseList[c])
                for (const Piece& p : word) {
                    out.names(p.row->spoken);
                    if (p.nucleus) ++lyrics.syllables;
                }
            if (out.tooLong()) break;
        }
        if (options.waitForNote) out.mark('!');
    } else {
        // Each syllable holds its vowel while its note sounds; whatever follows the vowel (a
        // glide, the consonants that close the syllable) waits for the note-off ('_'), and then
        // the text waits for the next syllable's note-on ('!'). The wait for the first syllable
        // is the last '!' of whatever the voice said before: a text selected by controller 4
        // keeps the voice's waits, so a text that began with '!' would let its first note only
        // end the previous text's wait and sing every syllable a note late.
        std::vector<Phonemes> words;
        for (auto& clause : clauseList) words.insert(words.end(), clause.begin(), clause.end());
        const std::vector<Syllable> list = syllables(words);
        if (list.empty()) {
            error = "the words have no syllable to sing";
            return false;
        }
        for (const Syllable& s : list) {
            for (const Piece& p : s.onset) out.names(p.row->spoken);
            out.names(s.nucleus->held);
            if (!s.nucleus->tail.empty() || !s.coda.empty()) {
                out.mark('_');
                out.names(s.nucleus->tail);
                for (const Piece& p : s.coda) out.names(p.row->spoken);
            }
            out.mark('!');
            if (out.tooLong()) break;
        }
        lyrics.syllables = int(list.size());
    }
    if (out.tooLong()) {
        error = "the phoneme text of the words passes " + std::to_string(kMaxLyricsBytes) +
                " bytes, more than a song's speech texts may take together";
        lyrics.syllables = 0;
        return false;
    }
    lyrics.text = out.text();
    return true;
}

bool isLanguageName(const std::string& language) {
    return !language.empty() && language.size() <= 40 &&
           std::all_of(language.begin(), language.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

bool phonemizeLyrics(Phonemizer& phonemizer, const std::string& words, const LyricsOptions& options,
                     Lyrics& lyrics, std::string& error) {
    if (!isLanguageName(options.language)) {
        error = "\"" + options.language +
                "\" is not a language name: give one such as \"en-us\", \"en-gb\" "
                "or \"de\"";
        return false;
    }
    if (words.size() > kMaxLyricsBytes) {
        error = "the words take " + std::to_string(words.size()) + " bytes; at most " +
                std::to_string(kMaxLyricsBytes) + ", what a song's speech texts may take together";
        return false;
    }
    std::vector<std::string> clauses;
    if (!phonemizer.toIpa(words, options.language, clauses, error)) return false;
    return lyricsFromIpa(clauses, options, lyrics, error);
}

}  // namespace vantorelle::songc
