#include "kovalt_max7/rt/kovalt_parallel.h"

#include <algorithm>
#include <atomic>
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
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int ParallelWorkerCount(int64_t taskCount) {
    return int(std::clamp<int64_t>(taskCount, 1, WorkerThreadCount()));
}

void ParallelFor(int64_t taskCount, const std::function<void(int64_t index, int worker)>& task) {
    const int workers = ParallelWorkerCount(taskCount);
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
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers - 1));
    for (int worker = 1; worker < workers; ++worker) {
        threads.emplace_back(run, worker);
    }
    run(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace kovalt
