// scenehost export of several scenes: one process per scene, several at a time, one summary
// line each in the order of the scenes, and the same files as one export at a time.
#include "tests/host/cli/cli_test_support.h"

#include <gtest/gtest.h>

namespace {
using cli_test::ReadFile;
using cli_test::ToolRun;
using cli_test::Workspace;
namespace fs = std::filesystem;

class BatchExport : public ::testing::Test {
protected:
    // Builds the argument list shared by the tests: the example in its subfolder, then the two
    // imported scenes by bare file name, since the commands run in the workspace folder. Import
    // gives an empty path on failure. The output folders are made here because the host refuses an
    // --out-dir that does not exist.
    void SetUp() override {
        scenes = "examples/example.scene.json";
        for (const char* model : {"glTF2/BoxTextured-glTF/BoxTextured.gltf", "X/BCN_Epileptic.X"}) {
            fs::path scene = ws.Import(model, fs::path(model).stem().string());
            ASSERT_FALSE(scene.empty()) << model;
            scenes += " " + scene.filename().string();
        }
        for (const char* dir : {"one", "four", "single"})
            fs::create_directories(ws.dir / dir);
    }
    // A folder per test: ctest runs the tests of this fixture at the same time.
    Workspace ws{std::string("batch_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::string scenes;
};

TEST_F(BatchExport, WritesEveryScenePrintsALineEachAndMatchesOneAtATime) {
    // The same three scenes with one process at a time and with up to four, which is more than
    // there are scenes. Separate folders keep both results for the comparison.
    ToolRun one = ws.Scenehost("export " + scenes + " --out-dir one --format kv2 -j 1");
    ToolRun four = ws.Scenehost("export " + scenes + " --out-dir four --format kv2 -j 4");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    const char* names[] = {"example", "BoxTextured", "BCN_Epileptic"};
    std::string lines;
    for (const char* name : names) {
        std::string file = std::string(name) + ".kv2";
        lines += "exported four/" + file + " with Kovalt Exporter: ";
        EXPECT_EQ(ws.Tool("kv2", "verify four/" + file).status, 0) << file;
        // Compared inside EXPECT_TRUE so that a mismatch reports the file name and does not print
        // two binary files.
        EXPECT_TRUE(ReadFile(ws.dir / "one" / file) == ReadFile(ws.dir / "four" / file)) << file;
        std::string scene = std::string(name) == "example" ? "examples/example.scene.json"
                                                           : std::string(name) + ".scene.json";
        // No --format is given: for a single scene the ending of the -o name selects the exporter.
        ASSERT_EQ(ws.Scenehost("export " + scene + " -o single/" + file + " -q").status, 0);
        EXPECT_TRUE(ReadFile(ws.dir / "single" / file) == ReadFile(ws.dir / "four" / file)) << file;
    }
    // In the order of the scenes, one line each.
    std::size_t at = 0;
    // Each search starts at the previous hit, so a line out of order is not found. After one miss,
    // at is npos and the remaining names fail too.
    for (const char* name : names) {
        at = four.out.find(std::string("exported four/") + name + ".kv2", at);
        EXPECT_NE(at, std::string::npos) << name << "\n" << four.out;
    }
    // Three line ends for three scenes: standard output holds nothing but the scene lines, and the
    // total goes to standard error.
    EXPECT_EQ(std::count(four.out.begin(), four.out.end(), '\n'), 3) << four.out;
    EXPECT_NE(four.err.find("3 of 3 scenes exported"), std::string::npos) << four.err;
}

TEST_F(BatchExport, OneFailedSceneFailsTheBatchAndTheOthersAreStillWritten) {
    // The imported models carry no MDB tags: only the example becomes an MDB file.
    ToolRun run = ws.Scenehost("export " + scenes + " --out-dir four --format mdb -j 3");
    // Status 1 means that at least one scene failed while the batch ran on to its end; the refused
    // command lines below give 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ws.Tool("mdb", "verify four/example.mdb").status, 0);
    EXPECT_FALSE(fs::exists(ws.dir / "four" / "BoxTextured.mdb"));
    EXPECT_NE(run.err.find("four/BoxTextured.mdb was not written"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 of 3 scenes exported"), std::string::npos) << run.err;

    struct Refused {
        std::string arguments;
        const char* said;
    };
    // The first two rows lack --out-dir or --format, and the folder "nowhere" was not made by
    // SetUp. In the row with two spellings of one path, both scenes would become four/example.kv2
    // and one would overwrite the other. The last row is a single scene, which needs -o instead.
    const Refused refused[] = {
        {scenes + " -o x.kv2", "several scenes are exported with --out-dir DIR and --format"},
        {scenes + " --out-dir four", "several scenes are exported with --out-dir DIR and --format"},
        {scenes + " --out-dir nowhere --format kv2", "--out-dir nowhere: no such folder"},
        {scenes + " --out-dir four --format obj", "--format"},
        {"examples/example.scene.json examples/../examples/example.scene.json --out-dir four "
         "--format kv2",
         "two scenes would both be exported to four/example.kv2"},
        {"examples/example.scene.json", "export needs -o FILE"},
    };
    for (const Refused& r : refused) {
        ToolRun refusedRun = ws.Scenehost("export " + r.arguments);
        EXPECT_EQ(refusedRun.status, 2) << r.arguments;
        EXPECT_NE(refusedRun.err.find(r.said), std::string::npos) << r.arguments << refusedRun.err;
    }
}

} // namespace
