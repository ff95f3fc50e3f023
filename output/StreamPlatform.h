#pragma once
// What the sound stream needs of the operating system: its worker thread at the highest priority
// the process may take, an auto-reset wake-up event waited on with a timeout, and the fill lock.
// POSIX: output/StreamPlatformPosix.cpp (std::thread, a condition variable, a mutex);
// Windows: output/win/StreamPlatformWin32.cpp (CreateThread, an event, a critical section).
#include <cstdint>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace vantorelle {

// One worker thread, started running at once at the highest priority available.
class StreamThread {
  public:
    using Entry = void (*)(void* argument);

    StreamThread() = default;
    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;
    ~StreamThread() { join(); }

    // False when no thread could be made.
    bool start(Entry entry, void* argument);
    // Waits for the thread to end, however long that takes; nothing when none runs.
    void join();
    bool joinable() const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
    void* argument_ = nullptr;
#else
    std::thread thread_;
#endif
};

// Auto-reset, initially not signalled.
class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the event could not be made; signal and wait then do nothing.
    bool valid() const;
    void signal();
    // Returns when signalled (clearing it) or after `milliseconds`.
    void wait(uint32_t milliseconds);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
#endif
};

// A non-recursive lock, usable from static initialisation on (the player may take it before the
// stream opens).
class FillLock {
  public:
    FillLock();
    ~FillLock();
    FillLock(const FillLock&) = delete;
    FillLock& operator=(const FillLock&) = delete;

    void lock();
    void unlock();

  private:
#ifdef _WIN32
    // A CRITICAL_SECTION, kept opaque so that this header does not pull in <windows.h>.
    alignas(8) unsigned char section_[40];
#else
    std::mutex mutex_;
#endif
};

}  // namespace vantorelle
