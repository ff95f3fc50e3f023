/*
 * Provides the worker thread, wake-up event and fill lock directly on Win32 objects, each owned by
 * its wrapper; a null handle means no thread or no event.
 */
#include <windows.h>

#include "output/StreamPlatform.h"

namespace vantorelle {

bool StreamThread::start(Entry entry, void* argument) {
    // Waits for an earlier thread before the two fields it reads are overwritten.
    join();
    entry_ = entry;
    argument_ = argument;
    // The thread reads its entry from this record, which outlives it (join comes first).
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID self) -> DWORD {
            auto* t = static_cast<StreamThread*>(self);
            t->entry_(t->argument_);
            return 0;
        },
        this, 0, nullptr);
    // handle_ is still null here, so join() and joinable() see no thread.
    if (!thread) return false;
    // The thread may already be running by now, so its first steps can happen at normal priority.
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    handle_ = thread;
    return true;
}

void StreamThread::join() {
    if (!handle_) return;
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool StreamThread::joinable() const {
    return handle_ != nullptr;
}

// The two FALSE arguments make the event auto-reset and initially unsignalled: one wait consumes a
// signal, and repeated signals before it count as one.
WakeEvent::WakeEvent() : handle_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

WakeEvent::~WakeEvent() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool WakeEvent::valid() const {
    return handle_ != nullptr;
}

void WakeEvent::signal() {
    if (handle_) SetEvent(static_cast<HANDLE>(handle_));
}

void WakeEvent::wait(uint32_t milliseconds) {
    if (handle_)
        WaitForSingleObject(static_cast<HANDLE>(handle_), milliseconds);
    else
        Sleep(milliseconds);
}

FillLock::FillLock() {
    // The header reserves raw bytes in place of the real type; these checks stop the build if they
    // are too few or misaligned.
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof section_);
    static_assert(alignof(CRITICAL_SECTION) <= 8);
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}

FillLock::~FillLock() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}

void FillLock::lock() {
    // Windows lets the owning thread enter again, but the POSIX mutex does not, so callers must
    // not nest locks.
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}

void FillLock::unlock() {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}

}  // namespace vantorelle
