// scenehost import on the command line: where it may write, and what it says it did.
#include "tests/host/host_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
using host_test::ReadFile;
using host_test::TempDir;

const fs::path kModels = "/usr/share/assimp/models";

using ImportRun = host_test::CommandResult;

ImportRun Import(const std::string& args) {
    return host_test::RunShell(std::string(KOVALT_BINARY_DIR) + "/bin/scenehost import " + args);
}

std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}
} // namespace

TEST(ScenehostImport, OutputMustBeASceneDocumentAndNeverTheInput) {
    fs::path dir = TempDir("import_outputs");
    fs::path duck = dir / "duck.dae";
    fs::copy_file(kModels / "Collada" / "duck.dae", duck);
    const std::string original = ReadFile(duck);
    struct Case {
        std::string output;
        std::string says;
    };
    const Case cases[] = {
        {duck.string(), "try -o " + (dir / "duck.scene.json").string()},
        {(dir / "duck.kv2").string(), "try -o " + (dir / "duck.scene.json").string()},
        {(dir / "duck.json").string(), "try -o " + (dir / "duck.scene.json").string()},
        {(dir / "duck").string(), "try -o " + (dir / "duck.scene.json").string()},
    };
    for (const Case& c : cases) {
        ImportRun r = Import(Quoted(duck) + " -o " + Quoted(c.output));
        EXPECT_EQ(r.status, 2) << c.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(fs::exists(c.output), c.output == duck.string()) << c.output;
    }
    EXPECT_EQ(ReadFile(duck), original);
    // A scene document given as its own output, by another spelling of its path or a link.
    fs::path doc = dir / "duck.scene.json";
    ASSERT_EQ(Import(Quoted(duck) + " -o " + Quoted(doc)).status, 0);
    const std::string saved = ReadFile(doc);
    fs::create_symlink(doc, dir / "link.scene.json");
    for (const fs::path& same : {dir / "." / "duck.scene.json", dir / "link.scene.json"}) {
        ImportRun r = Import(Quoted(doc) + " -o " + Quoted(same));
        EXPECT_EQ(r.status, 2) << same;
        EXPECT_NE(r.output.find("is the file being imported"), std::string::npos) << r.output;
    }
    EXPECT_EQ(ReadFile(doc), saved);
}

TEST(ScenehostImport, ListsClipsAndSaysWhichUnitClipAndRateItTook) {
    fs::path wuson = kModels / "X" / "Testwuson.X";
    ImportRun list = Import(Quoted(wuson) + " --list");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("1: \"Wuson_Walk\"  3.600 s, 30 frames per second"),
              std::string::npos)
        << list.output;

    fs::path dir = TempDir("import_summary");
    ImportRun walk = Import(Quoted(wuson) + " -o " + Quoted(dir / "w.scene.json") +
                            " --animation Wuson_Walk --units m --scale 0.01");
    EXPECT_EQ(walk.status, 0) << walk.output;
    for (const char* line :
         {"took \"Wuson_Walk\" (1)", "frames 0..108 (0..17280 ticks) at 30 frames per second",
          "taken as m, the scene's unit (--scale corrects it), times 0.01 (--scale): lengths "
          "scaled by 0.01"})
        EXPECT_NE(walk.output.find(line), std::string::npos) << line << "\n" << walk.output;
    EXPECT_NE(ReadFile(dir / "w.scene.json").find("\"unit_meters\": 1.0"), std::string::npos);

    struct Bad {
        std::string args;
        const char* says;
    };
    for (const Bad& b : {Bad{"--units furlong", "one of mm, cm"}, Bad{"--scale 0", "--scale"},
                         Bad{"--animation Jump", "no clip named or numbered \"Jump\""}}) {
        ImportRun r =
            Import(Quoted(wuson) + " -o " + Quoted(dir / "bad.scene.json") + " " + b.args);
        EXPECT_EQ(r.status, 2) << b.args;
        EXPECT_NE(r.output.find(b.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "bad.scene.json"));
    }
}
