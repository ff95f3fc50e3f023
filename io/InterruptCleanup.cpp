// The program's temporary-file guard. Process-wide by necessity (a signal handler reaches only
// static storage), so it is built into the tools and the player, not into the engine library.
#include <signal.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstring>

#include "io/OutputFile.h"

namespace vantorelle {

// Removes the files it holds when SIGINT, SIGTERM or SIGHUP arrives, then lets the signal do
// what it would have done (a handler the program had is called, an ignored signal stays
// ignored, the default ends the process).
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
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];
std::atomic<bool> handlersInstalled{false};

void removeTempsAndReraise(int signal) {
    for (TempSlot& slot : tempSlots)
        if (slot.used.load() == 2) ::unlink(slot.path);
    for (int i = 0; i < 3; ++i)
        if (kCleanupSignals[i] == signal) {
            const struct sigaction& previous = previousActions[i];
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
                previous.sa_handler != SIG_IGN) {
                previous.sa_handler(signal);
                return;
            }
        }
    // End the process the way the signal would have.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandlers() {
    if (handlersInstalled.exchange(true)) return;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current;
        ::sigaction(kCleanupSignals[i], nullptr, &current);
        previousActions[i] = current;
        // An ignored signal (nohup) stays ignored.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeTempsAndReraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(kCleanupSignals[i], &action, nullptr);
    }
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
