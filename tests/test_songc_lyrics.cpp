// Lyrics written as words: eSpeak NG's phonemes map onto the speech voice's names through one
// table, which covers everything eSpeak writes for American English; phrases become the
// expected phoneme texts, sung and spoken; sung texts are checked against the notes that sing
// them; song files and the command line accept words.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speech/PhonemeReader.h"
#include "tests/support/Paths.h"
#include "tests/support/TestSongs.h"
#include "tools/songc/EspeakPhonemizer.h"
#include "tools/songc/Lyrics.h"
#include "tools/songc/MidiFile.h"
#include "tools/songc/PhonemeMap.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SungTextCheck.h"

using namespace vantorelle;
using namespace vantorelle::songc;

namespace {

// The voice's phoneme names a table text reads as; fails the test on anything else.
std::vector<std::string> readNames(std::string_view text) {
    std::vector<std::string> names;
    const std::string s(text);
    for (const char* p = s.c_str(); *p;) {
        const PhonemeRead r = readPhoneme(p);
        EXPECT_EQ(r.item, PhonemeItem::kPhoneme) << "in \"" << s << "\"";
        EXPECT_NE(r.phoneme, kPausePhoneme) << "\"" << s << "\" holds a character that is no name";
        EXPECT_EQ(r.repeat, 1) << "in \"" << s << "\"";
        names.emplace_back(phonemeTable[r.phoneme].name);
        p = r.next;
    }
    return names;
}

Lyrics phonemize(const std::string& words, LyricsMode mode, bool waitForNote = true,
                 const std::string& language = "en-us") {
    LyricsOptions options;
    options.mode = mode;
    options.waitForNote = waitForNote;
    options.language = language;
    Lyrics lyrics;
    std::string error;
    EXPECT_TRUE(phonemizeLyrics(espeakPhonemizer(), words, options, lyrics, error))
        << words << ": " << error;
    return lyrics;
}

// eSpeak's symbols for some words, stress marks removed.
std::vector<std::string> espeakSymbols(const std::string& words) {
    std::vector<std::string> clauses, symbols;
    std::string error;
    EXPECT_TRUE(espeakPhonemizer().toIpa(words, "en-us", clauses, error)) << error;
    for (const std::string& clause : clauses) {
        std::istringstream in(clause);
        for (std::string s; in >> s;) {
            for (const char* mark : {"ˈ", "ˌ"})
                for (size_t at; (at = s.find(mark)) != std::string::npos;)
                    s.erase(at, std::string_view(mark).size());
            if (!s.empty()) symbols.push_back(s);
        }
    }
    return symbols;
}

std::string withoutLength(std::string s) {
    for (size_t at; (at = s.find("ː")) != std::string::npos;) s.erase(at, 2);
    return s;
}

}  // namespace

TEST(PhonemeMap, EveryRowNamesVoicePhonemesAndEverySymbolOnce) {
    std::set<std::string_view> seen;
    for (const PhonemeMapping& m : phonemeMappings()) {
        SCOPED_TRACE(std::string(m.ipa));
        EXPECT_TRUE(seen.insert(m.ipa).second) << "listed twice";
        EXPECT_FALSE(readNames(m.spoken).empty());
        if (m.kind == PhonemeMapping::kVowel) {
            EXPECT_FALSE(readNames(m.held).empty());
            readNames(m.tail);
        } else {
            EXPECT_TRUE(m.held.empty() && m.tail.empty()) << "a consonant holds nothing";
        }
    }
}

TEST(PhonemeMap, CoversEverySoundEspeakWritesForAmericanEnglish) {
    // Words that between them make eSpeak NG write every symbol it has for American English
    // (found by phonemizing some 22000 words of English text); each symbol must have its row.
    const std::string words =
        "we, yes, zoo, go, day, sing, cheese, voice, pleasure, car, bottle, about, shirt, more, "
        "core, before, off, idea, north, boy, book, where, here, vision, tour, fire, the, "
        "button, loch, blanc, unary, science, orient, judge, church, think, measure, happy, "
        "better, water, amrwbdec, asinhl, hello, thing, rosy";
    const std::set<std::string> expected = {
        "s",  "n",   "k",   "ɪ",   "t",  "ɛ",  "l",   "d",   "ɹ",  "ə", "m",  "iː", "p",
        "æ",  "b",   "f",   "eɪ",  "z",  "ɑː", "ɚ",   "uː",  "oʊ", "v", "ɡ",  "dʒ", "aɪ",
        "j",  "i",   "ʌ",   "ɾ",   "ŋ",  "ᵻ",  "ɑːɹ", "əl",  "ʃ",  "w", "ɐ",  "h",  "ɜː",
        "tʃ", "ɔː",  "oːɹ", "θ",   "aʊ", "ɔ",  "iə",  "ɔːɹ", "ɔɪ", "ʊ", "ɛɹ", "oː", "ɪɹ",
        "ʒ",  "aɪə", "ʊɹ",  "aɪɚ", "ð",  "ʔ",  "n̩",   "r",   "x",  "ɬ", "ɑ̃",  "u",
    };
    std::set<std::string> produced;
    for (const std::string& s : espeakSymbols(words)) produced.insert(s);
    for (const std::string& s : expected) EXPECT_TRUE(produced.count(s)) << s << " not produced";
    for (const std::string& s : produced) {
        // Length marks are read over; nasalisation too ("ɑ̃" is "ɑ").
        const std::string bare = withoutLength(s) == "ɑ̃" ? "ɑ" : withoutLength(s);
        EXPECT_NE(findPhonemeMapping(bare), nullptr) << "no row for eSpeak's " << s;
    }
    // And the whole list turns into text without an unmapped symbol.
    EXPECT_GT(phonemize(words, LyricsMode::kSpoken).syllables, 60);
}

TEST(PhonemeMap, TheDocumentationListsTheTable) {
    const std::string doc = test::readFile(test::sourceDir() + "/docs/song-format.md");
    const std::regex row(
        R"(\| `([^`]+)` \| (vowel|consonant) \| `([^`]*)` \| (`([^`]*)`)? \| (`([^`]*)`)? \|)");
    std::vector<std::string> documented, table;
    for (std::sregex_iterator it(doc.begin(), doc.end(), row), end; it != end; ++it)
        documented.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                             (*it)[5].str() + " " + (*it)[7].str());
    for (const PhonemeMapping& m : phonemeMappings())
        table.push_back(
            std::string(m.ipa) + " " + (m.kind == PhonemeMapping::kVowel ? "vowel" : "consonant") +
            " " + std::string(m.spoken) + " " + std::string(m.held) + " " + std::string(m.tail));
    EXPECT_EQ(documented, table);
}

struct Phrase {
    const char* words;
    const char* sung;
    const char* spoken;  // with the closing '!' of waitForNote
    int syllables;
};

void PrintTo(const Phrase& p, std::ostream* os) {
    *os << p.words;
}

class LyricsPhrases : public testing::TestWithParam<Phrase> {};

TEST_P(LyricsPhrases, BecomeTheirPhonemeTexts) {
    const Phrase& p = GetParam();
    const Lyrics sung = phonemize(p.words, LyricsMode::kSung);
    EXPECT_EQ(sung.text, p.sung);
    EXPECT_EQ(sung.syllables, p.syllables);
    const Lyrics spoken = phonemize(p.words, LyricsMode::kSpoken);
    EXPECT_EQ(spoken.text, p.spoken);
    EXPECT_EQ(spoken.syllables, p.syllables);
    std::string free = p.spoken;
    free.pop_back();
    EXPECT_EQ(phonemize(p.words, LyricsMode::kSpoken, false).text, free);
    // One '!' per syllable when sung; the voice reads every name the text holds.
    int waits = 0;
    for (const char* c = p.sung; *c; ++c) waits += *c == '!';
    EXPECT_EQ(waits, p.syllables);
    for (const char* t = sung.text.c_str(); *t;) {
        const PhonemeRead r = readPhoneme(t);
        if (r.item == PhonemeItem::kPhoneme) {
            EXPECT_NE(r.phoneme, kPausePhoneme) << sung.text;
        }
        t = r.next;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyricsPhrases,
    testing::Values(
        // The song's line; "morvelund" is in no dictionary: eSpeak spells it by rule.
        Phrase{"we are the light in the morvelund",
               "wiy!aa_r!dhax!lah_iht!ih_n!dhax!mao_r!vih!lah_nd!",
               "wiyaardhaxlaytihndhaxmaorvihlahnd!", 9},
        Phrase{"morvelund", "mao_r!vih!lah_nd!", "maorvihlahnd!", 3},
        // Diphthongs hold their first part; a comma is a pause when spoken.
        Phrase{"hold on, hold on to the signal",
               "hoh_uhld!ao_n!hoh_uhld!ao_n!tax!dhax!sih_g!nax_l!",
               "howldaon howldaontaxdhaxsihgnel!", 8},
        // Onsets of two and three consonants stay together; "ng" closes a syllable.
        Phrase{"string splash singer", "strih_ng!splae_sh!sih_ng!rx!", "strihngsplaeshsihngrx!", 4},
        // Syllabic consonants sing a schwa; the flap is a d, the glottal stop a q.
        Phrase{"bottle button butter", "baa!dax_l!bah!qax_n!bah!drx!", "baadelbahqnbahdrx!", 6},
        // r-coloured vowels and the glide of "fire" wait for the note-off.
        Phrase{"far more fire", "faa_r!moh_r!fah_ihrx!", "faarmohrfayrx!", 3},
        // Names that would run together get a count of 1 between them (t|h, s|h).
        Phrase{"hothouse mishap", "haa_t!hah_uhs!mih_s!hae_p!", "haat1hawsmihs1haep!", 4}));

TEST(Lyrics, OtherLanguagesAndBadInput) {
    EXPECT_EQ(phonemize("hallo", LyricsMode::kSung, true, "de").text, "hah!loh!");
    EXPECT_EQ(phonemize("hello", LyricsMode::kSung, true, "en-gb").text, "hax!loh_uh!");
    // A symbol the table spells only in parts is still one syllable: the rest glides.
    Lyrics glided;
    std::string why;
    EXPECT_TRUE(lyricsFromIpa({"h ˈɛ l ˈoɪ"}, LyricsOptions{}, glided, why)) << why;
    EXPECT_EQ(glided.text, "heh!loh_ih!");
    LyricsOptions options;
    Lyrics lyrics;
    std::string error;
    options.language = "xx-nothing";
    EXPECT_FALSE(phonemizeLyrics(espeakPhonemizer(), "hello", options, lyrics, error));
    EXPECT_NE(error.find("no language \"xx-nothing\""), std::string::npos) << error;
    options.language = "../en";
    EXPECT_FALSE(phonemizeLyrics(espeakPhonemizer(), "hello", options, lyrics, error));
    EXPECT_NE(error.find("not a language name"), std::string::npos) << error;
    // After a failed language the next call works again.
    options.language = "en-us";
    EXPECT_TRUE(phonemizeLyrics(espeakPhonemizer(), "hello", options, lyrics, error)) << error;
    EXPECT_FALSE(phonemizeLyrics(espeakPhonemizer(), " , . ", options, lyrics, error));
    EXPECT_EQ(error, "the words give no phonemes");
    EXPECT_FALSE(phonemizeLyrics(espeakPhonemizer(), "caf\xe9", options, lyrics, error));
    EXPECT_EQ(error, "the words are not UTF-8 text");
    EXPECT_TRUE(phonemizeLyrics(espeakPhonemizer(), "caf\xc3\xa9", options, lyrics, error))
        << error;
    // A symbol without a row is named, not dropped.
    EXPECT_FALSE(lyricsFromIpa({"h ˈɛ ʘ oʊ"}, options, lyrics, error));
    EXPECT_EQ(error, "eSpeak phoneme \"ʘ\" (in \"ʘ\") has no speech-voice phoneme");
}

// Words past the limit never reach the phonemizer, and a phoneme text stops growing as soon as
// it passes the limit (megabytes of words took minutes and printed megabytes of phonemes).
TEST(Lyrics, LongWordsAreRefusedAtTheLimit) {
    struct Counting final : Phonemizer {
        int calls = 0;
        bool toIpa(const std::string&, const std::string&, std::vector<std::string>& clauses,
                   std::string&) override {
            ++calls;
            clauses = {"h ə l ˈoʊ"};
            return true;
        }
    } counting;
    for (size_t size : {size_t(8192), size_t(2400000)}) {
        Lyrics lyrics;
        std::string error;
        EXPECT_FALSE(
            phonemizeLyrics(counting, std::string(size, 'a'), LyricsOptions{}, lyrics, error));
        EXPECT_EQ(error.rfind("the words take " + std::to_string(size) + " bytes; at most 8191", 0),
                  0u)
            << error;
    }
    EXPECT_EQ(counting.calls, 0);
    Lyrics lyrics;
    std::string error;
    EXPECT_TRUE(phonemizeLyrics(counting, std::string(8191, 'a'), LyricsOptions{}, lyrics, error))
        << error;
    EXPECT_EQ(counting.calls, 1);

    // 40,000 words, in one clause and in many, sung and spoken.
    std::string clause;
    for (int i = 0; i < 40000; ++i) clause += "h ə l ˈoʊ  ";
    const std::vector<std::vector<std::string>> inputs = {
        {clause}, std::vector<std::string>(4000, "h ə l ˈoʊ")};
    for (const auto& clauses : inputs)
        for (LyricsMode mode : {LyricsMode::kSung, LyricsMode::kSpoken}) {
            LyricsOptions options;
            options.mode = mode;
            EXPECT_FALSE(lyricsFromIpa(clauses, options, lyrics, error));
            EXPECT_EQ(error,
                      "the phoneme text of the words passes 8191 bytes, more than a song's "
                      "speech texts may take together");
        }
}

TEST(Lyrics, TheSameWordsGiveTheSameTextEveryTime) {
    const std::string words = "we are the light in the morvelund, far beyond";
    const Lyrics first = phonemize(words, LyricsMode::kSung);
    for (int i = 0; i < 3; ++i) {
        phonemize("something else entirely", LyricsMode::kSpoken, true, "en-gb");
        EXPECT_EQ(phonemize(words, LyricsMode::kSung).text, first.text);
    }
}

namespace {

const std::string kSongHead = "midi = \"x.mid\"\n";
const std::string kPatch = "[[patch]]\nprogram = 0\n";

bool readSong(const std::string& speech, SongSource& song, Diagnostics& d,
              bool withPhonemizer = true) {
    return readSongFile(kSongHead + speech + kPatch, "song.toml", song, d,
                        withPhonemizer ? &espeakPhonemizer() : nullptr);
}

MidiEvent channel16(uint64_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
    MidiEvent e;
    e.tick = tick;
    e.kind = MidiEvent::kChannel;
    e.status = uint8_t(status | 15);
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

// Notes on channel 16 at every quarter from `from`; a chord of two keys on each.
void addNotes(MidiScore& score, uint64_t from, int count) {
    for (int i = 0; i < count; ++i) {
        const uint64_t t = from + uint64_t(i) * 96;
        score.events.push_back(channel16(t, 0x90, 50, 100));
        score.events.push_back(channel16(t, 0x90, 57, 100));
        score.events.push_back(channel16(t + 80, 0x90, 50, 0));
        score.events.push_back(channel16(t + 80, 0x80, 57, 0));
    }
}

}  // namespace

TEST(Lyrics, SongFileWordsBecomePhonemeTextAndAreReported) {
    SongSource song;
    Diagnostics d;
    ASSERT_TRUE(
        readSong("speech = [\"hehlow\", { words = \"morvelund\", mode = \"sung\" },\n"
                 "  { words = \"far beyond\", mode = \"spoken\", waitForNote = false },\n"
                 "  { words = \"hallo\", language = \"de\" }]\n",
                 song, d));
    EXPECT_EQ(song.speechTexts, (std::vector<std::string>{"hehlow", "mao_r!vih!lah_nd!",
                                                          "faarbixyaond", "hah!loh!"}));
    EXPECT_EQ(d.notes, (std::vector<std::string>{
                           "song.toml:2:21: speech text 1, sung: 3 syllables: mao_r!vih!lah_nd!",
                           "song.toml:3:3: speech text 2, spoken: 3 syllables: faarbixyaond",
                           "song.toml:4:3: speech text 3, sung: 2 syllables: hah!loh!"}));
    ASSERT_EQ(song.sungTexts.size(), 2u);
    EXPECT_EQ(song.sungTexts[0].slot, 1u);
    EXPECT_EQ(song.sungTexts[0].syllables, 3);
    EXPECT_EQ(song.sungTexts[1].slot, 3u);
    EXPECT_TRUE(d.warnings.empty());
}

TEST(Lyrics, WithoutAPhonemizerWordsStaySilent) {
    // As in the plugin, which reads song files but does not phonemize: the rest of the song
    // loads, the slot keeps its place, silent, and a warning says why.
    SongSource song;
    Diagnostics d;
    EXPECT_TRUE(readSong("speech = [{ words = \"hello\" }, \"aa\"]\n", song, d, false));
    EXPECT_EQ(song.speechTexts, (std::vector<std::string>{"", "aa"}));
    EXPECT_EQ(d.warnings, (std::vector<std::string>{
                              "song.toml:2:21: warning: speech text 0: words need the phonemizer "
                              "(eSpeak NG), which this program lacks: the text stays silent "
                              "here"}));
    EXPECT_TRUE(song.sungTexts.empty());
}

struct BadWords {
    const char* name;
    std::string speech;
    std::string message;  // the first error line
};

void PrintTo(const BadWords& c, std::ostream* os) {
    *os << c.name;
}

class LyricsErrors : public testing::TestWithParam<BadWords> {};

TEST_P(LyricsErrors, ReportLineColumnAndReason) {
    SongSource song;
    Diagnostics d;
    EXPECT_FALSE(
        readSong(GetParam().speech, song, d, std::string(GetParam().name) != "NoPhonemizer"));
    ASSERT_FALSE(d.lines.empty());
    EXPECT_EQ(d.lines[0], GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyricsErrors,
    testing::Values(
        BadWords{"NoWords", "speech = [{ mode = \"sung\" }]\n",
                 "song.toml:2:11: speech text 0 has no 'words'"},
        BadWords{"WordsNotString", "speech = [{ words = 3 }]\n",
                 "song.toml:2:21: speech text 0: 'words' must be a string"},
        BadWords{"BadMode", "speech = [{ words = \"hi\", mode = \"rapped\" }]\n",
                 "song.toml:2:34: speech text 0: 'mode' must be \"sung\" or \"spoken\""},
        BadWords{"UnknownKey", "speech = [{ words = \"hi\", mood = \"sung\" }]\n",
                 "song.toml:2:27: unknown key 'mood' in speech text 0 (did you mean 'mode'?); "
                 "words take words, mode, language and waitForNote"},
        BadWords{"WaitWhenSung", "speech = [{ words = \"hi\", waitForNote = false }]\n",
                 "song.toml:2:41: speech text 0: 'waitForNote' applies to spoken words (sung "
                 "words wait for every note)"},
        BadWords{"NoSuchLanguage", "speech = [{ words = \"hi\", language = \"qq\" }]\n",
                 "song.toml:2:21: speech text 0: eSpeak NG has no language \"qq\" (The "
                 "specified espeak-ng voice does not exist); `espeak-ng --voices` lists them"},
        BadWords{"NotALanguageName", "speech = [{ words = \"hi\", language = \"en us\" }]\n",
                 "song.toml:2:38: speech text 0: 'language' must be a language name such as "
                 "\"en-us\", \"en-gb\" or \"de\""},
        BadWords{"NothingToSing", "speech = [{ words = \"...\" }]\n",
                 "song.toml:2:21: speech text 0: the words give no phonemes"}));

TEST(Lyrics, SyllableCountsAreCheckedAgainstTheNotes) {
    SongSource song;
    Diagnostics d;
    ASSERT_TRUE(
        readSong("speech = [{ words = \"we are the light\" },\n"
                 "          { words = \"morvelund\", mode = \"sung\" },\n"
                 "          { words = \"far beyond\", mode = \"spoken\" }]\n",
                 song, d));
    struct Case {
        const char* what;
        std::function<void(MidiScore&)> notes;
        std::vector<std::string> warnings;
    };
    auto select = [](MidiScore& s, uint64_t tick, uint8_t slot) {
        s.events.push_back(channel16(tick, 0xB0, 4, slot));
    };
    const std::vector<Case> cases = {
        {"each selection gets its syllables",
         [&](MidiScore& s) {
             addNotes(s, 0, 4);
             select(s, 960, 1);
             addNotes(s, 1056, 3);
             select(s, 2000, 2);  // spoken: not counted
             addNotes(s, 2096, 5);
         },
         {}},
        {"a whole multiple starts the text over",
         [&](MidiScore& s) {
             addNotes(s, 0, 8);
             select(s, 960, 1);
             addNotes(s, 1056, 6);
         },
         {}},
        {"too few and too many; a selection without notes just waits",
         [&](MidiScore& s) {
             addNotes(s, 0, 3);
             select(s, 960, 1);
             addNotes(s, 1056, 4);
             select(s, 1920, 0);
         },
         {"song.toml:2:11: warning: speech text 0 is sung in 4 syllables, but 3 notes on channel "
          "16 follow the start of the song up to the next text change",
          "song.toml:3:11: warning: speech text 1 is sung in 3 syllables, but 4 notes on channel "
          "16 follow its selection at tick 960 (beat 11) up to the next text change"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiScore score;
        c.notes(score);
        std::stable_sort(score.events.begin(), score.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
        Diagnostics check;
        checkSyllableCounts(song, score, check);
        EXPECT_EQ(check.warnings, c.warnings);
        EXPECT_TRUE(check.lines.empty());
    }
}

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun run(const std::string& arguments, const std::string& environment = "") {
    const std::string dir = test::tempPath("lyrics-cli");
    std::filesystem::create_directories(dir);
    const std::string command = environment + " " + test::buildDir() + "/vantorelle-songc " +
                                arguments + " > '" + dir + "/out' 2> '" + dir + "/err'";
    const int raw = std::system(command.c_str());
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::readFile(dir + "/out"),
              test::readFile(dir + "/err")};
    std::filesystem::remove_all(dir);
    return r;
}

}  // namespace

TEST(Lyrics, CommandLinePrintsThePhonemeText) {
    ToolRun r = run("--phonemes 'we are the light in the morvelund' --sung");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wiy!aa_r!dhax!lah_iht!ih_n!dhax!mao_r!vih!lah_nd!\n");
    EXPECT_EQ(r.err, "9 syllables\n");
    r = run("--phonemes 'far beyond'");
    EXPECT_EQ(r.out, "faarbixyaond!\n");
    // eSpeak NG's data is the one found at build time, whatever the home directory holds.
    const std::string home = test::tempPath("lyrics-home");
    std::filesystem::create_directories(home + "/espeak-ng-data");
    std::ofstream(home + "/espeak-ng-data/phontab") << "not eSpeak's data";
    r = run("--phonemes 'far beyond'", "HOME='" + home + "'");
    EXPECT_EQ(r.out, "faarbixyaond!\n") << r.err;
    std::filesystem::remove_all(home);
    r = run("--phonemes hallo --language de --sung");
    EXPECT_EQ(r.out, "hah!loh!\n");
    r = run("--phonemes hello --language qq");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no language \"qq\""), std::string::npos) << r.err;
    EXPECT_EQ(run("--sung").status, 2);
    EXPECT_EQ(run("--phonemes hi -o x").status, 2);
}

TEST(Lyrics, CompiledWordsDumpAsPhonemeText) {
    // A song file with words compiles through the files; the image holds the phoneme text and
    // --dump writes it back as phoneme text, which compiles to the same image.
    const std::string dir = test::tempPath("lyrics-compile");
    std::filesystem::create_directories(dir);
    MidiTrackOut track;
    track.events.push_back({0, {0xBF, 5, 64}});  // the song starts here ...
    track.events.push_back({48, {0xBF, 4, 1}});  // ... and selects the words before their notes
    for (int i = 1; i <= 3; ++i) {
        track.events.push_back({uint32_t(i * 96), {0x9F, 50, 100}});
        track.events.push_back({uint32_t(i * 96 + 72), {0x9F, 50, 0}});
    }
    const std::vector<uint8_t> midi = writeMidiFile(96, {track});
    std::ofstream(dir + "/x.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(midi.data()), std::streamsize(midi.size()));
    // Slot 0, which the voice starts with the song, only waits for a note.
    std::ofstream(dir + "/song.toml")
        << kSongHead << "speech = [\"!\", { words = \"morvelund\" }]\n"
        << kPatch;
    ToolRun r = run("'" + dir + "/song.toml' -o '" + dir + "/song.img'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              dir + "/song.toml:2:16: speech text 1, sung: 3 syllables: mao_r!vih!lah_nd!\n");
    EXPECT_EQ(r.err, "");
    r = run("--dump '" + dir + "/song.img' -o '" + dir + "/dumped'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(test::readFile(dir + "/dumped/song.toml").find("\"mao_r!vih!lah_nd!\""),
              std::string::npos);
    r = run("'" + dir + "/dumped/song.toml' -o '" + dir + "/again.img'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readFile(dir + "/again.img"), test::readFile(dir + "/song.img"));
    // Three notes for four syllables: a warning on stderr, and the image is still written.
    std::ofstream(dir + "/song.toml")
        << kSongHead << "speech = [\"!\", { words = \"morvelund far\" }]\n"
        << kPatch;
    r = run("'" + dir + "/song.toml' -o '" + dir + "/song.img'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, dir +
                         "/song.toml:2:16: warning: speech text 1 is sung in 4 syllables, but 3 "
                         "notes on channel 16 follow its selection at tick 48 (beat 1) up to the "
                         "next text change\n");
    std::filesystem::remove_all(dir);
}

TEST(Lyrics, NotesTheVoiceWouldNotKeepAreFound) {
    // "we are free" on quarters at 120 a minute (0.5 s), from beat 2; another channel starts
    // the song at tick 0. The "r" of "are" sounds after its note ends and takes 61 ms: a gap of
    // 62.5 ms is too short for it, 125 ms is enough; "are" needs about 130 ms to reach its '_'.
    SongSource song;
    Diagnostics d;
    ASSERT_TRUE(readSong("speech = [{ words = \"we are free\" }]\n", song, d));
    ASSERT_EQ(song.speechTexts[0], "wiy!aa_r!friy!");
    const std::string head = "song.toml:2:11: warning: speech text 0: ";
    const std::string notKept =
        ", so the voice holds on to the next note's end; make the note longer, or speed the "
        "voice up (controller 4)";
    const std::string late =
        ": the voice was not waiting for a note when the text was selected (or the song "
        "began), so its first syllable ran without one; select it while the voice waits (after "
        "a text that ends with '!')";
    struct Case {
        const char* what;
        int lengths[3];  // ticks
        int selectAt;    // tick of the text's selection, -1 none
        std::string warning;
    };
    const Case cases[] = {
        {"in time", {72, 72, 72}, 48, ""},
        {"selected with its first note", {72, 72, 72}, 96, ""},
        {"a gap too short for the r",
         {72, 84, 84},
         48,
         head +
             "the note at tick 288 (beat 4) comes while syllable 2 (\"aa_r\") is still sounding, "
             "before the text waits for its next note: the voice does not keep the note and "
             "sings a note late from there; leave that syllable more time after its note ends, "
             "or speed the voice up (controller 4)"},
        {"a note too short for its vowel",
         {72, 12, 72},
         48,
         head +
             "the note ending at tick 204 (beat 3) ends before syllable 2 (\"aa_r\") reaches "
             "its '_'" +
             notKept},
        // Slot 0 starts with the song: by beat 2 it has said "we" without a note.
        {"never selected",
         {72, 72, 72},
         -1,
         head +
             "the note at tick 96 (beat 2) should sing syllable 1 (\"wiy\") but starts "
             "syllable 2 (\"aa_r\")" +
             late},
        {"selected at the song's first step",
         {72, 72, 72},
         0,
         head +
             "the note at tick 96 (beat 2) should sing syllable 1 (\"wiy\") but starts "
             "syllable 2 (\"aa_r\")" +
             late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiScore score;
        MidiEvent other = channel16(0, 0x90, 40, 100);
        other.status = 0x90;  // channel 1
        score.events.push_back(other);
        if (c.selectAt >= 0) score.events.push_back(channel16(uint64_t(c.selectAt), 0xB0, 4, 0));
        for (int n = 0; n < 3; ++n) {
            const uint64_t t = uint64_t(n + 1) * 96;
            score.events.push_back(channel16(t, 0x90, 50, 100));
            score.events.push_back(channel16(t + uint64_t(c.lengths[n]), 0x90, 50, 0));
        }
        std::stable_sort(score.events.begin(), score.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
        Diagnostics check;
        checkSyllableTiming(song, score, check);
        EXPECT_EQ(check.warnings, c.warning.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.warning});
    }

    // Kept by less than a control tick: warned too (960 ticks a quarter for a fine enough
    // grid; the "r" then ends 102 samples before the note).
    MidiScore close;
    close.division = 960;
    MidiEvent other = channel16(0, 0x90, 40, 100);
    other.status = 0x90;
    close.events.push_back(other);
    close.events.push_back(channel16(480, 0xB0, 4, 0));
    const int lengths[3] = {720, 835, 835};
    for (int n = 0; n < 3; ++n) {
        const uint64_t t = uint64_t(n + 1) * 960;
        close.events.push_back(channel16(t, 0x90, 50, 100));
        close.events.push_back(channel16(t + uint64_t(lengths[n]), 0x90, 50, 0));
    }
    std::stable_sort(close.events.begin(), close.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    Diagnostics check;
    checkSyllableTiming(song, close, check);
    EXPECT_EQ(check.warnings,
              (std::vector<std::string>{
                  head + "the note at tick 2880 (beat 4) comes only 102 samples after syllable 2 "
                         "(\"aa_r\") has finished, less than a control tick (128): leave that "
                         "syllable a little more time after its note ends, or speed the voice up "
                         "(controller 4)"}));
}

// eSpeak NG's data under ESPEAK_DATA_PATH, missing or damaged, gives a message and status 2; a
// truncated phoneme table used to crash the first translation after eSpeak's own complaint.
TEST(Lyrics, DamagedEspeakDataIsReported) {
    namespace fs = std::filesystem;
    std::string installed;
    for (const char* d : {"/usr/lib/x86_64-linux-gnu/espeak-ng-data", "/usr/lib/espeak-ng-data",
                          "/usr/share/espeak-ng-data"})
        if (fs::exists(std::string(d) + "/phontab")) installed = d;
    if (installed.empty()) GTEST_SKIP() << "no espeak-ng-data where Debian installs it";
    const std::string root = test::tempPath("espeak-damaged");
    fs::remove_all(root);
    const std::string data = root + "/espeak-ng-data";
    fs::create_directories(data);
    for (const auto& entry : fs::directory_iterator(installed))
        if (entry.path().filename() != "phontab")
            fs::create_symlink(entry.path(), data + "/" + entry.path().filename().string());
    const std::string whole = test::readFile(installed + "/phontab");
    struct Case {
        size_t keep;  // bytes of phontab kept; npos: no phontab at all
        const char* message;
    };
    const Case cases[] = {{std::string::npos, "eSpeak NG's data is missing: no "},
                          {100, "does not hold the phoneme tables it counts"},
                          {whole.size() - 1, "does not hold the phoneme tables it counts"},
                          {0, "does not hold the phoneme tables it counts"}};
    for (const Case& c : cases) {
        fs::remove(data + "/phontab");
        if (c.keep != std::string::npos)
            std::ofstream(data + "/phontab", std::ios::binary) << whole.substr(0, c.keep);
        const ToolRun r = run("--phonemes 'hello world'", "ESPEAK_DATA_PATH='" + root + "'");
        EXPECT_EQ(r.status, 2) << c.keep << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.keep << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    fs::remove_all(root);
}
