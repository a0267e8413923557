// Scratch folders of the reader's tests.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace kv2_test {

// Creates and returns a folder below the temporary folder, named prefix + the process id + the
// running test, so that tests run in parallel never share one.
inline std::filesystem::path MakeScratchFolder(const std::string& prefix) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                (prefix + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace kv2_test
