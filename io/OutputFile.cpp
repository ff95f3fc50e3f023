#include "io/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include "io/WidePath.h"
#else
#include <signal.h>
#include <unistd.h>

#include "io/CleanupSignals.h"
#endif

namespace vantorelle {

namespace {

// ---------------------------------------------------------------------------------------------
// Platform calls. Everything the unit asks of the system goes through these few functions.

#ifdef _WIN32
// A Win32 error as an errno-like code: above every errno value, so describe() can tell them
// apart and give the system's own text ("There is not enough space on the disk") where the C
// runtime would say "Invalid argument".
constexpr int kSystemErrorBase = 1 << 20;
int systemError() {
    errno = kSystemErrorBase + int(GetLastError());
    return -1;
}
// Every file is opened through the wide-character calls with its UTF-8 name converted, then
// handed to the C runtime as a descriptor.
int descriptorOf(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return systemError();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}
HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
int openInPlace(const char* path) {
    return descriptorOf(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}
int standardOutput() {
    _setmode(1, _O_BINARY);
    return 1;
}
long writeSome(int fd, const void* data, size_t size) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000u : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(handleOf(fd), data, chunk, &written, nullptr)) return systemError();
    return long(written);
}
int closeFile(int fd) {
    return _close(fd);
}
int syncFile(int fd) {
    return FlushFileBuffers(handleOf(fd)) ? 0 : systemError();
}
void removeFile(const char* path) {
    DeleteFileW(widePath(path).c_str());
}
// A new file with a unique name beginning with base; its name is left in name.
int createUnique(const std::string& base, std::string& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = base + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount() + attempt);
        const HANDLE h = CreateFileW(widePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return descriptorOf(h);
    }
    return -1;
}
// Replaces target by the complete temporary file in one step, an older file of that name
// included: rename() refuses an existing target here, MoveFileEx replaces it, and write-through
// returns only once the move is on the disk.
bool replaceFile(const std::string& temp, const std::string& target) {
    if (MoveFileExW(widePath(temp).c_str(), widePath(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    systemError();
    return false;
}
void keepMode(int, const std::string&) {}
// No signals to hold off here.
struct CleanupSignalsHeld {
    CleanupSignalsHeld() {}
};
#else
// Holds off the cleanup signals while a temporary file is made and handed to the guard: one
// arriving in between would end the program with the file made but not yet known to it.
struct CleanupSignalsHeld {
    sigset_t previous;
    CleanupSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : kCleanupSignals) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;
};
int openInPlace(const char* path) {
    return ::open(path, O_WRONLY | O_CLOEXEC);
}
int standardOutput() {
    return STDOUT_FILENO;
}
long writeSome(int fd, const void* data, size_t size) {
    return long(::write(fd, data, size));
}
int closeFile(int fd) {
    return ::close(fd);
}
int syncFile(int fd) {
    return ::fsync(fd);
}
void removeFile(const char* path) {
    ::unlink(path);
}
int createUnique(const std::string& base, std::string& name) {
    std::string pattern = base + "XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) name = pattern;
    return fd;
}
bool replaceFile(const std::string& temp, const std::string& target) {
    return std::rename(temp.c_str(), target.c_str()) == 0;
}
// The new file gets the old one's permissions, or those a new file would get (mkstemp makes
// it private).
void keepMode(int fd, const std::string& target) {
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        return;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}
#endif

// What a name stands for, symbolic links followed.
enum class Kind { Missing, Regular, Folder, Special };

struct Resolved {
    Kind kind;
    std::string path;
};

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
#ifdef _WIN32
    const size_t back = path.find_last_of("\\:");
    const size_t cut = slash == std::string::npos  ? back
                       : back == std::string::npos ? slash
                                                   : std::max(slash, back);
#else
    const size_t cut = slash;
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool resolve(const std::string& path, Resolved& out, int& error) {
    std::string p = path;
#ifndef _WIN32
    // Anything that is not a regular file or a folder once every link is followed (a device,
    // a FIFO, /dev/stdout whatever it stands for) is written in place under its own name.
    struct stat followed;
    if (::stat(path.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode) &&
        !S_ISDIR(followed.st_mode)) {
        out = {Kind::Special, path};
        return true;
    }
    constexpr int kMaxLinks = 40;
    for (int hop = 0;; ++hop) {
        // The descriptor links of /dev/fd and /proc name no path to replace.
        if (p.rfind("/proc/", 0) == 0 || p.rfind("/dev/fd/", 0) == 0) {
            out = {Kind::Special, path};
            break;
        }
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = errno;
                return false;
            }
            out = {Kind::Missing, p};
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (hop == kMaxLinks) {
                error = ELOOP;
                return false;
            }
            std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
            if (n < 0) {
                error = errno;
                return false;
            }
            link.resize(size_t(n));
            p = !link.empty() && link[0] == '/' ? link : folderOf(p) + link;
            continue;
        }
        out = {S_ISREG(st.st_mode)   ? Kind::Regular
               : S_ISDIR(st.st_mode) ? Kind::Folder
                                     : Kind::Special,
               p};
        break;
    }
#else
    // What the name opens as, without access to its contents: a device (NUL, CON) or a pipe is
    // written in place, a folder refused, a disk file replaced.
    const HANDLE h = CreateFileW(widePath(p).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
            error = kSystemErrorBase + int(e);
            return false;
        }
        out = {Kind::Missing, p};
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        const DWORD type = GetFileType(h);
        const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(h);
        out = {type != FILE_TYPE_DISK ? Kind::Special : folder ? Kind::Folder : Kind::Regular, p};
    }
#endif
    // "name/" names a folder whether or not it exists.
    if (out.kind != Kind::Folder && !out.path.empty() &&
        folderOf(out.path).size() == out.path.size()) {
        if (out.kind == Kind::Missing) {
            error = ENOENT;
            return false;
        }
        out.kind = Kind::Folder;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string OutputFile::describe(int code) {
#ifdef _WIN32
    if (code >= kSystemErrorBase) return systemMessage(DWORD(code - kSystemErrorBase));
#endif
    return std::strerror(code);
}

bool OutputFile::fail(const char* what, int code) {
    if (errorCode_ == 0) {
        errorCode_ = code ? code : EIO;
        error_ = path_ + ": " + what + ": " + describe(errorCode_);
    }
    discard();
    return false;
}

bool OutputFile::open(const std::string& path, TempFileGuard* guard) {
    discard();
    path_ = path;
    error_.clear();
    errorCode_ = 0;
    if (path == "-") {
        fd_ = standardOutput();
        ownsFd_ = false;
        return true;
    }
    Resolved r;
    int error = 0;
    if (path.empty()) return fail("cannot write", ENOENT);
    if (!resolve(path, r, error)) return fail("cannot write", error);
    target_ = r.path;
    switch (r.kind) {
        case Kind::Folder:
            return fail("cannot write", EISDIR);
        case Kind::Special:
            // Devices and FIFOs are written as they are; a FIFO waits here for its reader.
            fd_ = openInPlace(target_.c_str());
            if (fd_ < 0) return fail("cannot write", errno);
            ownsFd_ = true;
            return true;
        case Kind::Missing:
        case Kind::Regular:
            break;
    }
    // The temporary name starts with the file's own, so a look into the folder tells whose it
    // is; the unique ending keeps two renders to one name apart.
    const std::string folder = folderOf(target_);
    const std::string name = target_.substr(folder.size());
    const CleanupSignalsHeld held;
    fd_ = createUnique(folder + "." + name + ".", temp_);
    if (fd_ < 0) {
        const int code = errno;
        temp_.clear();
        return fail("cannot write", code);
    }
    ownsFd_ = true;
    guard_ = guard && guard->add(temp_.c_str()) ? guard : nullptr;
    keepMode(fd_, target_);
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0) return fail("cannot write", errorCode_ ? errorCode_ : EBADF);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const long n = writeSome(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write", n < 0 ? errno : ENOSPC);
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool OutputFile::finish() {
    if (fd_ < 0) return fail("cannot write", errorCode_ ? errorCode_ : EBADF);
    if (!ownsFd_) {
        fd_ = -1;
        return true;
    }
    // The data must be on disk before the rename makes it the file.
    if (!temp_.empty() && syncFile(fd_) != 0) return fail("cannot write", errno);
    const int fd = fd_;
    fd_ = -1;
    if (closeFile(fd) != 0) return fail("cannot write", errno);
    return true;
}

bool OutputFile::moveIntoPlace() {
    if (temp_.empty()) return true;
    if (!replaceFile(temp_, target_)) return fail("cannot replace the file", errno);
    if (guard_) guard_->remove(temp_.c_str());
    guard_ = nullptr;
    temp_.clear();
    return true;
}

bool OutputFile::commit() {
    return finish() && moveIntoPlace();
}

bool OutputFile::commitAll(OutputFile* const* files, size_t count) {
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) ok = files[i]->finish();
    if (!ok) {
        for (size_t i = 0; i < count; ++i) files[i]->discard();
        return false;
    }
    for (size_t i = 0; i < count && ok; ++i) ok = files[i]->moveIntoPlace();
    for (size_t i = 0; i < count; ++i) files[i]->discard();
    return ok;
}

void OutputFile::discard() {
    if (fd_ >= 0 && ownsFd_) closeFile(fd_);
    fd_ = -1;
    ownsFd_ = false;
    if (!temp_.empty()) {
        removeFile(temp_.c_str());
        if (guard_) guard_->remove(temp_.c_str());
        guard_ = nullptr;
        temp_.clear();
    }
}

}  // namespace vantorelle
