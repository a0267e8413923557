// Writes skeleton container files for the tests with the container writer of kovalt_max7.
#pragma once

#include <string>
#include <vector>

namespace drovik_test {

struct SkeletonSpec {
    std::string name;
    std::vector<std::string> bones; // in skeleton order; bone 0 is the root
};

// Writes a .kv2 file holding the skeletons; false when it cannot be written.
bool WriteSkeletonFile(const std::string& path, const std::vector<SkeletonSpec>& skeletons);

} // namespace drovik_test
