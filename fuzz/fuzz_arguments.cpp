// Fuzzes the renderer's command-line parser: arguments (the input split at NUL bytes) are
// accepted or refused with a usage message, never read past their ends. Only the parser runs;
// the tool's main is renamed away.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzArgv.h"

#define main vantorelleRenderMain
#include "tools/render/RenderTool.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArgv args("vantorelle-render", data, size);
    // The usage text would flood the fuzzer's log: stdout and stderr go nowhere meanwhile (a
    // crash still leaves its input as an artifact to run again).
    static const int null = ::open("/dev/null", O_WRONLY);
    const int out = ::dup(1), err = ::dup(2);
    ::dup2(null, 1);
    ::dup2(null, 2);
    Options o;
    const int code = parseArguments(args.argc(), args.argv(), o);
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
