#pragma once
// Work spread over every core: independent tasks handed out one at a time to a few threads,
// each task writing only its own results, so the outcome does not depend on the thread count.
#include <cstdint>
#include <functional>

namespace kovalt {

// The threads that parallel work uses: `count` when positive, else the KOVALT_THREADS
// environment variable when it holds a positive number, else one per core. Tests set it to
// compare one thread's output with many threads'.
void SetWorkerThreadCount(int count);
int WorkerThreadCount();

// The threads worth starting for `taskCount` tasks: WorkerThreadCount(), no more than the tasks
// and, when `maximumWorkers` is positive, no more than that.
int ParallelWorkerCount(int64_t taskCount, int maximumWorkers = 0);

// Runs task(index, worker) for every index in [0, taskCount) on `workers` threads (at least
// one; the caller's thread is worker 0), each task handed to the next free thread; `worker` is
// below `workers`, so each thread can use scratch memory of its own. The tracked allocator may
// be used by the tasks. Returns when every task has finished.
void ParallelFor(int64_t taskCount, int workers,
                 const std::function<void(int64_t index, int worker)>& task);

} // namespace kovalt
