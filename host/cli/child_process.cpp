/*
 * Starts programs with posix_spawn, collects what they print through two pipes, and runs lists of
 * them on a small pool of threads. Each worker takes the next index from an atomic counter, runs
 * that child to its end and stores the result under a mutex. The calling thread waits for the
 * results by index and hands them on in order, so a child that finishes early has its output held
 * until its turn.
 */
#include "host/cli/child_process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Reads both pipes until the child closes them; poll keeps either from filling up.
void Drain(int outFd, int errFd, ChildResult& result) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, since the pipe may still hold output. Only a read
            // that returns nothing closes that end; the fd of -1 makes poll skip the entry from
            // then on.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

ChildResult RunChild(const std::vector<std::string>& argv) {
    ChildResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0)
        return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Streams 1 and 2 are copies by now, so the child drops the original pipe ends.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before Drain: while they are open, the pipes never
    // report their end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    Drain(outPipe[0], errPipe[0], result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void RunChildren(const std::vector<std::vector<std::string>>& commands, int workers,
                 const std::function<void(std::size_t, const ChildResult&)>& finished) {
    std::vector<ChildResult> results(commands.size());
    std::vector<bool> done(commands.size(), false);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < commands.size(); i = next++) {
            // Run outside the lock, so that children overlap; only storing the result is
            // serialised.
            ChildResult result = RunChild(commands[i]);
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(result);
            done[i] = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Eight workers for three commands become three threads; zero or fewer become one.
    int count = std::max(1, std::min<int>(workers, int(commands.size())));
    for (int t = 0; t < count; ++t)
        threads.emplace_back(work);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done[i]; });
        ChildResult result = std::move(results[i]);
        // Unlocked first, so that a slow callback does not hold up workers storing their results.
        lock.unlock();
        finished(i, result);
    }
    for (std::thread& t : threads)
        t.join();
}
