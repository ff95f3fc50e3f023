// A fuzz input as a command line: the bytes split at NUL into arguments after the program's
// name, each kept in a buffer of exactly its size (with its terminator), so that a parser
// reading past an argument's end is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzArgv {
    FuzzArgv(const char* program, const uint8_t* data, size_t size) {
        std::vector<std::string> args = {program, ""};
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == 0)
                args.emplace_back();
            else
                args.back() += char(data[i]);
        }
        for (const std::string& a : args) {
            storage.emplace_back(a.begin(), a.end());
            storage.back().push_back('\0');
        }
        for (auto& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return int(storage.size()); }
    char** argv() { return pointers.data(); }

    std::vector<std::vector<char>> storage;
    std::vector<char*> pointers;
};
