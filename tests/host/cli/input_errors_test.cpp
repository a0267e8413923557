// Every scenehost subcommand answers input it cannot read with exit status 2 and a line naming
// the file; a failure of the work itself stays 1.
#include "tests/host/cli/cli_test_support.h"

#include <gtest/gtest.h>

using namespace cli_test;

// Runs a table of bad command lines in one workspace and expects the same answer from every
// subcommand, then checks that nothing was written along the way. The second test is the
// counterpart: there the input can be read but the output or the setting is refused, and the
// status is 1. Scripts can therefore tell a bad input from failed work by the status alone.
TEST(InputErrors, EverySubcommandExitsTwoForInputItCannotRead) {
    Workspace ws("input_errors");
    // Folders with the names of documents cover a path that exists but cannot be read as a file,
    // and the garbage files cover readable bytes with the wrong content.
    fs::create_directories(ws.dir / "folder.scene.json");
    fs::create_directories(ws.dir / "folder.ms");
    std::ofstream(ws.dir / "garbage.fbx") << "not a model\n";
    std::ofstream(ws.dir / "garbage.kes") << "not settings\n";
    const std::string scene = ws.Example().string();
    // The arguments go to the shell as written, and says is a fragment that must appear somewhere
    // in standard error.
    struct Case {
        std::string args;
        const char* says;
    };
    // Some rows ask only for the file name, which leaves the wording of the reason free. The first
    // script row has two bad inputs and accepts a complaint about either.
    const Case cases[] = {
        {"import missing.fbx -o a.scene.json", "missing.fbx: cannot open: No such file"},
        {"import folder.scene.json -o a.scene.json",
         "folder.scene.json: cannot read: it is a folder"},
        {"import garbage.fbx -o a.scene.json", "garbage.fbx"},
        {"import missing.fbx --list", "missing.fbx: cannot open"},
        {"import garbage.fbx --list", "garbage.fbx"},
        {"info missing.scene.json", "missing.scene.json: cannot open"},
        {"info folder.scene.json", "it is a folder"},
        {"export missing.scene.json -o a.kv2", "missing.scene.json: cannot open"},
        {"export " + scene + " -o a.kv2 --settings missing.kes", "missing.kes"},
        {"export " + scene + " -o a.kv2 --settings garbage.kes", "garbage.kes"},
        {"settings missing.scene.json --show", "missing.scene.json: cannot open"},
        {"settings " + scene + " --load missing.kes", "--load missing.kes failed"},
        {"script missing.scene.json folder.ms", "cannot"},
        {"script " + scene + " missing.ms", "missing.ms: cannot open"},
        {"script " + scene + " folder.ms", "folder.ms: cannot read: it is a folder"},
        {"tag missing.scene.json crate --type rigid", "missing.scene.json: cannot open"},
        {"tags missing.scene.json", "missing.scene.json: cannot open"},
        {"cast missing.scene.json --to a --from b", "missing.scene.json: cannot open"},
        {"proxmap missing.scene.json --from a --to b", "missing.scene.json: cannot open"},
        {"gui missing.scene.json --screenshot shot.png", "could not open missing.scene.json"},
    };
    // Taken before the first run, so the final comparison covers all the cases at once.
    const std::string document = ReadFile(ws.Example());
    for (const Case& c : cases) {
        ToolRun run = ws.Scenehost(c.args);
        EXPECT_EQ(run.status, 2) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << "\n" << run.err;
    }
    // A refused command must not leave an output behind, not even an empty one.
    EXPECT_FALSE(fs::exists(ws.dir / "a.scene.json"));
    EXPECT_FALSE(fs::exists(ws.dir / "a.kv2"));
    EXPECT_FALSE(fs::exists(ws.dir / "shot.png"));
    EXPECT_EQ(ReadFile(ws.Example()), document);
}

// Files that cannot be written, and settings that cannot be applied, are failures of the work.
TEST(InputErrors, OutputsThatCannotBeWrittenAndSettingsThatCannotBeAppliedExitOne) {
    Workspace ws("output_errors");
    const std::string scene = ws.Example().string();
    // The list needs one common element type, so the last entry, which has no scene to
    // concatenate, is made a std::string explicitly.
    for (const std::string& args :
         {"settings " + scene + " --save missing/studio.kes",
          "settings " + scene + " --set \"Nowhere/Nothing=1\"",
          "settings " + scene + " --show Nowhere",
          "export " + scene + " -o a.kv2 --set \"Nowhere/Nothing=1\"",
          std::string("import /usr/share/assimp/models/OBJ/box.obj -o missing/box.scene.json")}) {
        ToolRun run = ws.Scenehost(args);
        EXPECT_EQ(run.status, 1) << args << "\n" << run.err;
    }
}
