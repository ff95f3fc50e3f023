/*
 * Runs the stream's worker on a std::thread that raises its own priority before entering the given
 * function, and builds the wake-up from a flag, a mutex and a condition variable.
 */
#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "output/StreamPlatform.h"

namespace vantorelle {

namespace {

// The highest scheduling priority this process may take: real-time if permitted, else the
// lowest nice value the limits allow.
void raiseThreadPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    // On Linux, setpriority with a thread id changes that thread alone. The loop goes from -20
    // towards -1 and keeps the first value permitted; if none is, the priority stays as it was.
    const id_t thread = static_cast<id_t>(gettid());
    for (int nice = -20; nice < 0; ++nice)
        if (setpriority(PRIO_PROCESS, thread, nice) == 0) return;
}

}  // namespace

bool StreamThread::start(Entry entry, void* argument) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    join();
    try {
        thread_ = std::thread([entry, argument] {
            raiseThreadPriority();
            entry(argument);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void StreamThread::join() {
    if (thread_.joinable()) thread_.join();
}

bool StreamThread::joinable() const {
    return thread_.joinable();
}

WakeEvent::WakeEvent() = default;
WakeEvent::~WakeEvent() = default;

bool WakeEvent::valid() const {
    return true;
}

void WakeEvent::signal() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex, so a signal cannot fall between a waiter's test and its sleep. With
        // nobody waiting the flag stays set and the next wait returns at once; several signals
        // before that count as one.
        signalled_ = true;
    }
    condition_.notify_one();
}

void WakeEvent::wait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate sends a spurious wake-up back to waiting for the rest of the time.
    condition_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                        [this] { return signalled_; });
    signalled_ = false;
}

FillLock::FillLock() = default;
FillLock::~FillLock() = default;

void FillLock::lock() {
    mutex_.lock();
}

void FillLock::unlock() {
    mutex_.unlock();
}

}  // namespace vantorelle
#endif
