#pragma once
// Helpers of the host tests: scratch folders below the build folder, whole-file reads.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace host_test {

// An empty folder test_tmp/name below the build folder (emptied when it exists).
inline std::filesystem::path TempDir(const char* name) {
    std::filesystem::path dir = std::filesystem::path(KOVALT_BINARY_DIR) / "test_tmp" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a tool of this build (scenehost, kv2, mdb) with `args`; its exit code, or -1 when it
// could not be started or did not exit. Its output is discarded.
inline int RunTool(const std::string& tool, const std::string& args) {
    std::string cmd =
        std::string(KOVALT_BINARY_DIR) + "/bin/" + tool + " " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CommandResult {
    int status; // exit status, or -1 for a crash
    std::string output;
};

// Runs a shell command line; its standard output and error together.
inline CommandResult RunShell(const std::string& command) {
    CommandResult r{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A pid that no longer lives: a child that has exited and been reaped.
inline int DeadPid() {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return int(child);
}

} // namespace host_test
