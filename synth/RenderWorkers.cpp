#include "synth/RenderWorkers.h"

#ifdef __linux__
#include <sched.h>
#endif
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>

#include "synth/core/FpuGuard.h"

namespace vantorelle {

namespace {

// About 20 to 50 microseconds of pause instructions: longer than the serial part of a block
// (control tick, mix, master section), much shorter than a scheduler time slice.
constexpr int kSpinRounds = 4000;

}  // namespace

int RenderWorkers::availableCores() {
#ifdef __linux__
    // The cores this process may run on, which a container or taskset may limit.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int RenderWorkers::freeCores() {
#ifdef __linux__
    const int cores = availableCores();
    // The fourth field of /proc/loadavg counts the runnable threads of the machine now, this
    // one included.
    int running = 1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double load[3];
        int total = 0;
        if (std::fscanf(f, "%lf %lf %lf %d/%d", &load[0], &load[1], &load[2], &running, &total) !=
            5)
            running = 1;
        std::fclose(f);
    }
    return std::clamp(cores - (running - 1), 1, cores);
#else
    // No load figure to read here: a pool sized blindly can outnumber the free cores, and a
    // worker that loses its core stalls every block (seen under Wine: 143 s instead of 8), so
    // a default pool is one thread and only an explicit count asks for more.
    return 1;
#endif
}

RenderWorkers::RenderWorkers(int threads, bool exact) {
    // A spinning worker that the scheduler preempts stalls every block until it runs again, so
    // the pool never holds more threads than there are free cores to run them.
    const int cores = freeCores();
#ifdef __linux__
    if (threads <= 0 || (threads > cores && !exact)) threads = cores;
#else
    if (threads <= 0) threads = cores;
    if (!exact) threads = std::min(threads, availableCores());
#endif
    threads_ = std::clamp(threads, 1, kMaxRenderThreads);
    for (int t = 1; t < threads_; ++t) workers_[t - 1] = std::thread([this, t] { workerLoop(t); });
}

RenderWorkers::~RenderWorkers() {
    stopping_.store(true);
    generation_.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(sleep_);
        wake_.notify_all();
    }
    for (int t = 1; t < threads_; ++t) workers_[t - 1].join();
}

void RenderWorkers::run(Task task, void* context) {
    if (threads_ == 1) {
        task(context, 0);
        return;
    }
    task_ = task;
    context_ = context;
    pending_.store(threads_ - 1);
    generation_.fetch_add(1);
    // A worker counts itself asleep before it looks at the generation a last time, so either
    // it sees the new one or it is counted here.
    if (sleepers_.load() > 0) {
        std::lock_guard<std::mutex> lock(sleep_);
        wake_.notify_all();
    }
    task(context, 0);
    // A worker still busy after the spin has most likely lost its core: give it ours.
    for (int i = 0; pending_.load(std::memory_order_acquire) > 0; ++i) {
        if (i < kSpinRounds)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

void RenderWorkers::workerLoop(int thread) {
    uint32_t seen = 0;  // the generation before the first task, whenever this thread starts
    for (;;) {
        uint32_t now = seen;
        for (int i = 0; i < kSpinRounds && now == seen; ++i) {
            _mm_pause();
            now = generation_.load(std::memory_order_acquire);
        }
        if (now == seen) {
            std::unique_lock<std::mutex> lock(sleep_);
            sleepers_.fetch_add(1);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
            sleepers_.fetch_sub(1);
            now = generation_.load();
        }
        seen = now;
        if (stopping_.load()) return;
        {
            // The engine's floating-point mode, as on the rendering thread.
            FpuGuard guard;
            task_(context_, thread);
        }
        pending_.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace vantorelle
