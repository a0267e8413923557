#pragma once
// Helpers of the host tests: scratch folders below the build folder, whole-file reads.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

} // namespace host_test
