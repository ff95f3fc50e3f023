#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorelle {

// Reads a tool's input file whole, up to a limit: a device that never ends (/dev/zero) or a file
// larger than any valid input is refused after maxBytes + 1 bytes instead of filling the memory.
// "-" is standard input. Failures give "PATH: what failed: the system's reason" in error.
struct InputFile {
    static bool read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error);
    // "64 MiB", "512 KiB", "100 bytes": a limit as the messages state it.
    static std::string describeSize(size_t bytes);
};

}  // namespace vantorelle
