#pragma once
// Helpers of the host tests: scratch folders below the build folder, whole-file reads.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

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

} // namespace host_test
