#include "tools/songc/Lyrics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "speech/PhonemeReader.h"
#include "speech/SpeechVoice.h"
#include "synth/FpuGuard.h"
#include "tools/songc/MidiFile.h"
#include "tools/songc/PhonemeMap.h"
#include "tools/songc/SongFile.h"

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

  private:
    void name(std::string_view n) {
        if (last_ != std::string::npos) {
            const std::string joined = text_ + std::string(n);
            const PhonemeRead r = readPhoneme(joined.c_str() + last_);
            if (size_t(r.next - joined.c_str()) != text_.size()) text_ += '1';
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
        // The words run together at the speaking rate; a pause between clauses.
        if (options.waitForNote) out.mark('!');
        for (size_t c = 0; c < clauseList.size(); ++c) {
            if (c) out.mark(' ');
            for (const Phonemes& word : clauseList[c])
                for (const Piece& p : word) {
                    out.names(p.row->spoken);
                    if (p.nucleus) ++lyrics.syllables;
                }
        }
    } else {
        // Each syllable waits for its note-on and holds its vowel; whatever follows the vowel
        // (a glide, the consonants that close the syllable) waits for the note-off.
        std::vector<Phonemes> words;
        for (auto& clause : clauseList) words.insert(words.end(), clause.begin(), clause.end());
        const std::vector<Syllable> list = syllables(words);
        if (list.empty()) {
            error = "the words have no syllable to sing";
            return false;
        }
        // The last syllable always waits for its note-off: at its end the text starts over
        // with a pause, which would otherwise cut the held vowel short.
        for (const Syllable& s : list) {
            out.mark('!');
            for (const Piece& p : s.onset) out.names(p.row->spoken);
            out.names(s.nucleus->held);
            if (!s.nucleus->tail.empty() || !s.coda.empty() || &s == &list.back()) {
                out.mark('_');
                out.names(s.nucleus->tail);
                for (const Piece& p : s.coda) out.names(p.row->spoken);
            }
        }
        lyrics.syllables = int(list.size());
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
    std::vector<std::string> clauses;
    if (!phonemizer.toIpa(words, options.language, clauses, error)) return false;
    return lyricsFromIpa(clauses, options, lyrics, error);
}

void checkSyllableCounts(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics) {
    if (song.sungTexts.empty()) return;
    // One selection of a text: slot 0 from the start, then each controller 4 below 63 on
    // channel 16. Note-ons at one tick make one syllable (a chord sings one syllable).
    struct Selection {
        int slot;
        uint64_t tick;
        bool atStart;
        int notes = 0;
        uint64_t lastNote = 0;
    };
    std::vector<Selection> selections = {{0, 0, true}};
    for (const MidiEvent& e : score.events) {
        if (e.kind != MidiEvent::kChannel || (e.status & 0x0F) != 15) continue;
        const int type = e.status & 0xF0;
        if (type == 0xB0 && e.data1 == 4 && e.data2 < 63) {
            selections.push_back({e.data2, e.tick, false});
        } else if (type == 0x90 && e.data2 > 0) {
            Selection& s = selections.back();
            if (s.notes == 0 || s.lastNote != e.tick) ++s.notes;
            s.lastNote = e.tick;
        }
    }
    for (const Selection& s : selections) {
        for (const SungText& sung : song.sungTexts) {
            // A selection without notes leaves the text waiting, which is fine.
            if (int(sung.slot) != s.slot || sung.syllables <= 0 || s.notes == 0) continue;
            if (s.notes % sung.syllables == 0) continue;
            const std::string from =
                s.atStart
                    ? "the start of the song"
                    : "its selection at tick " + std::to_string(s.tick) + " (beat " +
                          std::to_string(s.tick / std::max<uint16_t>(score.division, 1) + 1) + ")";
            diagnostics.warn(sung.where, "speech text " + std::to_string(sung.slot) +
                                             " is sung in " + std::to_string(sung.syllables) +
                                             " syllables, but " + std::to_string(s.notes) +
                                             " notes on channel 16 follow " + from +
                                             " up to the next text change");
        }
    }
}

namespace {

std::string beatOf(uint64_t tick, uint16_t division) {
    return "tick " + std::to_string(tick) + " (beat " +
           std::to_string(tick / std::max<uint16_t>(division, 1) + 1) + ")";
}

// Syllable `index` (1-based) of a sung text: from its '!' to the next.
std::string syllableText(const std::string& text, int index) {
    size_t at = std::string::npos;
    for (int i = 0; i < index; ++i) {
        at = text.find('!', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return "";
    }
    const size_t end = text.find('!', at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

}  // namespace

void checkSyllableTiming(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics) {
    if (song.sungTexts.empty()) return;
    constexpr double kRate = 44100.0;
    constexpr int kTickFrames = 128;  // one control tick
    // The player starts at the first event it keeps: tempo changes and the events of channels
    // with notes.
    bool hasNotes[16] = {};
    for (const MidiEvent& e : score.events)
        if (e.kind == MidiEvent::kChannel && (e.status & 0xF0) == 0x90)
            hasNotes[e.status & 15] = true;
    struct Timed {
        double frame;
        const MidiEvent* event;
    };
    std::vector<Timed> events;  // channel 16's, at their frame from the start
    double frame = 0.0,
           framesPerTick = 500000.0 * kRate / 1e6 / std::max<uint16_t>(score.division, 1);
    uint64_t lastTick = 0;
    bool started = false;
    for (const MidiEvent& e : score.events) {
        const bool kept = e.kind == MidiEvent::kTempo ||
                          (e.kind == MidiEvent::kChannel && hasNotes[e.status & 15]);
        if (!kept) continue;
        if (!started) {
            started = true;
            lastTick = e.tick;
        }
        frame += double(e.tick - lastTick) * framesPerTick;
        lastTick = e.tick;
        if (e.kind == MidiEvent::kTempo && e.tempo > 0)
            framesPerTick = double(e.tempo) * kRate / 1e6 / std::max<uint16_t>(score.division, 1);
        else if (e.kind == MidiEvent::kChannel && (e.status & 15) == 15)
            events.push_back({frame, &e});
    }
    if (events.empty()) return;

    FpuGuard fpu;
    auto voice = std::make_unique<SpeechVoice>();
    std::memset(voice.get(), 0, sizeof(SpeechVoice));  // as inside the zeroed engine record
    const char* texts[kSpeechTextSlots] = {};
    for (size_t i = 0; i < song.speechTexts.size() && i < size_t(kSpeechTextSlots); ++i)
        texts[i] = song.speechTexts[i].c_str();
    voice->setRate(int32_t(kRate));
    voice->init();
    voice->setTexts(texts);

    int slot = 0;
    bool reported = false;  // the first problem of each selection only: later ones follow it
    double lastFrame = -1.0;
    bool sawOn = false, sawOff = false;  // a chord's first note-on / note-off counts
    auto sungText = [&]() -> const SungText* {
        for (const SungText& s : song.sungTexts)
            if (int(s.slot) == slot) return &s;
        return nullptr;
    };
    // Marks of the current text passed so far, and whether a '_' lies before the next '!'.
    auto position = [&](int& marks, bool& offAhead) {
        marks = 0;
        offAhead = false;
        if (!voice->textStart || !voice->textCursor) return;
        for (const char* p = voice->textStart; p < voice->textCursor && *p; ++p) marks += *p == '!';
        for (const char* p = voice->textCursor; *p && *p != '!'; ++p)
            if (*p == '_') offAhead = true;
    };
    auto report = [&](const MidiEvent& e, bool on) {
        const SungText* sung = sungText();
        if (!sung || reported) return;
        int marks;
        bool offAhead;
        position(marks, offAhead);
        const std::string& text = song.speechTexts[sung->slot];
        if (on && marks == 0 && voice->elementSlot >= kPhonemeElementSlots) {
            // Nothing read yet: the note came with the selection (or the song's start).
            diagnostics.warn(sung->where,
                             "speech text " + std::to_string(sung->slot) + ": the note at " +
                                 beatOf(e.tick, score.division) +
                                 " comes before the text has begun, so the voice does not keep "
                                 "it and sings a note late from there; select the text "
                                 "(controller 4 on channel 16) a beat before its first note");
        } else if (on) {
            const int syllable = marks % std::max(sung->syllables, 1) + 1;
            diagnostics.warn(sung->where,
                             "speech text " + std::to_string(sung->slot) + ": the note at " +
                                 beatOf(e.tick, score.division) +
                                 " begins before the text reaches the '!' of syllable " +
                                 std::to_string(syllable) + " (\"" + syllableText(text, syllable) +
                                 "\"), so the voice does not keep it and sings a note late from "
                                 "there; leave the syllable before it more time after its note "
                                 "ends, or speed the voice up (controller 4)");
        } else if (marks > 0) {
            diagnostics.warn(sung->where,
                             "speech text " + std::to_string(sung->slot) + ": the note ending at " +
                                 beatOf(e.tick, score.division) +
                                 " ends before the text reaches the '_' of syllable " +
                                 std::to_string(marks) + " (\"" + syllableText(text, marks) +
                                 "\"), so the voice holds on to the next note's end; make the "
                                 "note longer, or speed the voice up (controller 4)");
        }
        reported = true;
    };

    size_t next = 0;
    for (int64_t tick = 0; next < events.size(); ++tick) {
        const double start = double(tick) * kTickFrames;
        for (; next < events.size() && events[next].frame <= start; ++next) {
            const MidiEvent& e = *events[next].event;
            if (events[next].frame != lastFrame) sawOn = sawOff = false;
            lastFrame = events[next].frame;
            const int type = e.status & 0xF0;
            const bool on = type == 0x90 && e.data2 > 0;
            const bool off =
                type == 0x80 || (type == 0x90 && e.data2 == 0) || (type == 0xB0 && e.data1 >= 123);
            if (on) {
                if (!sawOn && !voice->waitNoteOn) report(e, true);
                sawOn = true;
                voice->noteOn();
            } else if (off) {
                int marks;
                bool offAhead;
                position(marks, offAhead);
                if (!sawOff && !voice->waitNoteOff && !voice->waitNoteOn && offAhead)
                    report(e, false);
                sawOff = true;
                voice->noteOff();
            } else if (type == 0xB0 && e.data1 >= 1 && e.data1 <= 7) {
                if (e.data1 == 4 && e.data2 < 63) {
                    slot = e.data2;
                    reported = false;
                }
                voice->controller(e.data1, e.data2);
            }
        }
        voice->tick();
    }
}

}  // namespace vantorelle::songc
