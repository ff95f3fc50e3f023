// The running program's own file, for the song appended to it.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "app/PlayerShell.h"
#include "player/SongImage.h"

namespace vantorelle {

namespace {

// The system's reason, in the user's language.
void systemReason(DWORD code, char* text, size_t capacity) {
    wchar_t wide[256];
    // Ignoring inserts leaves placeholders such as %1 in the text, as there are no arguments to
    // fill them. The length -1 converts up to and including the terminator. If either call fails
    // the number stands in: code 5 gives "error 5".
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                        0, wide, 256, nullptr) ||
        !WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, int(capacity), nullptr, nullptr))
        std::snprintf(text, capacity, "error %lu", static_cast<unsigned long>(code));
    // FormatMessage ends its text with a line break.
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = 0;
}

}  // namespace

bool readOwnProgram(uint8_t** data, size_t* size, char (&name)[kNameCapacity], char* problem,
                    size_t capacity) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    // A path that does not fit comes back cut, with the buffer's size as its length, so equality
    // already counts as failure.
    if (length == 0 || length >= sizeof path / sizeof path[0]) {
        std::snprintf(problem, capacity, "cannot find the program's own file");
        return false;
    }
    WideCharToMultiByte(CP_UTF8, 0, path, -1, name, int(kNameCapacity), nullptr, nullptr);
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER fileSize{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &fileSize)) {
        char reason[256];
        // Read before CloseHandle below can replace the code.
        systemReason(GetLastError(), reason, sizeof reason);
        std::snprintf(problem, capacity, "%s: cannot read the program's own file: %s", name,
                      reason);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return false;
    }
    const uint64_t total = uint64_t(fileSize.QuadPart);
    uint8_t* bytes = total <= 4 * kMaxImageSize
                         ? static_cast<uint8_t*>(std::malloc(size_t(total) + 1))
                         : nullptr;
    uint64_t done = 0;
    while (bytes && done < total) {
        DWORD n = 0;
        // ReadFile takes a 32-bit count while the remainder has 64 bits, so one pass asks for at
        // most 1 GiB and the loop fetches the rest.
        const DWORD want = DWORD(total - done < (1u << 30) ? total - done : (1u << 30));
        // A successful read of no bytes means the end of the file; without that test the loop
        // would never finish.
        if (!ReadFile(file, bytes + done, want, &n, nullptr) || n == 0) break;
        done += n;
    }
    const DWORD reason = GetLastError();
    CloseHandle(file);
    if (!bytes || done != total) {
        char text[256] = "too large";
        if (bytes) systemReason(reason, text, sizeof text);
        std::snprintf(problem, capacity, "%s: cannot read the program's own file: %s", name, text);
        // On failure the caller's data and size stay untouched, so a pointer that began as null
        // can be passed to free either way. On success the buffer is the caller's to free.
        std::free(bytes);
        return false;
    }
    *data = bytes;
    *size = size_t(total);
    return true;
}

}  // namespace vantorelle
