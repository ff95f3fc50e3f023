// The render thread pool of the WebAssembly build, which has no threads: every task runs on the
// calling thread, as the native pool does with one thread. (The native pool, synth/
// RenderWorkers.cpp, is not built there.)
#include "synth/RenderWorkers.h"

namespace vantorelle {

RenderWorkers::RenderWorkers(int, bool) : threads_(1) {}

RenderWorkers::~RenderWorkers() = default;

void RenderWorkers::run(Task task, void* context) {
    task(context, 0);
}

void RenderWorkers::workerLoop(int) {}

int RenderWorkers::allowedCores() {
    return 1;
}

int RenderWorkers::threadsFor(int) {
    return 1;
}

// Nothing to measure: one thread has no work to balance.
int64_t RenderWorkers::clockNs() {
    return 0;
}

// Never waited in: with one thread every wait of the pipeline is already over.
void SpinWait::step() {}

}  // namespace vantorelle
