// The plug-in as the scene host loads it: `scenehost export` of the bundled example scene,
// checked with the `mdb` inspector.
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"
#include "test_scene.h"

#include "host/scene/scene_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

namespace {

using drovik_test::ScratchDir;
namespace fs = std::filesystem;

using drovik_test::CommandOutcome;
using drovik_test::RunCommand;

class SceneHostExport : public ::testing::Test {
protected:
    // Without a built host or its example scene the test is skipped, not failed, and GTEST_SKIP in
    // SetUp keeps the test body from running. The examples are copied so that the export works on
    // a scratch copy, and the source tree keeps its own document.
    void SetUp() override {
        scenehost = fs::path(KOVALT_BINARY_DIR) / "bin" / "scenehost";
        examples = fs::path(KOVALT_SOURCE_DIR) / "examples";
        if (!fs::exists(scenehost) || !fs::exists(examples / "example.scene.json"))
            GTEST_SKIP() << "the scene host or its example scene is not built yet";
        fs::copy(examples, dir.path / "examples", fs::copy_options::recursive);
    }

    // The cd happens in the command's own shell, so the test process stays where it is. Output
    // names are therefore relative to the scratch folder, as is the path of the copied scene.
    // Whatever is passed as extra lands at the end of the command line.
    CommandOutcome Export(const std::string& output, const std::string& extra = "") {
        return RunCommand("cd " + dir.path.string() + " && " + scenehost.string() +
                          " export examples/example.scene.json -o " + output + " --plugins " +
                          KOVALT_PLUGIN_DIR + " " + extra);
    }

    ScratchDir dir{"scenehost"};
    fs::path scenehost, examples;
};

TEST_F(SceneHostExport, ExampleSceneGivesEveryTaggedKindAndAVerifiedFile) {
    fs::create_directories(dir.path / "out");
    fs::path document = dir.path / "examples" / "example.scene.json";
    // Taken before the export, so that the comparison afterwards shows whether the run wrote to
    // the scene document.
    std::string before = drovik_test::ReadText(document);
    CommandOutcome exported = Export("out/example.mdb");
    ASSERT_EQ(exported.status, 0) << exported.output;
    // The exporter lower-cases tags and renames maps in the loaded scene only.
    EXPECT_EQ(drovik_test::ReadText(document), before);
    fs::path mdb = dir.path / "out" / "example.mdb";
    EXPECT_TRUE(fs::exists(dir.path / "out" / "example.mdb.log"));

    CommandOutcome verified = RunCommand((fs::path(KOVALT_BINARY_DIR) / "bin" / "mdb").string() +
                                         " verify " + mdb.string());
    EXPECT_EQ(verified.status, 0) << verified.output;

    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile(mdb, file));
    // A set, because this test asks which kinds occur and leaves their order and number open. The
    // exact packet list is checked with the smaller scene of SceneHostDocument.
    std::set<std::string> types;
    for (const MDBReadPacket& packet : file.packets)
        types.insert(packet.type);
    for (const char* kind : {"SKIN", "RIGD", "WALK", "COL2", "HOOK", "HELM", "HAIR"})
        EXPECT_TRUE(types.count(kind)) << kind << " missing from " << exported.output;
}

TEST_F(SceneHostExport, PromptedRunTakesTheOptionsOfTheCommandLine) {
    CommandOutcome exported = Export("quiet.mdb", "--prompts --option log=off --option hooks=off");
    ASSERT_EQ(exported.status, 0) << exported.output;
    EXPECT_FALSE(fs::exists(dir.path / "quiet.mdb.log"));
    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile(dir.path / "quiet.mdb", file));
    // The same scene does give a HOOK packet in the test above, so its absence here comes from
    // hooks=off.
    for (const MDBReadPacket& packet : file.packets)
        EXPECT_NE(packet.type, "HOOK");

    // Cancelling must look like a failure to a calling script: a nonzero status, the message in
    // the output and no file left behind.
    CommandOutcome cancelled = Export("none.mdb", "--prompts --option cancel=on");
    EXPECT_NE(cancelled.status, 0);
    EXPECT_NE(cancelled.output.find("Drovik Cancelled"), std::string::npos) << cancelled.output;
    EXPECT_FALSE(fs::exists(dir.path / "none.mdb"));
}

// A scene document of our own, exported from another folder: the skeleton file is found
// beside the document.
class SceneHostDocument : public ::testing::Test {
protected:
    // Lays out two sibling folders, scenes for the document with its skeleton file and work for
    // the run. Since the export starts in work, a skeleton looked up in the current directory
    // would not be found. Here a missing host fails the test, unlike in SceneHostExport, where it
    // skips.
    void SetUp() override {
        scenehost = fs::path(KOVALT_BINARY_DIR) / "bin" / "scenehost";
        ASSERT_TRUE(fs::exists(scenehost));
        fs::create_directories(dir.path / "scenes");
        // Made in advance because one test writes to out/hero.mdb.
        fs::create_directories(dir.path / "work" / "out");
        Scene scene;
        // AddCharacter also writes hero.kv2, and it goes into the folder where the document is
        // saved next. The two must stay together for the lookup beside the document to succeed.
        ASSERT_TRUE(drovik_test::AddCharacter(scene, (dir.path / "scenes" / "hero.kv2").string()));
        std::string error;
        ASSERT_TRUE(
            SaveSceneDocument(scene, (dir.path / "scenes" / "hero.scene.json").string(), &error))
            << error;
    }

    CommandOutcome Export(const std::string& output, const std::string& extra = "") {
        return RunCommand("cd " + (dir.path / "work").string() + " && " + scenehost.string() +
                          " export ../scenes/hero.scene.json -o " + output + " --plugins " +
                          KOVALT_PLUGIN_DIR + " " + extra);
    }

    // Returns the packet types in file order, duplicates included, so that callers can pin the
    // whole sequence. The checks are EXPECT because ASSERT needs a function returning void. After
    // a failed read the list is still returned and the caller's comparison runs as well.
    static std::vector<std::string> Types(const fs::path& path) {
        MDBReadFile file;
        EXPECT_TRUE(MDB_ReadFile(path, file));
        EXPECT_TRUE(file.Sound()) << (file.problems.empty() ? "" : file.problems.front());
        std::vector<std::string> types;
        for (const MDBReadPacket& packet : file.packets)
            types.push_back(packet.type);
        return types;
    }

    ScratchDir dir{"document"};
    fs::path scenehost;
};

TEST_F(SceneHostDocument, ExportWritesTheFileAndItsLog) {
    CommandOutcome exported = Export("out/hero.mdb");
    ASSERT_EQ(exported.status, 0) << exported.output;
    fs::path mdb = dir.path / "work" / "out" / "hero.mdb";
    // Eight packets come from seven tagged nodes: the skin "body" gives both SKIN and COLS, the
    // latter from the sphere below its spine bone. The order is part of the expectation and
    // differs from the order in which the kinds are listed for AddCharacter.
    EXPECT_EQ(Types(mdb), (std::vector<std::string>{"RIGD", "SKIN", "HOOK", "HAIR", "HELM", "WALK",
                                                    "COL2", "COLS"}));
    EXPECT_TRUE(fs::exists(dir.path / "work" / "out" / "hero.mdb.log"));
    CommandOutcome verified = RunCommand((fs::path(KOVALT_BINARY_DIR) / "bin" / "mdb").string() +
                                         " verify " + mdb.string());
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The progress reaches the terminal.
    EXPECT_NE(exported.output.find("Writing MDB"), std::string::npos) << exported.output;
}

TEST_F(SceneHostDocument, PromptsTakeTheOptionsAndSelectionTakesNodes) {
    CommandOutcome exported = Export("quiet.mdb", "--prompts --option log=off --option hooks=off");
    ASSERT_EQ(exported.status, 0) << exported.output;
    EXPECT_FALSE(fs::exists(dir.path / "work" / "quiet.mdb.log"));
    // The full list without HOOK; the other seven packets keep their order.
    EXPECT_EQ(Types(dir.path / "work" / "quiet.mdb"),
              (std::vector<std::string>{"RIGD", "SKIN", "HAIR", "HELM", "WALK", "COL2", "COLS"}));

    // The floor is the one walk node, so a single WALK packet shows that the other nodes were left
    // out.
    CommandOutcome selected = Export("floor.mdb", "--selected floor");
    ASSERT_EQ(selected.status, 0) << selected.output;
    EXPECT_EQ(Types(dir.path / "work" / "floor.mdb"), std::vector<std::string>{"WALK"});

    CommandOutcome cancelled = Export("none.mdb", "--prompts --option cancel=on");
    EXPECT_NE(cancelled.status, 0);
    EXPECT_NE(cancelled.output.find("Drovik Error: Drovik Cancelled"), std::string::npos)
        << cancelled.output;
    EXPECT_FALSE(fs::exists(dir.path / "work" / "none.mdb"));
}

// The dialog's boxes and its Cancel come from --option whether or not prompts are shown; names
// the exporter does not read are refused before anything is written.
TEST_F(SceneHostDocument, OptionsSetTheBoxesWithOrWithoutPrompts) {
    // Both passes use the same output names, so the second writes over the rigid.mdb of the first.
    // The checks that a file is absent still hold, since no pass may create those files. An empty
    // prompts string just leaves an extra space in the command.
    for (const char* prompts : {"", "--prompts"}) {
        CommandOutcome exported =
            Export("rigid.mdb", std::string(prompts) + " --option skins=off --option log=off");
        ASSERT_EQ(exported.status, 0) << exported.output;
        EXPECT_EQ(Types(dir.path / "work" / "rigid.mdb"),
                  (std::vector<std::string>{"RIGD", "HOOK", "HAIR", "HELM", "WALK", "COL2"}))
            << prompts; // no skin, so no collision spheres either
        EXPECT_FALSE(fs::exists(dir.path / "work" / "rigid.mdb.log")) << prompts;

        CommandOutcome cancelled = Export("none.mdb", std::string(prompts) + " --option cancel=on");
        // Status 1 stands for an export that was started and gave no file; a command line that is
        // refused gives 2, as the cases after the loop show.
        EXPECT_EQ(cancelled.status, 1) << prompts;
        EXPECT_NE(cancelled.output.find("Drovik Cancelled"), std::string::npos)
            << prompts << cancelled.output;
        EXPECT_NE(cancelled.output.find("none.mdb was not written: the export was cancelled"),
                  std::string::npos)
            << prompts << cancelled.output;
        EXPECT_FALSE(fs::exists(dir.path / "work" / "none.mdb")) << prompts;
        EXPECT_FALSE(fs::exists(dir.path / "work" / "none.mdb.log")) << prompts;
    }

    CommandOutcome unknown = Export("bogus.mdb", "--option bogus=on");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("bogus"), std::string::npos) << unknown.output;
    // Pins the names and their order in the message: the seven boxes of the dialog, then selected
    // and cancel. A new option has to be added here too.
    EXPECT_NE(unknown.output.find("skins, rigid, hooks, collisions, helms, hair, log, selected, "
                                  "cancel"),
              std::string::npos)
        << unknown.output;
    EXPECT_FALSE(fs::exists(dir.path / "work" / "bogus.mdb"));

    // The output name ends in .kv2, so this is not an MDB export and the MDB options do not apply.
    // The refusal has to point the user to --set instead of dropping the option silently.
    CommandOutcome container = Export("hero.kv2", "--option skins=off");
    EXPECT_EQ(container.status, 2);
    EXPECT_NE(container.output.find("--set"), std::string::npos) << container.output;
    EXPECT_FALSE(fs::exists(dir.path / "work" / "hero.kv2"));
}

} // namespace
