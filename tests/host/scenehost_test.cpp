/*
 * Runs the plug-in registry inside the test process and the scenehost, kv2 and mdb tools as child
 * processes, judging the tools by exit status, printed text and the files they leave. Most tool
 * tests start from the three-node document that WriteScene saves. A scene passes between test and
 * tool only as that file, so whether a change was kept is checked by comparing its bytes or
 * loading it again. Exit status 1 means the work failed and 2 means the arguments or the input
 * document were refused; the tests rely on that difference.
 */
#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "host/sdk/max.h"
#include "tests/host/host_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
using host_test::ReadFile;
using host_test::TempDir;

using host_test::CommandResult;

// Runs a tool of this build (scenehost, kv2, mdb); standard error joins standard output.
CommandResult RunTool(const std::string& tool, const std::string& args) {
    // The shell splits the arguments, and the tests below pass paths unquoted, so the temporary
    // folder's path must hold no spaces.
    return host_test::RunShell(std::string(KOVALT_BINARY_DIR) + "/bin/" + tool + " " + args);
}

CommandResult Scenehost(const std::string& args) {
    return RunTool("scenehost", args);
}

// Saves Alpha with its child Beta, then Gamma as a second root. The capitals in Alpha's property
// text matter: the touch option and the script test both turn it to lower case, which is how a
// saved change is recognised.
fs::path WriteScene(const fs::path& dir) {
    Scene scene;
    INode* a = scene.CreateNode("Alpha");
    a->SetUserPropBuffer("Type = Rigid\r\n");
    scene.CreateNode("Beta", a);
    scene.CreateNode("Gamma");
    fs::path file = dir / "three.scene.json";
    std::string error;
    // EXPECT is used because the ASSERT macros return without a value and so cannot appear in a
    // function that returns a path.
    EXPECT_TRUE(SaveSceneDocument(scene, file.string(), &error)) << error;
    return file;
}

// The leading space lets this be appended directly to any argument string.
const std::string kPlugins = std::string(" --plugins ") + HOST_TEST_PLUGIN_DIR;
} // namespace

TEST(PluginRegistry, LoadsPluginsAndRefusesOthers) {
    PluginRegistry registry;
    std::vector<std::string> problems;
    // The folder holds one plug-in that loads and two files that are refused. The return value
    // counts the loaded ones, and each refusal adds one entry to problems.
    EXPECT_EQ(registry.LoadDirectory(HOST_TEST_PLUGIN_DIR, &problems), 1);
    ASSERT_EQ(problems.size(), 2u);
    // Joining both messages keeps the checks independent of the order in which the folder was
    // read.
    std::string all = problems[0] + "\n" + problems[1];
    EXPECT_NE(all.find("not a plug-in"), std::string::npos) << all;
    EXPECT_NE(all.find("built for SDK version 0x1B580C00"), std::string::npos) << all;
    ASSERT_EQ(registry.Plugins().size(), 1u);
    EXPECT_EQ(registry.Plugins()[0].description, "host test exporter");
    EXPECT_EQ(registry.ClassesOf(SCENE_EXPORT_CLASS_ID).size(), 1u);
    // Starting from -1 shows that the 1 expected below was written by the call.
    int ext = -1;
    EXPECT_NE(registry.CreateExporterFor("HtList", &ext), nullptr);
    EXPECT_EQ(ext, 1);
    EXPECT_EQ(registry.CreateExporterFor("kv3", &ext), nullptr);
    // The dot in the folder name is passed over, and the letter case of the extension is kept.
    EXPECT_EQ(FileExtension("a/b.c/out.HTX"), "HTX");
    EXPECT_EQ(FileExtension("noext"), "");
}

TEST(Scenehost, ExportPicksTheExporterByExtensionAndHonoursSelection) {
    fs::path dir = TempDir("scenehost_export");
    fs::path scene = WriteScene(dir);
    std::string before = ReadFile(scene);

    CommandResult all =
        Scenehost("export " + scene.string() + " -o " + (dir / "all.htx").string() + kPlugins);
    EXPECT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(ReadFile(dir / "all.htx"), "prompts off, 30 frames per second\nAlpha\nBeta\nGamma\n");

    // The selection is given as Gamma Beta but written as Beta, Gamma, so the output follows scene
    // order. The .HTX spelling also shows that the extension is matched without regard to case.
    // Placing kPlugins last ends the list of names, since the next option stops it.
    CommandResult some =
        Scenehost("export " + scene.string() + " -o " + (dir / "some.HTX").string() +
                  " --selected Gamma Beta" + kPlugins);
    EXPECT_EQ(some.status, 0) << some.output;
    EXPECT_EQ(ReadFile(dir / "some.HTX"), "prompts off, 30 frames per second\nBeta\nGamma\n");
    EXPECT_EQ(ReadFile(scene), before); // the command-line selection is not saved

    // A name that matches no node is an error, not an empty selection.
    CommandResult unknown = Scenehost("export " + scene.string() + " -o " +
                                      (dir / "x.htx").string() + " --selected Nobody" + kPlugins);
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.output.find("no node named \"Nobody\""), std::string::npos);

    CommandResult noExporter =
        Scenehost("export " + scene.string() + " -o " + (dir / "x.zzz").string() + kPlugins);
    EXPECT_NE(noExporter.status, 0);
    EXPECT_NE(noExporter.output.find("no loaded exporter writes .zzz"), std::string::npos);
}

TEST(Scenehost, OptionsReachPluginsUnderPromptsAndChangesAreSavedOnlyWhenAsked) {
    fs::path dir = TempDir("scenehost_options");
    fs::path scene = WriteScene(dir);
    std::string before = ReadFile(scene);

    // Options are read only when prompts are allowed.
    CommandResult quiet = Scenehost("export " + scene.string() + " -o " + (dir / "a.htx").string() +
                                    " --option fail=on" + kPlugins);
    // The same option makes the next run fail, so success here shows that the exporter never read
    // it.
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    CommandResult failed =
        Scenehost("export " + scene.string() + " -o " + (dir / "b.htx").string() +
                  " --prompts --option fail=on" + kPlugins);
    // A failure inside the exporter gives 1, whereas the refused options below give 2.
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_FALSE(fs::exists(dir / "b.htx"));
    // Neither this run nor the next has --prompts, yet both are refused: option names and values
    // are checked even when the exporter would not read them.
    CommandResult bad = Scenehost("export " + scene.string() + " -o " + (dir / "c.htx").string() +
                                  " --option fail=maybe" + kPlugins);
    EXPECT_EQ(bad.status, 2);
    CommandResult unknown = Scenehost("export " + scene.string() + " -o " +
                                      (dir / "c.htx").string() + " --option flail=on" + kPlugins);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("it reads fail, touch"), std::string::npos) << unknown.output;
    // Both refused runs name c.htx, so this one check covers them.
    EXPECT_FALSE(fs::exists(dir / "c.htx"));
    EXPECT_EQ(ReadFile(scene), before);

    // What the exporter changed stays in the loaded scene unless --save keeps it.
    CommandResult unsaved =
        Scenehost("export " + scene.string() + " -o " + (dir / "d.htx").string() +
                  " --prompts --option touch=on" + kPlugins);
    EXPECT_EQ(unsaved.status, 0) << unsaved.output;
    EXPECT_EQ(unsaved.output.find("saved the scene's changes"), std::string::npos);
    EXPECT_EQ(ReadFile(scene), before);
    // A failed export saves nothing, even when asked to.
    CommandResult failedSave =
        Scenehost("export " + scene.string() + " -o " + (dir / "e.htx").string() +
                  " --prompts --option touch=on --option fail=on --save" + kPlugins);
    EXPECT_EQ(failedSave.status, 1) << failedSave.output;
    EXPECT_EQ(ReadFile(scene), before);

    // This differs from the unsaved run above only by --save, so the flag alone accounts for the
    // new file contents.
    CommandResult touched =
        Scenehost("export " + scene.string() + " -o " + (dir / "d.htx").string() +
                  " --prompts --option touch=on --save" + kPlugins);
    EXPECT_EQ(touched.status, 0) << touched.output;
    EXPECT_NE(touched.output.find("saved the scene's changes"), std::string::npos);
    std::string error;
    // Loading the document again checks the property as a plug-in would read it, with its line
    // ending intact.
    auto reloaded = LoadSceneDocument(scene.string(), &error);
    ASSERT_TRUE(reloaded) << error;
    MSTR props;
    reloaded->FindNode("Alpha")->GetUserPropBuffer(props);
    EXPECT_EQ(props, "type = rigid\r\n");
}

TEST(Scenehost, InfoListsTheSceneAndBadDocumentsFail) {
    fs::path dir = TempDir("scenehost_info");
    fs::path scene = WriteScene(dir);
    CommandResult info = Scenehost("info " + scene.string());
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("nodes: 3"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("user properties: Type = Rigid"), std::string::npos) << info.output;
    // Format and version are valid, so the failure can only come from nodes being a number. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // tool runs.
    std::ofstream(dir / "bad.scene.json")
        << "{\"format\": \"scenehost-scene\", \"version\": 1, \"nodes\": 5}";
    CommandResult bad = Scenehost("info " + (dir / "bad.scene.json").string());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("/nodes: expected an array"), std::string::npos) << bad.output;
}

TEST(Scenehost, ScriptsCallPluginFunctionsAndSaveWhatTheyChanged) {
    fs::path dir = TempDir("scenehost_script");
    fs::path scene = WriteScene(dir);
    // The first line is a script comment and the second calls a function supplied by the plug-in,
    // with $Alpha naming the node. Unlike export, script writes changes back to the scene without
    // a --save flag.
    std::ofstream(dir / "lower.ms") << "-- lower-case Alpha's tags\nHostTestLowercase $Alpha\n";
    CommandResult ok =
        Scenehost("script " + scene.string() + " " + (dir / "lower.ms").string() + kPlugins);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("lowered Alpha"), std::string::npos) << ok.output;
    std::string error;
    auto reloaded = LoadSceneDocument(scene.string(), &error);
    ASSERT_TRUE(reloaded) << error;
    MSTR props;
    reloaded->FindNode("Alpha")->GetUserPropBuffer(props);
    EXPECT_EQ(props, "type = rigid\r\n");

    // The arguments are valid and the script itself fails, so the status is 1, and the message
    // gives the script's name and line.
    std::ofstream(dir / "bad.ms") << "HostTestLowercase 3\n";
    CommandResult bad =
        Scenehost("script " + scene.string() + " " + (dir / "bad.ms").string() + kPlugins);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("bad.ms:1: Unable to convert: Integer to type: MAXNode"),
              std::string::npos)
        << bad.output;
}

// Every tool: exit 0 for --help and --version, 2 for any argument error, and --help says so.
TEST(ToolCommandLines, ExitCodesAndVersion) {
    fs::path dir = TempDir("tool_exit_codes");
    fs::path scene = WriteScene(dir);
    // printed is a fragment looked for anywhere in the combined output, so the surrounding wording
    // may change freely.
    struct Case {
        const char* tool;
        std::string args;
        int status;
        const char* printed;
    };
    const std::string s = scene.string();
    // The three plug-in folder cases mark the border between 1 and 2: a folder that does not exist
    // is a bad argument, while an existing one with no plug-in in it (dir holds just the scene) is
    // a failed run.
    const std::vector<Case> cases = {
        {"scenehost", "--version", 0, "scenehost 2.6.0.10"},
        {"kv2", "--version", 0, "kv2 2.6.0.10"},
        {"mdb", "--version", 0, "mdb 2.6.0.10"},
        {"scenehost", "--help", 0, "Exit codes: 0 success, 1 failure, 2 bad arguments"},
        {"kv2", "info --help", 0, "Exit codes: 0 success, 1 failure, 2 bad arguments"},
        {"mdb", "verify --help", 0, "Exit codes: 0 success, 1 failure, 2 bad arguments"},
        {"scenehost", "", 2, "A subcommand is required"},
        {"scenehost", "export " + s, 2, "export needs -o FILE"},
        {"scenehost", "info " + s + " extra words", 2, "arguments were not expected"},
        {"scenehost", "export " + s + " -o x.htx --bogus", 2, "--bogus"},
        {"scenehost", "plugins --plugins /nonexistent", 2, "/nonexistent: no such plug-in folder"},
        {"scenehost", "plugins --plugins " + dir.string(), 1, "no plug-in loaded"},
        {"scenehost", "export " + s + " -o x.htx --plugins /nonexistent", 2, "no such plug-in"},
        {"kv2", "info", 2, "FILE is required"},
        {"kv2", "verify a b", 2, "was not expected: b"},
        {"mdb", "frobnicate", 2, "A subcommand is required"},
    };
    for (const Case& c : cases) {
        CommandResult r = RunTool(c.tool, c.args);
        // The full command goes into each failure message, since all cases share the same two
        // checks.
        std::string cmd = std::string(c.tool) + " " + c.args;
        EXPECT_EQ(r.status, c.status) << cmd << "\n" << r.output;
        EXPECT_NE(r.output.find(c.printed), std::string::npos) << cmd << "\n" << r.output;
    }
}
