/*
 * Spreads indexed tasks over short-lived threads that draw from one shared atomic counter, so
 * uneven tasks balance out. The default thread count is looked up afresh on each call: the stored
 * request, then the environment, then the hardware. ParallelFor joins its threads before it
 * returns.
 */
#include "kovalt_max7/rt/kovalt_parallel.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kovalt {

namespace {

std::atomic<int> RequestedThreads{0};

} // namespace

void SetWorkerThreadCount(int count) {
    RequestedThreads.store(std::max(count, 0));
}

int WorkerThreadCount() {
    const int requested = RequestedThreads.load();
    if (requested > 0) {
        return requested;
    }
    if (const char* text = std::getenv("KOVALT_THREADS")) {
        const int fromEnvironment = std::atoi(text);
        if (fromEnvironment > 0) {
            return fromEnvironment;
        }
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int ParallelWorkerCount(int64_t taskCount, int maximumWorkers) {
    int64_t workers = std::min<int64_t>(taskCount, WorkerThreadCount());
    if (maximumWorkers > 0) {
        workers = std::min<int64_t>(workers, maximumWorkers);
    }
    return int(std::max<int64_t>(workers, 1));
}

void ParallelFor(int64_t taskCount, int workers,
                 const std::function<void(int64_t index, int worker)>& task) {
    // Three tasks with eight workers give 3; zero tasks give 1, so the serial path runs an empty
    // loop and starts no thread.
    workers = int(std::clamp<int64_t>(taskCount, 1, std::max(workers, 1)));
    if (workers <= 1) {
        for (int64_t index = 0; index < taskCount; ++index) {
            task(index, 0);
        }
        return;
    }
    std::atomic<int64_t> next{0};
    auto run = [&](int worker) {
        for (int64_t index = next.fetch_add(1); index < taskCount; index = next.fetch_add(1)) {
            task(index, worker);
        }
    };
    // Comes before the first thread starts, and its matching end after the last join, so threaded
    // tasks run only between the two.
    BeginConcurrentAllocation();
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers - 1));
    for (int worker = 1; worker < workers; ++worker) {
        threads.emplace_back(run, worker);
    }
    run(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EndConcurrentAllocation();
}

} // namespace kovalt
