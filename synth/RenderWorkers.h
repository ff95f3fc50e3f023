#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vantorelle {

// The most threads that render one engine's block together (one per channel at most).
inline constexpr int kMaxRenderThreads = 16;
// Threads when none are asked for: more measured no faster on the embedded song, as the
// channels' work and the serial mix and master section leave the rest of the cores idle.
inline constexpr int kDefaultRenderThreads = 4;

// A wait inside a task, one step per look at what is waited for: a few microseconds of pause
// instructions (about what a block's serial part takes), then the core given away on every
// step, so a thread the scheduler preempted gets it back.
class SpinWait {
  public:
    void step();
    void restart() { rounds_ = 0; }

  private:
    int rounds_ = 0;
};

// A small pool of render threads for offline rendering. run() hands one task to every thread,
// the calling thread included, and returns when all of them have finished it. Between tasks the
// workers sleep, so an idle pool costs nothing (a task's own waits spin briefly at most).
// Starting and stopping allocate; run() never does.
class RenderWorkers {
  public:
    using Task = void (*)(void* context, int thread);

    // threads: the wanted number of render threads, the caller included (see threadsFor).
    // exact: that many even beyond the allowed cores (tests that need a given count).
    explicit RenderWorkers(int threads, bool exact = false);
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    int threads() const { return threads_; }
    // Calls task(context, t) once on each thread t (0 is the caller) and waits for all of them.
    void run(Task task, void* context);

    // The cores this process may run on (its CPU affinity, which a container or taskset may
    // limit), at least 1.
    static int allowedCores();
    // The threads a pool asked for `wanted` threads gets: that many, but no more than the
    // allowed cores nor kMaxRenderThreads; 0 (or less): kDefaultRenderThreads, no more than the
    // allowed cores.
    static int threadsFor(int wanted);
    // A steady clock in nanoseconds, for measuring the threads' work (0 where a pool has no
    // threads to measure).
    static int64_t clockNs();

  private:
    void workerLoop(int thread);

    int threads_;
    std::thread workers_[kMaxRenderThreads - 1];
    Task task_ = nullptr;
    void* context_ = nullptr;
    uint32_t generation_ = 0;          // bumped for every task, and to stop (under sleep_)
    bool stopping_ = false;            // under sleep_
    std::atomic<int32_t> pending_{0};  // workers still inside the current task
    // Where idle workers sleep. (Not std::atomic::wait: some C++ libraries can lose its
    // wake-ups where the system has no futex.)
    std::mutex sleep_;
    std::condition_variable wake_;
};

}  // namespace vantorelle
