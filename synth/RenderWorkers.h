#pragma once
#include <atomic>
#include <cstdint>

#include "synth/PlatformThreads.h"

namespace vantorelle {

// The most threads that render one engine's block together (one per channel at most).
inline constexpr int kMaxRenderThreads = 16;

// A small pool of render threads for offline rendering. run() hands one task to every thread,
// the calling thread included, and returns when all of them have finished it. Between tasks the
// workers spin for a short while (a block takes tens of microseconds) and then sleep, so an
// idle pool costs nothing. Starting and stopping allocate; run() never does.
class RenderWorkers {
  public:
    using Task = void (*)(void* context, int thread);

    // threads: the wanted number of render threads, the caller included; 0 means every free
    // core. Never more than the free cores (unless exact is set, for tests that need a given
    // count of threads), nor kMaxRenderThreads. Where the machine's load cannot be read (not
    // Linux), 0 means one thread and a given count is kept up to the available cores.
    explicit RenderWorkers(int threads, bool exact = false);
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    int threads() const { return threads_; }
    // Calls task(context, t) once on each thread t (0 is the caller) and waits for all of them.
    void run(Task task, void* context);

    // The cores this process may run on.
    static int availableCores();
    // Those of them that no other runnable thread of the machine occupies just now (at least 1).
    static int freeCores();

  private:
    void workerLoop(int thread);

    int threads_;
    platform::Thread workers_[kMaxRenderThreads - 1];
    Task task_ = nullptr;
    void* context_ = nullptr;
    std::atomic<uint32_t> generation_{0};  // bumped for every task, and to stop
    std::atomic<int32_t> pending_{0};      // workers still inside the current task
    std::atomic<int32_t> sleepers_{0};     // workers asleep on wake_ (changed under sleep_)
    std::atomic<bool> stopping_{false};
    // Where idle workers sleep. (Not std::atomic::wait: some C++ libraries can lose its
    // wake-ups where the system has no futex.)
    platform::Mutex sleep_;
    platform::CondVar wake_;
};

}  // namespace vantorelle
