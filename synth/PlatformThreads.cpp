/*
 * Implements the Windows threads, locks, waits and clock on the system's own calls.
 */
#include "synth/PlatformThreads.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on

namespace vantorelle::platform {

namespace {

struct Start {
    void (*entry)(void*);
    void* argument;
};

DWORD WINAPI threadMain(void* p) {
    // Copied and freed before the entry runs, since this thread owns the heap record that start
    // allocated.
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.entry(start.argument);
    return 0;
}

}  // namespace

void Thread::start(void (*entry)(void*), void* argument) {
    handle_ = CreateThread(nullptr, 0, &threadMain, new Start{entry, argument}, 0, nullptr);
}

void Thread::join() {
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    // Makes a second join, or the destructor after one, return at once.
    handle_ = nullptr;
}

void Mutex::lock() {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
}

void Mutex::unlock() {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
}

void CondVar::wait(Mutex& mutex) {
    // The mutex casts to its lock because lock_ is its only member and so sits at the object's
    // address.
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&condition_),
                              reinterpret_cast<PSRWLOCK>(&mutex), INFINITE, 0);
}

void CondVar::notify_all() {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&condition_));
}

void yieldThread() {
    SwitchToThread();
}

unsigned hardwareThreads() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

int64_t clockNs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const int64_t f = frequency.QuadPart;
    // Whole seconds and the remainder are scaled apart, because count x 1000000000 would overflow
    // 64 bits after about 922 s at 10 MHz.
    return count.QuadPart / f * 1000000000 + count.QuadPart % f * 1000000000 / f;
}

}  // namespace vantorelle::platform

#endif
