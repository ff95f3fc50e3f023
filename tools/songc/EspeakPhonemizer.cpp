#include "tools/songc/EspeakPhonemizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantorelle::songc {

namespace {

// IPA symbols, one space between phonemes (eSpeak writes more between words).
constexpr int kPhonemeMode = espeakPHONEMES_IPA | (' ' << 8);

std::string statusText(espeak_ng_STATUS status) {
    char buffer[512] = {};
    espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
    return buffer;
}

// Well-formed UTF-8: eSpeak would drop what is not, silently.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
        // n is 0 for a stray continuation byte or an impossible lead byte. 0xC0 and 0xC1 could
        // only begin overlong forms of ASCII, and the length test catches a character cut off by
        // the end of the string.
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Whether eSpeak NG's phoneme table file is whole: a count of tables, then per table a 36-byte
// header (its phoneme count first) and 16 bytes per phoneme. eSpeak reads the file without
// checking it: a truncated one starts, says "Unknown phoneme table" and then crashes in the
// first translation.
bool phonemeTablesAreWhole(const std::string& path) {
    constexpr size_t kTableHeader = 36;
    constexpr size_t kPhonemeEntry = 16;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 4) return false;
    auto byte = [&](size_t i) { return size_t(static_cast<unsigned char>(data[i])); };
    const size_t tables = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    size_t pos = 4;
    for (size_t t = 0; t < tables; ++t) {
        if (data.size() - pos < kTableHeader) return false;
        pos += kTableHeader + byte(pos) * kPhonemeEntry;
        if (pos > data.size()) return false;
    }
    return tables > 0;
}

class EspeakPhonemizer final : public Phonemizer {
  public:
    bool toIpa(const std::string& words, const std::string& language,
               std::vector<std::string>& clauses, std::string& error) override {
        clauses.clear();
        if (!initialise(error)) return false;
        // The text is handed over as a C string, so everything after a NUL would be lost without
        // notice.
        if (words.find('\0') != std::string::npos) {
            error = "the words contain a NUL character";
            return false;
        }
        if (!isUtf8(words)) {
            error = "the words are not UTF-8 text";
            return false;
        }
        // A failed voice choice leaves eSpeak without a language: nothing may be translated
        // then, and the next call chooses again.
        // By language rather than by voice name: "en-gb" is the language of the voice "en".
        espeak_VOICE voice = {};
        voice.languages = language.c_str();
        const espeak_ng_STATUS status = espeak_ng_SetVoiceByProperties(&voice);
        if (status != ENS_OK) {
            error = "eSpeak NG has no language \"" + language + "\" (" + statusText(status) +
                    "); `espeak-ng --voices` lists them";
            return false;
        }
        const void* cursor = words.c_str();
        // Each call translates one clause and moves cursor past it; eSpeak sets cursor to null
        // once the text is finished, which ends the loop.
        while (cursor) {
            const char* ipa = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, kPhonemeMode);
            if (ipa) clauses.emplace_back(ipa);
        }
        return true;
    }

  private:
    bool initialise(std::string& error) {
        if (ready_) return true;
        if (!failure_.empty()) {
            error = failure_;
            return false;
        }
        const char* fromEnvironment = std::getenv("ESPEAK_DATA_PATH");
        const std::string path = fromEnvironment && *fromEnvironment
                                     ? std::string(fromEnvironment) + "/espeak-ng-data"
                                     : std::string(VANTORELLE_ESPEAK_DATA);
        std::error_code ec;
        if (!std::filesystem::exists(path + "/phontab", ec)) {
            failure_ = "eSpeak NG's data is missing: no " + path +
                       "/phontab (install espeak-ng-data, or set ESPEAK_DATA_PATH to the "
                       "directory that holds espeak-ng-data)";
            error = failure_;
            return false;
        }
        if (!phonemeTablesAreWhole(path + "/phontab")) {
            failure_ = "eSpeak NG's data is damaged: " + path +
                       "/phontab does not hold the phoneme tables it counts (reinstall "
                       "espeak-ng-data)";
            error = failure_;
            return false;
        }
        // An explicit path: eSpeak NG then looks nowhere else (not in $HOME/espeak-ng-data).
        espeak_ng_InitializePath(path.c_str());
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        if (status != ENS_OK) {
            failure_ = "eSpeak NG cannot start from " + path + ": " + statusText(status);
            error = failure_;
            return false;
        }
        ready_ = true;
        return true;
    }

    bool ready_ = false;
    std::string failure_;
};

}  // namespace

Phonemizer& espeakPhonemizer() {
    static EspeakPhonemizer phonemizer;
    return phonemizer;
}

}  // namespace vantorelle::songc
