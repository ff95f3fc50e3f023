// vantorelle-mathcheck: the engine's transcendental functions (synth/core/ExactMath.h) over every
// float of the domain the engine uses, as digests of the results per block of inputs, so that
// two builds (Linux and Windows) can be compared line by line.
//   vantorelle-mathcheck            one line per block: "function first last digest"
//   vantorelle-mathcheck --libm     also compares every result with the C library's
//                                   float(f(double(x))); exit 1 at the first difference
// The blocks are shared out over threads that run with different x87 precision settings
// (64, 53 and 24 bits): the results must not depend on them.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "synth/core/ExactMath.h"

namespace {

using Function = float (*)(float);

struct Domain {
    const char* name;
    Function exact;
    double (*libm)(double);
    float first, last;  // inclusive, same sign
};

double libmExp2(double x) {
    return std::exp2(x);
}
double libmLog2(double x) {
    return std::log2(x);
}
double libmExp(double x) {
    return std::exp(x);
}
double libmSin(double x) {
    return std::sin(x);
}
double libmCos(double x) {
    return std::cos(x);
}
double libmAtan(double x) {
    return std::atan(x);
}

// Where the engine calls each function (arguments as the units form them, at 8 kHz to 96 kHz):
// exp2 on parameter curves and x^y (down to underflow); log2 on the reverb's bases and the
// speech glide weight in (0, 1]; exp and cos on the formant bandwidths and frequencies; sin and
// cos on the bass shelf's corner; atan on the saturation drive 2^-2 .. 2^6. Below 2^-24 in
// magnitude exp2 is 1.
const Domain kDomains[] = {
    {"exp2", &vantorelle::exact::exp2, &libmExp2, 0x1p-24f, 128.0f},
    {"exp2", &vantorelle::exact::exp2, &libmExp2, -0x1p-24f, -150.0f},
    {"log2", &vantorelle::exact::log2, &libmLog2, 0x1p-24f, 1.0f},
    {"exp", &vantorelle::exact::exp, &libmExp, -0x1p-14f, -8.0f},
    {"sin", &vantorelle::exact::sin, &libmSin, 0x1p-14f, 8.0f},
    {"cos", &vantorelle::exact::cos, &libmCos, 0x1p-14f, 8.0f},
    {"atan", &vantorelle::exact::atan, &libmAtan, 0.25f, 64.0f},
};

constexpr uint32_t kBlock = 1u << 22;

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
float floatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

struct Block {
    int domain;
    uint32_t firstBits, lastBits;  // magnitudes' bit patterns, inclusive
    uint64_t digest;
};

void setX87Precision(int worker) {
#if defined(__x86_64__) || defined(__i386__)
    // Precision control: 64-bit (Linux, the mingw main thread), 53-bit (a Windows CreateThread
    // thread), 24-bit; round to nearest, exceptions masked.
    static const uint16_t kWords[3] = {0x037F, 0x027F, 0x007F};
    const uint16_t word = kWords[worker % 3];
    __asm__ volatile("fldcw %0" : : "m"(word));
#else
    (void)worker;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const bool withLibm = argc > 1 && std::strcmp(argv[1], "--libm") == 0;
    std::vector<Block> blocks;
    for (int d = 0; d < int(std::size(kDomains)); ++d) {
        const uint32_t a = bitsOf(kDomains[d].first) & 0x7FFFFFFFu;
        const uint32_t b = bitsOf(kDomains[d].last) & 0x7FFFFFFFu;
        for (uint64_t start = a; start <= b; start += kBlock) {
            const uint32_t end = uint32_t(std::min<uint64_t>(start + kBlock - 1, b));
            blocks.push_back({d, uint32_t(start), end, 0});
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<bool> differs{false};
    std::mutex report;
    auto work = [&](int worker) {
        setX87Precision(worker);
        for (size_t i; (i = next.fetch_add(1)) < blocks.size();) {
            Block& blk = blocks[i];
            const Domain& dom = kDomains[blk.domain];
            const uint32_t sign = bitsOf(dom.first) & 0x80000000u;
            uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the result bits
            for (uint64_t m = blk.firstBits; m <= blk.lastBits; ++m) {
                const float x = floatOf(uint32_t(m) | sign);
                const float y = dom.exact(x);
                const uint32_t yb = bitsOf(y);
                h = (h ^ yb) * 0x100000001b3ull;
                if (withLibm) {
                    const float ref = static_cast<float>(dom.libm(static_cast<double>(x)));
                    if (bitsOf(ref) != yb && !(y != y && ref != ref)) {
                        std::lock_guard<std::mutex> g(report);
                        if (!differs.exchange(true))
                            std::printf("DIFFERENT %s(%a): %a here, %a from the C library\n",
                                        dom.name, double(x), double(y), double(ref));
                    }
                }
            }
            blk.digest = h;
        }
    };
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 2;
    if (threads > 16) threads = 16;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, int(t));
    for (auto& t : pool) t.join();

    for (const Block& b : blocks) {
        const Domain& dom = kDomains[b.domain];
        const uint32_t sign = bitsOf(dom.first) & 0x80000000u;
        std::printf("%s %a %a %016" PRIx64 "\n", dom.name, double(floatOf(b.firstBits | sign)),
                    double(floatOf(b.lastBits | sign)), b.digest);
    }
    return differs ? 1 : 0;
}
