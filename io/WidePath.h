#pragma once
// Windows file names: the programs keep text in UTF-8 and hand the system UTF-16, through its
// wide-character calls, so a name reaches the file system as typed whatever the ANSI code
// page (which would map "Ω" to "O", or fail on "日本語").
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

// The C runtime's parse of the wide command line (msvcrt.dll exports it; declared here because
// the headers keep it internal).
extern "C" {
struct VantorelleStartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                 int expandWildcards,
                                                 VantorelleStartupInfo* startup);
}

namespace vantorelle {

inline std::wstring widePath(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

inline std::string utf8FromWide(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(size_t(n - 1));
    return utf8;
}

// The program's arguments in UTF-8, from the wide command line: main's narrow argv has been
// through the ANSI code page, which turns "Ωmega" into "Omega" and "日本語" into "???".
inline std::vector<std::string> utf8Arguments() {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    VantorelleStartupInfo startup{0};
    std::vector<std::string> out;
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || !wide) return out;
    for (int i = 0; i < count; ++i) out.push_back(utf8FromWide(wide[i]));
    return out;
}

// The system's text for a Win32 error ("There is not enough space on the disk"), in UTF-8,
// without the closing period and line break.
inline std::string systemMessage(DWORD code) {
    wchar_t buffer[512];
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, DWORD(sizeof buffer / sizeof *buffer), nullptr);
    if (n == 0) return "system error " + std::to_string(code);
    std::string text = utf8FromWide(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace vantorelle
#endif
