#include "synth/RenderWorkers.h"

#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <bitset>
#include <chrono>

#include "synth/core/FpuGuard.h"

namespace vantorelle {

namespace {

constexpr int kSpinRounds = 2000;

}  // namespace

void SpinWait::step() {
    if (rounds_ < kSpinRounds) {
        ++rounds_;
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
        _mm_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

int RenderWorkers::allowedCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<int>(std::bitset<8 * sizeof(DWORD_PTR)>(process).count());
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int RenderWorkers::threadsFor(int wanted) {
    const int cores = allowedCores();
    const int threads =
        wanted > 0 ? std::min(wanted, cores) : std::min(kDefaultRenderThreads, cores);
    return std::clamp(threads, 1, kMaxRenderThreads);
}

int64_t RenderWorkers::clockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RenderWorkers::RenderWorkers(int threads, bool exact) {
    // A worker that shares its core with another stalls every block it owns until it runs
    // again, so a pool holds no more threads than the cores it may use.
    threads_ = exact ? std::clamp(threads, 1, kMaxRenderThreads) : threadsFor(threads);
    for (int t = 1; t < threads_; ++t) workers_[t - 1] = std::thread([this, t] { workerLoop(t); });
}

RenderWorkers::~RenderWorkers() {
    {
        std::lock_guard<std::mutex> lock(sleep_);
        stopping_ = true;
        ++generation_;
    }
    wake_.notify_all();
    for (int t = 1; t < threads_; ++t) workers_[t - 1].join();
}

void RenderWorkers::run(Task task, void* context) {
    if (threads_ == 1) {
        task(context, 0);
        return;
    }
    pending_.store(threads_ - 1);
    {
        std::lock_guard<std::mutex> lock(sleep_);
        task_ = task;
        context_ = context;
        ++generation_;
    }
    wake_.notify_all();
    task(context, 0);
    // A worker still busy after a short spin has most likely lost its core: give it ours.
    for (SpinWait wait; pending_.load(std::memory_order_acquire) > 0;) wait.step();
}

void RenderWorkers::workerLoop(int thread) {
    uint32_t seen = 0;  // the generation before the first task, whenever this thread starts
    for (;;) {
        Task task;
        void* context;
        {
            std::unique_lock<std::mutex> lock(sleep_);
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stopping_) return;
            task = task_;
            context = context_;
        }
        {
            // The engine's floating-point mode, as on the rendering thread.
            FpuGuard guard;
            task(context, thread);
        }
        pending_.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace vantorelle
