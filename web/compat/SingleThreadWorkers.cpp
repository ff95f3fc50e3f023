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

int RenderWorkers::availableCores() {
    return 1;
}

int RenderWorkers::freeCores() {
    return 1;
}

}  // namespace vantorelle
