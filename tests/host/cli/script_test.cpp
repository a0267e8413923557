// scenehost script in automation: export commands through either exporter, a non-zero exit for
// a failed export or an error, the warnings counted, and --help listing every command.
#include "tests/host/cli/cli_test_support.h"

#include "host/scene/plugin_registry.h"
#include "host/sdk/maxscript.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
using cli_test::ReadFile;
using cli_test::ToolRun;
using cli_test::Workspace;
namespace fs = std::filesystem;

TEST(ScriptCommand, ExportsThroughTheExporterTheExtensionNamesAndCountsWarnings) {
    Workspace ws("script_exports");
    // These bytes are the baseline. They are read before any run so that the comparison further
    // down shows whether an export wrote back into the scene.
    std::string document = ReadFile(ws.Example());
    std::ofstream(ws.dir / "build.ms")
        << "-- both formats, then two mistakes that only warn\n"
           "exportFile \"hero.mdb\" #noPrompt\n"
           "exportFile \"hero.kv2\" #noPrompt\n"
           "KovaltExport \"container.mdb\"\n"
           "KovaltSetValue \"Bones per vertx\" 2 global:\"Meshes\"\n";
    // Two lines of the script warn: the container name without .kv2 and the misspelt "Bones per
    // vertx". Neither counts as a failed export, so the run still ends with 0.
    ToolRun run = ws.Scenehost("script examples/example.scene.json build.ms --quiet");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ws.Tool("mdb", "verify hero.mdb").status, 0);
    EXPECT_EQ(ws.Tool("kv2", "verify hero.kv2").status, 0);
    // KovaltExport writes a container whatever the name, and says so.
    EXPECT_EQ(ws.Tool("kv2", "verify container.mdb").status, 0);
    EXPECT_NE(run.out.find("Warning: KovaltExport writes a .kv2 container file, but "
                           "\"container.mdb\" does not end in .kv2"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("exported hero.mdb with Drovik: "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("build.ms: ran to the end, 0 failed exports, 2 warnings\n"),
              std::string::npos)
        << run.err;
    // The exporters worked on a copy: the MDB exporter's lower-cased tags are not saved.
    EXPECT_TRUE(ReadFile(ws.Example()) == document);
    // The script and its two warnings are unchanged; --strict alone turns the exit status from 0
    // into 1.
    EXPECT_EQ(ws.Scenehost("script examples/example.scene.json build.ms -q --strict").status, 1);

    // --verbose: the exporter chosen and the time of every export command, once each.
    ToolRun verbose = ws.Scenehost("script examples/example.scene.json build.ms --verbose");
    EXPECT_NE(verbose.err.find("scenehost: exporting hero.kv2 with Kovalt Exporter\n"),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.out.find("exported hero.mdb with Drovik: "), std::string::npos);
    EXPECT_NE(verbose.err.find("scenehost: build.ms:4: KovaltExport took "), std::string::npos)
        << verbose.err;
    // Only the absence is checked here: exportFile must not get a "took" line of its own beside
    // its "exported" line.
    EXPECT_EQ(verbose.err.find("exportFile took"), std::string::npos) << verbose.err;
}

TEST(ScriptCommand, AFailedExportOrAnErrorFailsTheRun) {
    Workspace ws("script_failures");
    struct Case {
        const char* script;
        // Text that must appear somewhere in the error output; it need not be the whole message.
        const char* said;
        // Tells whether the quoted "after" is expected in the output. A failed export lets the
        // next line run, so those rows say true, while an error stops the script.
        bool ranToTheEnd;
    };
    const Case cases[] = {
        {"KovaltExport \"missing/hero.kv2\"\nprint \"after\"\n",
         "build.ms:1: KovaltExport returned false", true},
        {"exportFile \"missing/hero.mdb\" #noPrompt\nprint \"after\"\n",
         "build.ms:1: exportFile returned false", true},
        {"exportFile \"hero.zzz\" #noPrompt\nprint \"after\"\n", "no loaded exporter writes .zzz",
         true},
        {"exportFile \"hero.mdb\" #sideways\n", "exportFile takes #noPrompt and #selectedOnly",
         false},
        {"KovaltSetValue 1\n", "build.ms:1: Runtime error: KovaltSetValue requires", false},
    };
    for (const Case& c : cases) {
        // Opening the file truncates it, so each case replaces the script of the one before in the
        // same workspace.
        std::ofstream(ws.dir / "build.ms") << c.script;
        ToolRun run = ws.Scenehost("script examples/example.scene.json build.ms -q");
        EXPECT_EQ(run.status, 1) << c.script << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.script << run.err;
        EXPECT_EQ(run.out.find("\"after\"") != std::string::npos, c.ranToTheEnd) << c.script;
    }
}

TEST(ScriptCommand, SelectedOnlyExportsTheSceneSelection) {
    Workspace ws("script_selected");
    // Select the floor in the document, the way a saved scene keeps its selection.
    std::string text = ReadFile(ws.Example());
    // The search depends on the exact spacing of the example document, including the comma after
    // the name.
    std::size_t floor = text.find("\"name\": \"floor\",");
    // This must stop the test, because inserting at npos would throw.
    ASSERT_NE(floor, std::string::npos);
    // The key goes in front of "name" inside the same object, which then reads "selected": true,
    // "name": "floor", and stays valid JSON.
    text.insert(floor, "\"selected\": true, ");
    std::ofstream(ws.Example(), std::ios::binary) << text;
    // The script covers both forms of the option: the bare #selectedOnly, and the named argument
    // set to false, which must export everything although the floor is still selected.
    std::ofstream(ws.dir / "build.ms") << "exportFile \"floor.mdb\" #noPrompt #selectedOnly\n"
                                          "exportFile \"all.mdb\" #noPrompt selectedOnly:false\n";
    ToolRun run = ws.Scenehost("script examples/example.scene.json build.ms -q");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("exported floor.mdb with Drovik: "), std::string::npos);
    // The floor is a walk node, so the selection gives a single WALK packet. The second export has
    // to report 9, which shows that the selection did not limit it.
    EXPECT_NE(run.out.find("1 packet (WALK 1)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("9 packets"), std::string::npos) << run.out;
}

// Every command the plug-ins register, and the host's own, are listed with their arguments.
TEST(ScriptCommand, HelpListsEveryCommand) {
    Workspace ws("script_help");
    ToolRun help = ws.Scenehost("script --help");
    ASSERT_EQ(help.status, 0);
    // The plug-ins are loaded into the test process as well, so that Primitive::All() gives the
    // names to look for in the help text that the separate tool run printed.
    PluginRegistry registry;
    std::vector<std::string> problems;
    ASSERT_GT(registry.LoadDirectory(KOVALT_PLUGIN_DIR, &problems), 0);
    // The host's own two commands are added by hand, and the registered primitives follow them.
    std::vector<std::string> names = {"print", "exportFile"};
    for (const Primitive* p : Primitive::All())
        names.push_back(p->Name());
    // Guards the loop below against passing on a nearly empty list: with two names already in it,
    // at least nine primitives must have been registered.
    EXPECT_GT(names.size(), 10u);
    std::string readme = ReadFile(fs::path(KOVALT_SOURCE_DIR) / "README.md");
    for (const std::string& name : names) {
        // The two spaces before the name and the one after it match a whole entry, so a name that
        // is only part of a longer command is not enough.
        EXPECT_NE(help.out.find("  " + name + " "), std::string::npos) << name;
        // In the README a command may stand in backquotes with its arguments after it, or alone;
        // either form counts.
        EXPECT_TRUE(readme.find("`" + name + " ") != std::string::npos ||
                    readme.find("`" + name + "`") != std::string::npos)
            << name << " in README.md";
    }
}

} // namespace
