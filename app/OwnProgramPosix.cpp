// The running program's own file, for the song appended to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/PlayerShell.h"
#include "player/SongImage.h"

namespace vantorelle {

bool readOwnProgram(uint8_t** data, size_t* size, char (&name)[kNameCapacity], char* problem,
                    size_t capacity) {
    constexpr const char* kSelf = "/proc/self/exe";
    // readlink writes no terminator, so one byte is held back for the zero set below. When it
    // fails, name keeps the text the caller put there.
    const ssize_t named = ::readlink(kSelf, name, kNameCapacity - 1);
    if (named > 0) name[named] = 0;
    const int fd = ::open(kSelf, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::snprintf(problem, capacity, "%s: cannot read the program's own file: %s", kSelf,
                      fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The program and its song: bounded like any image the tools read.
    const size_t length = size_t(st.st_size);
    // The extra byte keeps an empty file from asking malloc for zero bytes, which may give null
    // and look like a failure.
    uint8_t* bytes =
        length <= 4 * kMaxImageSize ? static_cast<uint8_t*>(std::malloc(length + 1)) : nullptr;
    size_t done = 0;
    while (bytes && done < length) {
        const ssize_t n = ::read(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the file come early: done then stays short of length and the
        // check below reports it.
        if (n <= 0) break;
        done += size_t(n);
    }
    // Taken before close, which may overwrite errno.
    const int reason = errno;
    ::close(fd);
    if (!bytes || done != length) {
        std::snprintf(problem, capacity, "%s: cannot read the program's own file: %s", kSelf,
                      bytes ? std::strerror(reason) : "too large");
        std::free(bytes);
        return false;
    }
    *data = bytes;
    *size = length;
    return true;
}

}  // namespace vantorelle
