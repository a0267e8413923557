// Prompts on the command line: without a display an export that asks for them stops at once
// with one line and writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ExportPrompts, WithoutADisplayStopWithOneLineAndWriteNothing) {
    fs::path Folder = fs::temp_directory_path() / ("kovalt-prompts-" + std::to_string(getpid()));
    fs::create_directories(Folder);
    fs::path Output = Folder / "out.kv2";
    fs::path Errors = Folder / "errors.txt";
    std::string Command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " KOVALT_BINARY_DIR
                          "/bin/scenehost export " KOVALT_SOURCE_DIR
                          "/examples/example.scene.json -o " +
                          Output.string() + " --prompts 2>" + Errors.string() + " >/dev/null";
    int Status = std::system(Command.c_str());
    EXPECT_NE(Status, 0);
    EXPECT_FALSE(fs::exists(Output));
    std::FILE* In = std::fopen(Errors.c_str(), "r");
    ASSERT_NE(In, nullptr);
    char Text[4096] = {};
    size_t Read = std::fread(Text, 1, sizeof Text - 1, In);
    std::fclose(In);
    std::string Said(Text, Read);
    EXPECT_NE(Said.find("--prompts needs a display"), std::string::npos) << Said;
    EXPECT_EQ(Said.find('\n'), Said.size() - 1) << Said; // one line
    fs::remove_all(Folder);
}

} // namespace
