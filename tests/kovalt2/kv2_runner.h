// Runs the kv2 command of this build for the CLI tests.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace kv2_test {

struct Kv2Run {
    int code = -1;
    std::string out;
};

// Runs `kv2 args`; standard error is dropped.
inline Kv2Run Kv2(const std::string& args) {
    const std::string command =
        std::string(KOVALT_BINARY_DIR) + "/bin/kv2 " + args + " 2>/dev/null";
    Kv2Run run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace kv2_test
