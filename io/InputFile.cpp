#include "io/InputFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantorelle {

std::string InputFile::describeSize(size_t bytes) {
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool InputFile::read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error) {
    bytes.clear();
    const bool standardInput = path == "-";
    const std::string name = standardInput ? std::string("standard input") : path;
    if (!standardInput) {
        // A folder opens for reading on some systems and then fails or reads nothing.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            error = name + ": cannot read: " + std::strerror(EISDIR);
            return false;
        }
    }
    std::FILE* f = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        error = name + ": cannot open: " + std::strerror(errno);
        return false;
    }
    uint8_t buffer[65536];
    bool tooLarge = false;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes.size() + n > maxBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    const bool failed = std::ferror(f) != 0;
    const int readError = failed && errno ? errno : EIO;
    if (!standardInput) std::fclose(f);
    if (tooLarge) {
        error = name + ": larger than " + describeSize(maxBytes) +
                ", the largest input this reads; not read further";
        bytes.clear();
        return false;
    }
    if (failed) {
        error = name + ": cannot read: " + std::strerror(readError);
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace vantorelle
