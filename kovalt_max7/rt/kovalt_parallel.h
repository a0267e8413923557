#pragma once
// Work spread over every core: independent tasks handed out one at a time to a few threads,
// each task writing only its own results, so the outcome does not depend on the thread count.
#include <cstdint>
#include <functional>

namespace kovalt {

// The threads that parallel work uses: `count` when positive, else one per core. Set by the
// command line and by tests that compare one thread's output with many threads'.
void SetWorkerThreadCount(int count);
int WorkerThreadCount();

// Runs task(index, worker) for every index in [0, taskCount) on up to WorkerThreadCount()
// threads (the caller's thread is worker 0); `worker` < the returned worker count, so each
// thread can use scratch memory of its own. Returns when every task has finished.
int ParallelWorkerCount(int64_t taskCount);
void ParallelFor(int64_t taskCount, const std::function<void(int64_t index, int worker)>& task);

} // namespace kovalt
