#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorelle {

// Reads a tool's input file whole, up to a limit: a device that never ends (/dev/zero) or a file
// larger than any valid input is refused after maxBytes + 1 bytes instead of filling the memory.
// "-" is standard input. Nothing is waited on: a FIFO or socket is refused (opening one would
// wait for a writer, reading it for data), and a device is read without blocking, so one with
// no data ready fails. Failures give "PATH: what failed: the system's reason" in error.
struct InputFile {
    struct Options {
        // Devices are refused too: only a regular file (or "-") is read.
        bool regularOnly = false;
        // A symbolic link as the last part of the path is refused instead of followed.
        bool refuseLinks = false;
    };

    static bool read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error);
    static bool read(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error, Options options);
    // Whether an output would overwrite an input: the same name, or (links followed) the same
    // file, by device and inode (volume and file index on Windows). "-" is never the same as
    // anything: standard input and output are different streams.
    static bool sameFile(const std::string& input, const std::string& output);
    // "OUTPUT: is the input INPUT as well; not written", for a tool's refusal.
    static std::string sameFileMessage(const std::string& input, const std::string& output);
    // "64 MiB", "512 KiB", "100 bytes": a limit as the messages state it.
    static std::string describeSize(size_t bytes);
};

}  // namespace vantorelle
