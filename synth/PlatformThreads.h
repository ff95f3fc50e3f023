#pragma once
// The render workers' threads, mutex, condition variable and clock: the standard ones, except in
// the Windows edition, which uses the system's own (CreateThread, slim reader/writer locks,
// condition variables) so that the C++ runtime's thread layer (winpthreads, and system_error
// with its strings) stays out of the player program. Only what the workers use is offered.
#include <cstdint>
#ifdef _WIN32
#include <mutex>  // std::lock_guard and std::unique_lock, which take any lockable type
#include <utility>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace vantorelle::platform {

#ifdef _WIN32

class Thread {
  public:
    Thread() = default;
    template <class F>
    explicit Thread(F f) {
        start(&call<F>, new F(std::move(f)));
    }
    Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Thread& operator=(Thread&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Thread(const Thread&) = delete;
    ~Thread() { join(); }
    void join();

  private:
    template <class F>
    static void call(void* f) {
        (*static_cast<F*>(f))();
        delete static_cast<F*>(f);
    }
    void start(void (*entry)(void*), void* argument);
    void* handle_ = nullptr;
};

class Mutex {
  public:
    void lock();
    void unlock();

  private:
    void* lock_ = nullptr;  // an SRWLOCK, all bits clear when free
};

class CondVar {
  public:
    template <class Predicate>
    void wait(std::unique_lock<Mutex>& lock, Predicate done) {
        while (!done()) wait(*lock.mutex());
    }
    void notify_all();

  private:
    void wait(Mutex& mutex);
    void* condition_ = nullptr;  // a CONDITION_VARIABLE
};

void yieldThread();
unsigned hardwareThreads();
// A monotonic clock in nanoseconds (the performance counter).
int64_t clockNs();

#else

using Thread = std::thread;
using Mutex = std::mutex;
using CondVar = std::condition_variable;
inline void yieldThread() {
    std::this_thread::yield();
}
inline unsigned hardwareThreads() {
    return std::thread::hardware_concurrency();
}
inline int64_t clockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#endif

}  // namespace vantorelle::platform
