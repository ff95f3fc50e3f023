// The program's temporary-file guard. Process-wide by necessity (a signal handler reaches only
// static storage), so it is built into the tools and the player, not into the engine library.
#include <signal.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstring>

#include "io/CleanupSignals.h"
#include "io/OutputFile.h"

namespace vantorelle {

// Removes the files it holds when a signal that ends the process arrives (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, the timers' and the user signals, SIGXCPU), then lets the signal do
// what it would have done (a handler the program had is called, an ignored signal stays
// ignored, the default ends the process). SIGXFSZ, whose default would end the process in the
// middle of a write past the file size limit, is ignored instead, so that write fails with
// EFBIG and the output reports "File too large" and removes its file like any other failure.
// The faults (SIGSEGV, SIGABRT, ...) are left to the sanitizers and debuggers that catch them.
class InterruptCleanup final : public TempFileGuard {
  public:
    bool add(const char* path) override;
    void remove(const char* path) override;
};

namespace {

// A fixed table of names, each slot claimed with an atomic flag: 1 being written, 2 complete.

constexpr int kSlots = 8;
constexpr size_t kSlotPath = 4096;
struct TempSlot {
    std::atomic<int> used{0};
    char path[kSlotPath];
};
TempSlot tempSlots[kSlots];

#ifndef _WIN32
constexpr int kSignalCount = int(sizeof kCleanupSignals / sizeof kCleanupSignals[0]);
struct sigaction previousActions[kSignalCount];
std::atomic<bool> handlersInstalled{false};

bool isHandler(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) ? a.sa_sigaction != nullptr
                                     : a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

void removeTempsAndReraise(int signal, siginfo_t* info, void* context) {
    for (TempSlot& slot : tempSlots)
        if (slot.used.load() == 2) ::unlink(slot.path);
    for (int i = 0; i < kSignalCount; ++i)
        if (kCleanupSignals[i] == signal) {
            const struct sigaction& previous = previousActions[i];
            if (!isHandler(previous)) break;
            if (previous.sa_flags & SA_SIGINFO)
                previous.sa_sigaction(signal, info, context);
            else
                previous.sa_handler(signal);
            return;
        }
    // End the process the way the signal would have.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandlers() {
    if (handlersInstalled.exchange(true)) return;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current;
        ::sigaction(kCleanupSignals[i], nullptr, &current);
        previousActions[i] = current;
        // An ignored signal (nohup) stays ignored.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_sigaction = removeTempsAndReraise;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(kCleanupSignals[i], &action, nullptr);
    }
    struct sigaction fileSize;
    ::sigaction(SIGXFSZ, nullptr, &fileSize);
    if (!isHandler(fileSize)) ::signal(SIGXFSZ, SIG_IGN);
}
#else
void installHandlers() {}
#endif

}  // namespace

bool InterruptCleanup::add(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= kSlotPath) return false;
    installHandlers();
    for (TempSlot& slot : tempSlots) {
        int expected = 0;
        if (!slot.used.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot.path, path, length + 1);
        slot.used.store(2);  // complete: the handler may use it
        return true;
    }
    return false;  // more than kSlots at once: removed on failure, but not on a signal
}

void InterruptCleanup::remove(const char* path) {
    for (TempSlot& slot : tempSlots)
        if (slot.used.load() == 2 && std::strcmp(path, slot.path) == 0) {
            slot.used.store(0);
            return;
        }
}

TempFileGuard& TempFileGuard::program() {
    static InterruptCleanup guard;
    return guard;
}

}  // namespace vantorelle
