// The window's behaviour without a window: the session over the example scene with the real
// plug-ins, the scene tree's rows, the properties, the listener and the recent files.
#include "host/gui/gui_session.h"
#include "host/gui/node_properties.h"
#include "host/gui/recent_files.h"
#include "host/gui/scene_tree.h"

#include "host/scene/scene_document.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// Only the copy that SetUp makes is opened by these tests, so nothing they save can reach the
// source tree.
const fs::path kExample = fs::path(KOVALT_SOURCE_DIR) / "examples" / "example.scene.json";

// A scratch folder that the test works in (the exporter writes side files to the current one).
class SessionTest : public ::testing::Test {
protected:
    // Gives the test a folder of its own and makes it the process's current one, so relative names
    // such as "all.mdb" land there.
    void SetUp() override {
        // Other builds of this tree may run the same test at the same time.
        dir = fs::temp_directory_path() /
              ("gui_session_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
        // A process id can come round again, so a folder left by an earlier run is cleared first;
        // stale files could otherwise satisfy the existence checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The whole folder is copied, not just the scene, because the scene refers to files that
        // lie beside it.
        fs::copy(kExample.parent_path(), dir / "examples", fs::copy_options::recursive);
        // Has to be read before the next line changes it, as TearDown returns to this folder.
        previous = fs::current_path();
        fs::current_path(dir);
    }
    // Leaves the folder before deleting it; in the other order the process would be left with a
    // current folder that no longer exists, and later relative paths would fail.
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    std::string Example() const { return (dir / "examples" / "example.scene.json").string(); }

    fs::path dir, previous;
};

// One session runs through the whole life of a document, and each stage builds on the state the
// one before it left: the exports need the opened scene, and the reopening needs the saved copy.
TEST_F(SessionTest, OpensExportsAndSavesTheExampleScene) {
    GuiSession session(KOVALT_PLUGIN_DIR);
    EXPECT_TRUE(session.PluginProblems().empty());
    std::string error;
    ASSERT_TRUE(session.Open(Example(), &error)) << error;
    EXPECT_FALSE(session.Modified());
    // The list holds absolute paths, so an entry still works when the program is next started from
    // another folder.
    EXPECT_EQ(session.recent.Paths().front(), fs::absolute(Example()).string());

    auto formats = session.ExportFormats();
    EXPECT_NE(std::find(formats.begin(), formats.end(),
                        std::make_pair(std::string("mdb"), std::string("Rhunvale"))),
              formats.end());

    // The second argument chooses between the whole scene (false) and the selection (true, as in
    // the crate export below).
    ExportOutcome all = session.Export("all.mdb", false, false);
    EXPECT_TRUE(all.ok) << all.message;
    EXPECT_TRUE(fs::exists("all.mdb"));

    // Export Selected: only the crate.
    session.SetSelection({session.GetScene().FindNode("crate")});
    EXPECT_EQ(session.Selection().size(), 1u);
    ExportOutcome some = session.Export("crate.mdb", true, false);
    EXPECT_TRUE(some.ok) << some.message;
    // Both exports succeed, so only the size shows that the selection really limited the second
    // one.
    EXPECT_LT(fs::file_size("crate.mdb"), fs::file_size("all.mdb"));

    // The exporter is chosen by the name's extension; an extension that none claims must give a
    // message, compared here in full, and not a crash or an empty file.
    ExportOutcome none = session.Export("scene.zzz", false, false);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.message, "No loaded exporter writes .zzz files");

    // Edit, save under another name, and load it again.
    INode* crate = session.GetScene().FindNode("crate");
    // The edit goes straight to the node and the session is not told of it, yet Modified() must
    // notice.
    SetUserPropertiesText(crate, "type = rigid\nnocast = 1\n");
    EXPECT_TRUE(session.Modified());
    std::string copy = (dir / "copy.scene.json").string();
    // Saving under a new name also makes that name the session's document and clears the modified
    // state.
    ASSERT_TRUE(session.SaveAs(copy, &error)) << error;
    EXPECT_FALSE(session.Modified());
    EXPECT_EQ(session.DocumentPath(), copy);
    ASSERT_TRUE(session.Open(copy, &error)) << error;
    // The node is looked up afresh because the earlier pointer belongs to the scene that Open has
    // replaced. The text must come back with the plain \n line ends it was set with.
    EXPECT_EQ(UserPropertiesText(session.GetScene().FindNode("crate")),
              "type = rigid\nnocast = 1\n");
    EXPECT_FALSE(session.Open((dir / "missing.scene.json").string(), &error));
    EXPECT_EQ(session.DocumentPath(), copy); // a failed open keeps the scene
}

// A line's printed output, or its error text, is the return value, and the flag tells the two
// apart.
TEST_F(SessionTest, ListenerRunsLinesAndShowsWhatTheyPrint) {
    GuiSession session(KOVALT_PLUGIN_DIR);
    std::string error;
    ASSERT_TRUE(session.Open(Example(), &error)) << error;
    int changes = 0;
    session.onSceneChanged = [&] { ++changes; };
    bool ok = false;
    EXPECT_EQ(session.RunListenerLine("print $crate", &ok), "$crate\n");
    EXPECT_TRUE(ok);
    std::string failed = session.RunListenerLine("NoSuchThing 1", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(failed.find("No such variable or function"), std::string::npos) << failed;
    // One line succeeded and one failed, so a count of 2 means that the callback runs after a
    // failing line too.
    EXPECT_EQ(changes, 2);
}

TEST_F(SessionTest, ImportedSceneHasNoDocumentUntilSaved) {
    const fs::path model = "/usr/share/assimp/models/X/BCN_Epileptic.X";
    if (!fs::exists(model))
        GTEST_SKIP() << model << " is not installed (package assimp-testmodels)";
    GuiSession session(KOVALT_PLUGIN_DIR);
    std::string error;
    // An import fills the scene but names no document, so the session counts as modified from the
    // start.
    ASSERT_TRUE(session.Import(model.string(), &error)) << error;
    EXPECT_TRUE(session.DocumentPath().empty());
    EXPECT_TRUE(session.Modified());
    // Without a path Save refuses and says what to do; the scene must stay intact for the SaveAs
    // below.
    EXPECT_FALSE(session.Save(&error));
    EXPECT_EQ(error, "the scene has no document yet: use Save As");
    // The skeleton's nodes show as bones in the tree.
    std::vector<SceneTreeRow> rows = SceneTreeRows(session.GetScene());
    auto spine = std::find_if(rows.begin(), rows.end(),
                              [](const SceneTreeRow& r) { return r.name == "B_Spine1"; });
    ASSERT_NE(spine, rows.end());
    EXPECT_EQ(spine->kind, "Bone");
    ASSERT_TRUE(session.SaveAs((dir / "character.scene.json").string(), &error)) << error;
    // Works now only because SaveAs has given the session a document path.
    EXPECT_TRUE(session.Save(&error)) << error;
}

TEST_F(SessionTest, SceneTreeRowsCarryKindAndMdbType) {
    std::string error;
    auto scene = LoadSceneDocument(Example(), &error);
    ASSERT_TRUE(scene) << error;
    // Both keys are present with different values and "rhuntype" comes first, so the later check
    // for "rigid" cannot pass by taking the first one.
    scene->FindNode("crate")->SetUserPropBuffer("rhuntype = skin\r\ntype = rigid\r\n");
    std::vector<SceneTreeRow> rows = SceneTreeRows(*scene);
    // The scene's root gets no row; a top-level node's row has a negative parent instead.
    ASSERT_EQ(rows.size(), scene->Nodes().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        INode* parent = rows[i].node->GetParentNode();
        if (rows[i].parent < 0)
            EXPECT_TRUE(parent->IsRootNode()) << rows[i].name;
        else
            EXPECT_EQ(rows[std::size_t(rows[i].parent)].node, parent) << rows[i].name;
        // Row 5, for instance, may name parents -1 to 4, so a tree can be filled in one pass from
        // the top.
        EXPECT_LT(rows[i].parent, int(i)); // parents come first
    }
    // Expects a name that the scene contains, since the iterator found is dereferenced at once.
    auto row = [&](const char* name) {
        return *std::find_if(rows.begin(), rows.end(),
                             [&](const SceneTreeRow& r) { return r.name == name; });
    };
    EXPECT_EQ(row("crate").mdbType, "rigid"); // "type" wins, as the exporter reads it
    EXPECT_EQ(row("floor").mdbType, "walk");
    EXPECT_EQ(row("camera").kind, "Camera");
    EXPECT_EQ(row("key_light").kind, "Light");
    EXPECT_EQ(row("hero_body").kind, "Mesh (modified)");
    EXPECT_TRUE(SceneHasAnimation(*scene)); // the example's skeleton is keyed
    Scene still;
    still.CreateNode("box");
    EXPECT_FALSE(SceneHasAnimation(still));

    PropertyList properties = NodeProperties(scene->FindNode("crate"), 0);
    // Returns the first value whose label matches exactly, which is why the two leading spaces of
    // "  Faces" count. The "(missing)" result keeps an absent label apart from an empty value.
    auto value = [&](const char* label) {
        for (const auto& [l, v] : properties)
            if (l == label)
                return v;
        return std::string("(missing)");
    };
    EXPECT_EQ(value("Name"), "crate");
    EXPECT_EQ(value("Object"), "Mesh");
    EXPECT_NE(value("Position"), "(missing)");
    EXPECT_NE(value("  Faces"), "(missing)");
}

TEST_F(SessionTest, RecentFilesKeepTheNewestEightOnce) {
    RecentFiles recent;
    // With a limit of eight, ten additions leave 9 down to 2. Adding 5 again moves it to the front
    // without pushing anything out: 5, 9, 8, 7, 6, 4, 3, 2.
    for (int i = 0; i < 10; ++i)
        recent.Add("scene" + std::to_string(i) + ".scene.json");
    recent.Add("scene5.scene.json");
    ASSERT_EQ(recent.Paths().size(), RecentFiles::kLimit);
    EXPECT_EQ(recent.Paths()[0], "scene5.scene.json");
    EXPECT_EQ(recent.Paths()[1], "scene9.scene.json");
    EXPECT_EQ(std::count(recent.Paths().begin(), recent.Paths().end(), "scene5.scene.json"), 1);

    // The config folder does not exist yet, so Save has to create it.
    std::string file = (dir / "config" / "recent-files").string();
    ASSERT_TRUE(recent.Save(file));
    RecentFiles loaded;
    loaded.Load(file);
    EXPECT_EQ(loaded.Paths(), recent.Paths());
    // A single entry means that no temporary file was left beside the list.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config"), fs::directory_iterator()), 1);
    // The list already holds entries here, so loading a missing file must clear it, not leave it
    // as it was.
    loaded.Load((dir / "none").string());
    EXPECT_TRUE(loaded.Paths().empty());

    // Kept as a link to a file elsewhere: the link stays, the file it leads to is written.
    fs::create_directories(dir / "dotfiles");
    fs::rename(file, dir / "dotfiles" / "recent-files");
    fs::create_symlink(dir / "dotfiles" / "recent-files", file);
    recent.Add("newest.scene.json");
    ASSERT_TRUE(recent.Save(file));
    EXPECT_TRUE(fs::is_symlink(file));
    loaded.Load((dir / "dotfiles" / "recent-files").string());
    EXPECT_EQ(loaded.Paths().front(), "newest.scene.json");
}

// The command line: `gui --screenshot` draws the window without a display, and the other
// commands never load the window toolkit (nor the MDB exporter's windows).
TEST_F(SessionTest, ScreenshotNeedsNoDisplayAndHeadlessCommandsLoadNoToolkit) {
    const std::string scenehost = std::string(KOVALT_BINARY_DIR) + "/bin/scenehost";
    // The variables are removed, not emptied, so a display on the developer's machine cannot help
    // the command along.
    const std::string headless = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    std::string shot = (dir / "shot.png").string();
    std::string said = (dir / "said.txt").string();
    std::string command = headless + "XDG_RUNTIME_DIR=" + dir.string() + " " + scenehost + " gui " +
                          Example() + " --screenshot " + shot + " --plugins " + KOVALT_PLUGIN_DIR +
                          " >" + said + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << command << "\n"
        << std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(said)), {});
    std::ifstream png(shot, std::ios::binary);
    // A PNG file begins with an 8-byte signature, then the chunk's length and type at 4 bytes
    // each, so the width is at byte 16 and the height at 20. Zeroed, so that a short file fails
    // the checks.
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 1), 3), "PNG");
    // Reads a big-endian 32-bit number: the bytes 0, 0, 5, 0 give 5 << 8 = 1280.
    auto big = [&](int at) {
        return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
    };
    EXPECT_EQ(big(16), 1280); // the IHDR chunk's width and height
    EXPECT_EQ(big(20), 800);

    // The dynamic loader lists every library it opens.
    std::string loads = (dir / "loads.txt").string();
    // The loader adds the process id to the LD_DEBUG_OUTPUT name, so the log is found by its
    // prefix below and may be several files.
    command = headless + "LD_DEBUG=files LD_DEBUG_OUTPUT=" + loads + " " + scenehost + " export " +
              Example() + " -o out.mdb --prompts --option log=off --plugins " + KOVALT_PLUGIN_DIR +
              " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(fs::exists("out.mdb"));
    std::string opened;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("loads.txt", 0) == 0) {
            std::ifstream in(entry.path());
            opened += std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    // Shows that the log was captured and the exporter really loaded; with an empty log the two
    // checks below would pass without proving anything.
    EXPECT_NE(opened.find("drovik.so"), std::string::npos);
    EXPECT_EQ(opened.find("libQt6"), std::string::npos);
    EXPECT_EQ(opened.find("qt_drovik_windows"), std::string::npos);
}

} // namespace
