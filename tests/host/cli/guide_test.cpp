// The guide: every shell block of docs/guide.md runs as written, in order, on a scratch copy of
// the example, so the guide cannot go stale.
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cli_test::Workspace;
namespace fs = std::filesystem;

// The ```sh blocks of a Markdown page, in order.
std::vector<std::string> ShellBlocks(const std::string& page) {
    std::vector<std::string> blocks;
    std::istringstream in(page);
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```sh") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

// Each block runs in order in one folder holding a copy of examples/, with the build's tools
// first on PATH, under `set -e`: a command the guide shows failing must say so itself.
TEST(Guide, EveryShellBlockRunsAsWritten) {
    Workspace ws("guide");
    std::string page = cli_test::ReadFile(fs::path(KOVALT_SOURCE_DIR) / "docs/guide.md");
    std::vector<std::string> blocks = ShellBlocks(page);
    ASSERT_GE(blocks.size(), 10u);
    const char* inherited = std::getenv("PATH");
    std::string path = std::string(KOVALT_BINARY_DIR) +
                       "/bin:" + (inherited ? inherited : "/usr/local/bin:/usr/bin:/bin");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        fs::path script = ws.dir / ("block" + std::to_string(i) + ".sh");
        std::ofstream(script) << "set -e -o pipefail\n" << blocks[i];
        std::string command = "cd '" + ws.dir.string() + "' && PATH='" + path +
                              "' QT_QPA_PLATFORM=offscreen bash '" + script.string() + "' >'" +
                              script.string() + ".out' 2>&1 </dev/null";
        int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << "block " << i << " of docs/guide.md:\n"
                             << blocks[i] << "printed:\n"
                             << cli_test::ReadFile(script.string() + ".out");
        if (status != 0)
            break; // later blocks build on this one
    }
}

} // namespace
