// Commands run as child processes with their output collected, several at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    int status = -1; // the exit code; -1 when the child could not start or did not exit
    std::string out; // standard output
    std::string err; // standard error
};

// Runs argv[0] with the arguments (no shell) and collects both streams.
ChildResult RunChild(const std::vector<std::string>& argv);

// Runs every command, up to `workers` at once. `finished` is called for each result in the
// order of the commands, as soon as it and those before it are done (from the calling thread).
void RunChildren(const std::vector<std::vector<std::string>>& commands, int workers,
                 const std::function<void(std::size_t, const ChildResult&)>& finished);
