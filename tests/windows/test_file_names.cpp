// vantorelle-render.exe takes its file names as typed: the command line and the file calls go
// through the wide-character API (a name is never squeezed through the ANSI code page, which
// made "Ωmega.wav" replace "Omega.wav"), devices are written in place, and a failure gives the
// system's own reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "data/EmbeddedSong.h"
#include "io/OutputFile.h"
#include "io/WidePath.h"

namespace vantorelle {
namespace {

std::wstring folderOfProgram() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

// The renderer beside the tests' folder.
std::wstring renderer() {
    return folderOfProgram() + L"..\\vantorelle-render.exe";
}

struct ToolRun {
    DWORD status = 0xFFFFFFFF;
    std::string errors;  // its standard error, UTF-8
};

// Runs the renderer with a wide command line in the current folder; its standard error goes to a
// file that is read back.
ToolRun render(const std::wstring& arguments) {
    ToolRun r;
    const std::wstring errorFile = L"render errors.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = err;
    startup.hStdError = err;
    std::wstring command = L"\"" + renderer() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    EXPECT_TRUE(started) << GetLastError();
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &r.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(err);
    HANDLE in = CreateFileW(errorFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char buffer[4096];
    DWORD n = 0;
    while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n)
        r.errors.append(buffer, n);
    CloseHandle(in);
    DeleteFileW(errorFile.c_str());
    return r;
}

void writeFile(const std::wstring& name, const void* data, DWORD size) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, data, size, &written, nullptr);
    CloseHandle(h);
}

// The size of a file, or -1 when there is none.
long long sizeOf(const std::wstring& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

int filesInFolder() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"*", &found);
    int files = 0;
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

class FileNames : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateDirectoryW(kFolder, nullptr);
        ASSERT_TRUE(SetCurrentDirectoryW(kFolder));
    }
    void TearDown() override {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(L"*", &found);
        if (search != INVALID_HANDLE_VALUE) {
            do DeleteFileW(found.cFileName);
            while (FindNextFileW(search, &found));
            FindClose(search);
        }
        SetCurrentDirectoryW(L"..");
        RemoveDirectoryW(kFolder);
    }
    static constexpr const wchar_t* kFolder = L"file names \u03a9 test";
    // A tenth of a second: 4410 frames of 16-bit stereo after the 44-byte header.
    static constexpr long long kWaveSize = 44 + 4 * 4410;
};

TEST_F(FileNames, NamesReachTheFileSystemAsTyped) {
    const std::wstring names[] = {L"\u03a9mega.wav",
                                  L"Gr\u00fc\u00dfe_\u65e5\u672c\u8a9e_\u00f1.wav",
                                  L"caf\u00e9 \u266b.wav"};
    writeFile(L"Omega.wav", "old", 3);
    for (const std::wstring& name : names) {
        const ToolRun r = render(L"--quiet --max-seconds 0.1 -o \"" + name + L"\"");
        EXPECT_EQ(r.status, 0u) << r.errors;
        EXPECT_EQ(sizeOf(name), kWaveSize) << utf8FromWide(name.c_str());
    }
    EXPECT_EQ(sizeOf(L"Omega.wav"), 3) << "a name squeezed through the ANSI code page";
    EXPECT_EQ(filesInFolder(), 4);

    // An input of such a name is read, and an output that is it refused.
    writeFile(L"\u03a9 song.img", kEmbeddedSong, DWORD(kEmbeddedSongSize));
    ToolRun r = render(L"\"\u03a9 song.img\" --info");
    EXPECT_EQ(r.status, 0u) << r.errors;
    r = render(L"\"\u03a9 song.img\" -o \"\u03a9 song.img\"");
    EXPECT_EQ(r.status, 2u) << r.errors;
    EXPECT_NE(r.errors.find("\xce\xa9 song.img: is the input"), std::string::npos) << r.errors;
    EXPECT_EQ(sizeOf(L"\u03a9 song.img"), (long long)kEmbeddedSongSize);
}

TEST_F(FileNames, DevicesAreWrittenInPlace) {
    const ToolRun r = render(L"--quiet --max-seconds 0.1 -o NUL");
    EXPECT_EQ(r.status, 0u) << r.errors;
    EXPECT_EQ(filesInFolder(), 0);
}

// Wine's Z: drive reaches the host's /dev/full, which takes nothing: the disk is full.
TEST_F(FileNames, AFullDiskGivesTheSystemsReason) {
    const ToolRun r = render(L"--quiet --max-seconds 0.1 -o Z:\\dev\\full");
    EXPECT_EQ(r.status, 1u) << r.errors;
    const std::string reason = systemMessage(ERROR_DISK_FULL);
    EXPECT_NE(r.errors.find("Z:\\dev\\full: cannot write: " + reason), std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find("Invalid argument"), std::string::npos) << r.errors;
    // What the player's window says.
    OutputFile out;
    ASSERT_TRUE(out.open("Z:\\dev\\full"));
    char block[65536] = {};
    EXPECT_FALSE(out.write(block, sizeof block));
    EXPECT_EQ(OutputFile::describe(out.errorCode()), reason);
}

}  // namespace
}  // namespace vantorelle
