/*
 * Loads a whole file or standard input into memory under a size limit, and tells whether two names
 * lead to one file. The system calls sit behind small helpers with the same names in a Windows and
 * a POSIX variant, so the reading loop is written once. Reading opens the path, judges the kind of
 * file from the open descriptor, then gathers blocks until the end, the limit or an error. Each
 * failure leaves the byte vector empty and a message in the error string; success leaves that
 * string untouched. No state is kept between calls.
 */
#include "io/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>

#include "io/WidePath.h"
#else
#include <unistd.h>
#endif

namespace vantorelle {

namespace {

#ifdef _WIN32
using FileStatus = struct _stat64;
int openForReading(const std::string& path, const InputFile::Options&) {
    // Without _O_BINARY the C runtime would turn CR LF into LF and take a Ctrl-Z byte as the end,
    // which damages binary input.
    return _wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY);
}
int statusOf(int fd, FileStatus& st) {
    return _fstat64(fd, &st);
}
long readSome(int fd, void* buffer, size_t size) {
    return _read(fd, buffer, unsigned(size));
}
int closeFile(int fd) {
    return _close(fd);
}
bool isFifo(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFIFO;
}
bool isRegular(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
bool isFolder(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
#else
using FileStatus = struct stat;
int openForReading(const std::string& path, const InputFile::Options& options) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer, and a device without data fails
    // instead of waiting; regular files ignore it.
    return ::open(path.c_str(),
                  O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.refuseLinks ? O_NOFOLLOW : 0));
}
int statusOf(int fd, FileStatus& st) {
    return ::fstat(fd, &st);
}
// A signal that interrupts the call before any byte arrives gives EINTR; the call is repeated, so
// callers see a negative result only for a real error.
long readSome(int fd, void* buffer, size_t size) {
    long n;
    do n = long(::read(fd, buffer, size));
    while (n < 0 && errno == EINTR);
    return n;
}
int closeFile(int fd) {
    return ::close(fd);
}
bool isFifo(const FileStatus& st) {
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}
bool isRegular(const FileStatus& st) {
    return S_ISREG(st.st_mode);
}
bool isFolder(const FileStatus& st) {
    return S_ISDIR(st.st_mode);
}
#endif

// What stands at the path instead of a regular file, for the messages.
const char* kindOf(const FileStatus& st) {
    if (isFolder(st)) return "a folder";
    if (isFifo(st)) return "a FIFO or socket, which would wait for a writer";
    return "a device";
}

}  // namespace

#ifdef _WIN32
namespace {
// The volume and file index of an existing file or folder, opened with no access at all.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Zero access is enough to query the identity, and FILE_FLAG_BACKUP_SEMANTICS is needed for a
    // folder to open at all.
    const HANDLE h = CreateFileW(widePath(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}
}  // namespace

bool InputFile::sameFile(const std::string& input, const std::string& output) {
    if (input == "-" || output == "-") return false;
    if (input == output) return true;
    BY_HANDLE_FILE_INFORMATION a, b;
    return fileIdentity(input, a) && fileIdentity(output, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}
#else
bool InputFile::sameFile(const std::string& input, const std::string& output) {
    if (input == "-" || output == "-") return false;
    if (input == output) return true;
    struct stat a, b;
    // stat fails for an output that does not exist yet, so the answer is then false: there is
    // nothing to overwrite. Two hard links to one file do match, though their names differ.
    return ::stat(input.c_str(), &a) == 0 && ::stat(output.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

std::string InputFile::sameFileMessage(const std::string& input, const std::string& output) {
    return output + ": is the input " + input + " as well; not written";
}

std::string InputFile::describeSize(size_t bytes) {
    // The largest unit that divides the size exactly is used, so nothing is rounded: 1572864 is no
    // whole number of MiB and gives "1536 KiB", while 1500 gives "1500 bytes".
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool InputFile::read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error) {
    return read(path, maxBytes, bytes, error, Options{});
}

bool InputFile::read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error, Options options) {
    bytes.clear();
    const bool standardInput = path == "-";
    const std::string name = standardInput ? std::string("standard input") : path;
    int fd = 0;
    if (!standardInput) {
        fd = openForReading(path, options);
        if (fd < 0) {
            // Saved at once, because building the message may allocate and change errno.
            const int code = errno;
            error = name + ": cannot open: " +
                    (code == ELOOP && options.refuseLinks
                         ? std::string("a symbolic link, which is not followed here")
                         : std::string(std::strerror(code)));
            return false;
        }
        FileStatus st;
        // Asked of the descriptor, not the path, so the checks below hold for the very file that
        // is read even if the name is replaced meanwhile.
        if (statusOf(fd, st) != 0) {
            error = name + ": cannot read: " + std::strerror(errno);
            closeFile(fd);
            return false;
        }
        // A folder opens for reading on some systems and then fails or reads nothing.
        if (isFolder(st)) {
            error = name + ": cannot read: " + std::strerror(EISDIR);
            closeFile(fd);
            return false;
        }
        // A FIFO or socket is refused whatever the options say; other devices only with
        // regularOnly.
        if (!isRegular(st) && (options.regularOnly || isFifo(st))) {
            error = name + ": not a regular file but " + kindOf(st) + "; not read";
            closeFile(fd);
            return false;
        }
    }
#ifdef _WIN32
    if (standardInput) _setmode(0, _O_BINARY);
#endif
    uint8_t buffer[65536];
    bool tooLarge = false;
    long n;
    while ((n = readSome(fd, buffer, sizeof buffer)) > 0) {
        // Tested before appending, so the vector never exceeds the limit. With maxBytes 100000,
        // the first full block makes 65536 and a second would make 131072, so it is dropped and
        // reading stops. A file of exactly maxBytes passes.
        if (bytes.size() + size_t(n) > maxBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // Taken before closeFile, which may overwrite errno. After the limit is hit n is positive, so
    // this is 0.
    const int readError = n < 0 ? errno : 0;
    if (!standardInput) closeFile(fd);
    if (tooLarge) {
        error = name + ": larger than " + describeSize(maxBytes) +
                ", the largest input this reads; not read further";
        bytes.clear();
        return false;
    }
    if (n < 0) {
        // EAGAIN comes from a descriptor in non-blocking mode, as openForReading sets on POSIX;
        // the system's own text for it would not explain the refusal.
        error = name + ": cannot read: " +
                (readError == EAGAIN ? std::string("no data ready, and a device is not waited on")
                                     : std::string(std::strerror(readError)));
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace vantorelle
