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

// The import and info tests read their source models from this absolute folder. The info test also
// spells the path out in its expected "scene:" line, so the two have to change together.
const fs::path kModels = "/usr/share/assimp/models";

using ImportRun = host_test::CommandResult;

// The arguments reach a shell unescaped, so callers quote each path themselves.
ImportRun Import(const std::string& args) {
    return host_test::RunShell(std::string(KOVALT_BINARY_DIR) + "/bin/scenehost import " + args);
}

// Single quotes keep spaces and shell characters literal; the path must not hold a single quote
// itself, which would end the quoting early.
std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}
} // namespace

TEST(ScenehostImport, OutputMustBeASceneDocumentAndNeverTheInput) {
    fs::path dir = TempDir("import_outputs");
    fs::path duck = dir / "duck.dae";
    // A copy is imported because the first case below names the source as its own output.
    fs::copy_file(kModels / "Collada" / "duck.dae", duck);
    const std::string original = ReadFile(duck);
    struct Case {
        std::string output;
        std::string says;
    };
    // Whatever the refused name ends in, the hint swaps its extension for .scene.json: duck.kv2,
    // duck.json and bare duck all lead to duck.scene.json.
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
        // Only the first case names a file that already exists; for the other three a refused
        // import must leave nothing behind.
        EXPECT_EQ(fs::exists(c.output), c.output == duck.string()) << c.output;
    }
    // Existence alone would not show that the source was overwritten, so its bytes are compared
    // too.
    EXPECT_EQ(ReadFile(duck), original);
    // A scene document given as its own output, by another spelling of its path or a link.
    fs::path doc = dir / "duck.scene.json";
    // This valid import has to succeed because its document is both the input and the link target
    // of the loop below.
    ASSERT_EQ(Import(Quoted(duck) + " -o " + Quoted(doc)).status, 0);
    const std::string saved = ReadFile(doc);
    fs::create_symlink(doc, dir / "link.scene.json");
    // Neither path equals doc as text, yet both lead to the same file, so comparing path strings
    // would miss them.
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
    // The numbers follow from the clip length: 3.6 s at 30 frames per second is 108 frames, and at
    // 160 ticks a frame that makes 17280 ticks.
    for (const char* line :
         {"took \"Wuson_Walk\" (1)", "frames 0..108 (0..17280 ticks) at 30 frames per second",
          "taken as m, the scene's unit (--scale corrects it), times 0.01 (--scale): lengths "
          "scaled by 0.01"})
        EXPECT_NE(walk.output.find(line), std::string::npos) << line << "\n" << walk.output;
    // The 0.01 from --scale goes into the lengths, while the document's unit stays one metre.
    EXPECT_NE(ReadFile(dir / "w.scene.json").find("\"unit_meters\": 1.0"), std::string::npos);

    struct Bad {
        std::string args;
        const char* says;
    };
    // The three runs share one output name, so a file left by any of them fails the existence
    // check.
    for (const Bad& b : {Bad{"--units furlong", "one of mm, cm"}, Bad{"--scale 0", "--scale"},
                         Bad{"--animation Jump", "no clip named or numbered \"Jump\""}}) {
        ImportRun r =
            Import(Quoted(wuson) + " -o " + Quoted(dir / "bad.scene.json") + " " + b.args);
        EXPECT_EQ(r.status, 2) << b.args;
        EXPECT_NE(r.output.find(b.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "bad.scene.json"));
    }
}

// info reads a source as an import would, lists its clips as --list does, and writes nothing:
// not even the embedded images an import extracts.
TEST(ScenehostImport, InfoOnASourceListsItsClipsAndWritesNothing) {
    const std::string scenehost = std::string(KOVALT_BINARY_DIR) + "/bin/scenehost ";
    fs::path wuson = kModels / "X" / "Testwuson.X";
    ImportRun info = host_test::RunShell(scenehost + "info " + Quoted(wuson));
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* line :
         {"scene: /usr/share/assimp/models/X/Testwuson.X", "Skin (37 bones)", "animation clips: 3",
          "  1: \"Wuson_Walk\"  3.600 s, 30 frames per second, 39 animated nodes"})
        EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    // Standard error is dropped so that the captured text is the JSON alone. The expected string
    // spans several lines, which pins key order and indentation as well as values.
    ImportRun json =
        host_test::RunShell(scenehost + "info --json " + Quoted(wuson) + " 2>/dev/null");
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.output.find("\"name\": \"Wuson_Walk\",\n      \"seconds\": 3.6,\n      "
                               "\"framesPerSecond\": 30.0,\n      \"animatedNodes\": 39"),
              std::string::npos)
        << json.output;

    fs::path dir = TempDir("info_source");
    // The model is copied into an empty folder and the tool runs from there, so a file written
    // beside the source or into the current directory would land in the same place.
    fs::copy_file(kModels / "glTF2" / "BoxTextured-glTF-Embedded" / "BoxTextured.gltf",
                  dir / "BoxTextured.gltf");
    ImportRun box =
        host_test::RunShell("cd " + Quoted(dir) + " && " + scenehost + "info BoxTextured.gltf");
    ASSERT_EQ(box.status, 0) << box.output;
    EXPECT_NE(box.output.find("animation clips: 0"), std::string::npos) << box.output;
    EXPECT_NE(box.output.find("embedded texture (*0) was left out"), std::string::npos)
        << box.output;
    // The one permitted entry is the copied .gltf itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
