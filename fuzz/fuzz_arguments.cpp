// Fuzzes the renderer's command-line parser: arguments (the input split at NUL bytes) are
// accepted or refused with a usage message, never read past their ends. Only the parser runs;
// the tool's main is renamed away.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define main vantorelleRenderMain
#include "tools/render/RenderTool.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"vantorelle-render", ""};
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    // Exactly sized copies, so a read past an argument's end is caught.
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The usage text would flood the fuzzer's log: stdout and stderr go nowhere meanwhile (a
    // crash still leaves its input as an artifact to run again).
    static const int null = ::open("/dev/null", O_WRONLY);
    const int out = ::dup(1), err = ::dup(2);
    ::dup2(null, 1);
    ::dup2(null, 2);
    Options o;
    const int code = parseArguments(int(args.size()), argv.data(), o);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
    if (code > 2) std::abort();
    if (code < 0 && o.soloGiven && o.muteGiven) std::abort();
    return 0;
}
