// The exporter's script commands, driven directly on scene documents, and the settings options
// of the scene host's command line, run as a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host/scene/scene_document.h"
#include "host/sdk/max.h"
#include "host/sdk/maxscript.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/max/kovalt_max_scripting.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
namespace fs = std::filesystem;

namespace {

// Runs the exporter's script commands inside the test process on a loaded scene, then runs the
// scenehost program through the shell. For the commands, a fixture copies the example scene to a
// temporary folder, loads it and makes it current; results are judged by the returned value, the
// captured listener text and a settings tree built afresh for every look. For the program, each
// run is a separate process, so results show in its exit status, its output, the document on disk
// and the exported files read back.
const fs::path Examples = fs::path(KOVALT_SOURCE_DIR) / "examples";
const fs::path Fixtures = fs::path(KOVALT_SOURCE_DIR) / "tests/kovalt_max7/export/fixtures";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string and no error.
std::string ReadText(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// What the commands print to the listener.
class listener_capture : public CharStream {
public:
    listener_capture() { SetListenerOutput(this); }
    // Clears the listener output and does not restore an earlier one, so captures must not
    // overlap: when an inner one ends, an outer one receives nothing more. Tests that need two put
    // the first in a block of its own.
    ~listener_capture() override { SetListenerOutput(nullptr); }
    void puts(const char* Text) override { Text_ += Text; }
    std::string Take() { return std::move(Text_); }

private:
    std::string Text_;
};

Value* Str(const char* Text) {
    return String_intern(Text);
}
Value* Key(const char* Name) {
    return Name_intern(Name);
}

// The error a call raised, "" when it returned.
template <typename Call> std::string Raised(Call&& Body) {
    // Only MAXScriptException is turned into text. Any other exception passes through and fails
    // the test. What the call returns is dropped, so this suits calls that are expected to raise.
    try {
        Body();
    } catch (const MAXScriptException& Error) {
        return Error.Message();
    }
    return "";
}

bool IsTrue(Value* Result) {
    // Compares addresses, as true_value is a single shared object. Any other result counts as not
    // true, a null pointer included.
    return Result == &true_value;
}

// Works on a private copy of the example scene, so a test may save over its document. The commands
// take no scene argument and act on the scene that Load made current.
class ScriptingTest : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        Folder = fs::temp_directory_path() /
                 ("kovalt-scripting-" + std::to_string(getpid()) + "-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Removes what an interrupted run with the same name may have left; otherwise copy_file
        // below would fail on the existing document.
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        fs::copy(Examples / "textures", Folder / "textures", fs::copy_options::recursive);
        fs::copy_file(Examples / "example.scene.json", Folder / "example.scene.json");
        Load(Folder / "example.scene.json");
    }
    void TearDown() override {
        // The order matters. Script values made by Node and MAXMaterial_intern refer to scene
        // objects, so they are collected while the scene exists. The log file is let go before its
        // folder is deleted, and the base class comes last, when the scene has been released.
        CollectValues();
        SetLogFile(nullptr, false);
        Scene.reset();
        fs::remove_all(Folder);
        leak_checked_test::TearDown();
    }
    void Load(const fs::path& Document) {
        std::string Error;
        // Assigning destroys the scene loaded before, so nodes, materials and script values taken
        // from it must not be used after a second Load.
        Scene = LoadSceneDocument(Document.string(), &Error);
        // A failed ASSERT leaves only this function. The calling test goes on with a null Scene.
        ASSERT_TRUE(Scene) << Error;
        Scene->MakeCurrent();
    }
    // Gives the text of the scene in memory and not of the file, so it shows what a command stored
    // before anything is saved.
    std::string DocumentText() { return SceneDocumentText(*Scene, Folder.string()); }
    Value* Node(const char* Name) { return MAXNode_intern(Scene->FindNode(Name)); }
    // Searches by MtlBase, the common base of materials and texture maps, so it finds crate_metal
    // as well as the map hero_d. The name must match exactly, and the result is null when nothing
    // does.
    MtlBase* Material(const char* Name) {
        for (Animatable* Item : Scene->Items()) {
            MtlBase* M = dynamic_cast<MtlBase*>(Item);
            if (M && M->GetName().str() == Name) {
                return M;
            }
        }
        return nullptr;
    }

    // Runs Body on the settings tree of the scene as an export builds it; commits when asked.
    void WithTree(const std::function<void(kovalt_settings_node*)>& Body, bool Commit = false) {
        // Both contexts live for this call only. Pointers into the tree are dead once it returns,
        // so bodies copy out the numbers they need.
        max_tool_context* Tool = create_max_tool_context(false);
        scene_parse_context* Parse = create_scene_parse_context(Tool);
        ASSERT_NE(Parse, nullptr);
        Body(Parse->SettingsRoot);
        if (Commit) {
            // The commit comes after Body, so it stores what Body changed. Without it the changes
            // vanish with the tree.
            EXPECT_TRUE(commit_scene_settings(Parse));
        }
        // Released in reverse order of creation, since the parse context was made from the tool
        // context.
        destroy_scene_parse_context(Parse);
        destroy_max_tool_context(Tool);
    }
    // Looks at direct children only and respects case. A null Node is accepted, so in
    // Child(Child(Root, "Meshes"), Mesh) a missing parent is reported as a failure and the outer
    // call does not crash.
    static kovalt_settings_node* Child(kovalt_settings_node* Node, const char* Name) {
        for (kovalt_settings_node* C = Node ? Node->FirstChild : nullptr; C; C = C->NextSibling) {
            if (std::string(C->Name) == Name) {
                return C;
            }
        }
        ADD_FAILURE() << "no node " << Name;
        return nullptr;
    }
    int32_t Setting(const char* Category, const char* Item, int32_t Id) {
        // Remains -1 if the tree could not be built, as the ASSERT in WithTree then returns before
        // the lambda runs.
        int32_t Value = -1;
        WithTree([&](kovalt_settings_node* Root) {
            kovalt_settings_node* Node = Child(Root, Category);
            Value = GetSettingInteger(Item ? Child(Node, Item) : Node, Id);
        });
        return Value;
    }
    // Locks a mesh's setting at a value of its own and commits the tree.
    void LockMeshSetting(const char* Mesh, int32_t Id, int32_t Value) {
        WithTree(
            [&](kovalt_settings_node* Root) {
                kovalt_requester_item* S = FindSetting(Child(Child(Root, "Meshes"), Mesh), Id);
                // The lock makes the mesh keep its own value when one is set on the whole
                // category. It must be committed with the value, because the next command works
                // from the scene and not from this tree.
                S->Locked = true;
                SetSettingInteger(S, Value);
            },
            true);
    }
    std::string ShowAll() {
        listener_capture Listener;
        EXPECT_TRUE(IsTrue(KovaltShowSettings_cf(nullptr, 0)));
        return Listener.Take();
    }

    fs::path Folder;
    std::unique_ptr<::Scene> Scene;
};

// Tests read settings by these numbers, while the commands name the same settings by label.
constexpr int32_t BonesPerVertex = 8;
constexpr int32_t IncludeTangents = 99;

TEST_F(ScriptingTest, ObjectAlignmentThreeThroughFileInAnyCaseIsCommittedAsFour) {
    for (const char* Category : {"File", "file", "FILE", "fIlE"}) {
        SCOPED_TRACE(Category);
        // Reloading on each pass drops the value stored under the previous spelling, which would
        // otherwise let a failing command look successful.
        Load(Folder / "example.scene.json");
        listener_capture Listener;
        // Positional arguments come first, then the marker, then pairs of key and value. The count
        // passed to the command includes the marker: 2 + 1 + 2 = 5.
        Value* Args[] = {Str("Object alignment"), Integer_intern(3), &keyarg_marker_value,
                         Key("global"), Str(Category)};
        EXPECT_TRUE(IsTrue(KovaltSetValue_cf(Args, 5)));
        // The message reports the value the slider settled on, 4 for a request of 3, and spells
        // the category as the tree does, whatever the caller typed.
        EXPECT_EQ(Listener.Take(), "Set \"File::Object alignment\" to 4\n");
        EXPECT_EQ(Setting("File", nullptr, SettingObjectAlignment), 4);
        WithTree([](kovalt_settings_node* Root) {
            // The slider holds an exponent: position 2 stands for 1 << 2 = 4.
            EXPECT_EQ(FindSetting(Child(Root, "File"), SettingObjectAlignment)->Slider.Position, 2);
        });
    }
}

TEST_F(ScriptingTest, CategorySetReachesUnlockedMeshesAndSkipsLockedOnes) {
    // Committed before the command runs, so the command finds crate locked at 3 and has to pass it
    // over.
    LockMeshSetting("crate", BonesPerVertex, 3);
    listener_capture Listener;
    Value* Args[] = {Str("bones PER vertex"), Integer_intern(2), &keyarg_marker_value,
                     Key("GLOBAL"), Str("Meshes")};
    EXPECT_TRUE(IsTrue(KovaltSetValue_cf(Args, 5)));
    for (const char* Mesh : {"floor", "crate_col", "hero_body", "spine_sphere"}) {
        EXPECT_EQ(Setting("Meshes", Mesh, BonesPerVertex), 2) << Mesh;
    }
    EXPECT_EQ(Setting("Meshes", "crate", BonesPerVertex), 3);
    // The document keeps the committed values through a save and a reload.
    std::string Error;
    // Saving over the document and loading it again shows that the values come from the file and
    // not from memory.
    ASSERT_TRUE(SaveSceneDocument(*Scene, (Folder / "example.scene.json").string(), &Error));
    Load(Folder / "example.scene.json");
    EXPECT_EQ(Setting("Meshes", "hero_body", BonesPerVertex), 2);
    EXPECT_EQ(Setting("Meshes", "crate", BonesPerVertex), 3);
    // With no item named, this reads the category's own value, which is stored beside those of its
    // meshes.
    EXPECT_EQ(Setting("Meshes", nullptr, BonesPerVertex), 2);
}

TEST_F(ScriptingTest, ObjectKeysSetOneItemAndReportInvalidObjects) {
    listener_capture Listener;
    // A checkbox takes a script boolean, and the message prints it as 1.
    Value* OnMesh[] = {Str("Include tangent vectors"), &true_value, &keyarg_marker_value,
                       Key("mesh"), Node("crate")};
    EXPECT_TRUE(IsTrue(KovaltSetValue_cf(OnMesh, 5)));
    EXPECT_EQ(Listener.Take(), "Set \"crate::Include tangent vectors\" to 1\n");
    EXPECT_EQ(Setting("Meshes", "crate", IncludeTangents), 1);
    EXPECT_EQ(Setting("Meshes", "floor", IncludeTangents), 0);

    Value* OnMaterial[] = {Str("Include data in export"), &false_value, &keyarg_marker_value,
                           Key("material"), MAXMaterial_intern(Material("crate_metal"))};
    EXPECT_TRUE(IsTrue(KovaltSetValue_cf(OnMaterial, 5)));
    EXPECT_EQ(Setting("Materials", "crate_metal", SettingIncludeData), 0);
    // Throws away the line printed for the material, so that the next comparison sees the camera
    // warning alone.
    Listener.Take();

    // A camera is no mesh; a material is no node (the host's conversion error).
    Value* Camera[] = {Str("Bones per vertex"), Integer_intern(2), &keyarg_marker_value,
                       Key("mesh"), Node("camera")};
    // An object of the wrong kind is only a warning with a result other than true, and nothing is
    // raised. A value that is no node at all raises the conversion error checked next.
    EXPECT_FALSE(IsTrue(KovaltSetValue_cf(Camera, 5)));
    EXPECT_EQ(Listener.Take(), "Warning: INode is not a valid mesh - set ignored\n");
    Value* Wrong[] = {Str("Bones per vertex"), Integer_intern(2), &keyarg_marker_value, Key("mesh"),
                      MAXMaterial_intern(Material("crate_metal"))};
    EXPECT_EQ(Raised([&] { KovaltSetValue_cf(Wrong, 5); }),
              "Unable to convert: Material to type: MAXNode");

    Value* Unknown[] = {Str("No such setting"), Integer_intern(2), &keyarg_marker_value,
                        Key("mesh"), Node("crate")};
    EXPECT_FALSE(IsTrue(KovaltSetValue_cf(Unknown, 5)));
    EXPECT_EQ(Listener.Take(), "Warning: crate does not have a setting called No such setting\n");
}

TEST_F(ScriptingTest, QuietSilencesWarningsOnlyAfterItAndNeverTheUnrecognizedKeyLines) {
    listener_capture Listener;
    // Pairs are handled from left to right. The camera comes before quiet and warns; key_light
    // comes after it and fails silently. The count is 2 + 1 + 3 pairs = 9.
    Value* After[] = {Str("Bones per vertex"), Integer_intern(2), &keyarg_marker_value, Key("mesh"),
                      Node("camera"),          Key("quiet"),      &true_value,          Key("mesh"),
                      Node("key_light")};
    EXPECT_FALSE(IsTrue(KovaltSetValue_cf(After, 9)));
    EXPECT_EQ(Listener.Take(), "Warning: INode is not a valid mesh - set ignored\n");

    Value* First[] = {Str("Bones per vertex"),
                      Integer_intern(2),
                      &keyarg_marker_value,
                      Key("quiet"),
                      &true_value,
                      Key("mesh"),
                      Node("camera"),
                      Key("global"),
                      Str("Nowhere")};
    // Silence does not mean success: both targets are invalid and the result is still not true.
    EXPECT_FALSE(IsTrue(KovaltSetValue_cf(First, 9)));
    EXPECT_EQ(Listener.Take(), "");

    // The pairs before an unrecognized key keep what they stored.
    std::string Before = DocumentText();
    // Here quiet is on before the bad key, yet the line about the key is printed, as the check
    // below shows.
    Value* BadKey[] = {Str("Bones per vertex"),
                       Integer_intern(2),
                       &keyarg_marker_value,
                       Key("quiet"),
                       &true_value,
                       Key("mesh"),
                       Node("crate"),
                       Key("meshes"),
                       Node("floor")};
    EXPECT_EQ(Raised([&] { KovaltSetValue_cf(BadKey, 9); }),
              "Runtime error: Unrecognized key #meshes");
    EXPECT_EQ(Listener.Take(),
              "Unrecognized key \"meshes\"\nPossible values are: bone boneanim mesh model "
              "modelanim texture material global quiet\n");
    // The error does not roll anything back: crate was set to 2 before the bad key was reached,
    // while floor, which follows it, still has 4.
    EXPECT_TRUE(DocumentText() != Before);
    EXPECT_EQ(Setting("Meshes", "crate", BonesPerVertex), 2);
    EXPECT_EQ(Setting("Meshes", "floor", BonesPerVertex), 4);
}

TEST_F(ScriptingTest, ChoicesTakeAnOptionByNameOrListTheOptions) {
    listener_capture Listener;
    // For a choice the new value is the label of an option, matched without regard to case. The
    // message prints the option's own spelling.
    Value* Good[] = {Str("File compression"), Str("pakko-0 compression"), &keyarg_marker_value,
                     Key("global"), Str("File")};
    EXPECT_TRUE(IsTrue(KovaltSetValue_cf(Good, 5)));
    EXPECT_EQ(Listener.Take(), "File set to Pakko-0 Compression\n");
    WithTree([](kovalt_settings_node* Root) {
        EXPECT_EQ(GetChoice(Child(Root, "File"), SettingFileCompression), OptionPakko0Compression);
    });

    std::string Before = DocumentText();
    Value* Bad[] = {Str("File compression"), Str("Zip"), &keyarg_marker_value, Key("global"),
                    Str("File")};
    EXPECT_FALSE(IsTrue(KovaltSetValue_cf(Bad, 5)));
    EXPECT_EQ(Listener.Take(), "Error: File does not have an option called Zip. Try:\n"
                               "    No compression\n"
                               "    Pakko-0 Compression\n"
                               "    Pakko-1 Compression\n");
    // An unknown option changes nothing in the scene; the command only lists the labels it would
    // accept.
    EXPECT_TRUE(DocumentText() == Before);
}

TEST_F(ScriptingTest, ArgumentErrors) {
    std::string Before = DocumentText();
    Value* Two[] = {Str("Object alignment"), Integer_intern(3)};
    // Three positional arguments stand before the marker here, one more than the command takes,
    // although a valid keyed pair follows.
    Value* Three[] = {Str("Object alignment"), Integer_intern(3), Str("File"),
                      &keyarg_marker_value,    Key("global"),     Str("File")};
    Value* One[] = {Integer_intern(1)};
    Value* Positional[] = {Str("x")};
    // The first key is accepted and the second is not, so the error names size and not colorFile.
    Value* UnknownOption[] = {&keyarg_marker_value, Key("colorFile"), Str("a.tga"), Key("size"),
                              Integer_intern(2)};
    // The calls are wrapped in functions so that they run inside Raised. Called directly in the
    // table, the first would throw while the table is being built.
    struct {
        std::function<Value*()> Call;
        const char* Message;
    } const Cases[] = {
        {[&] { return KovaltSetValue_cf(Two, 2); },
         "Runtime error: KovaltSetValue requires at least one keyed argument."},
        {[&] { return KovaltSetValue_cf(Three, 6); },
         "Runtime error: KovaltSetValue requires at least four parameters: <setting name> <new "
         "value> <type>:<object> [<type>:<object> ...]"},
        {[&] { return KovaltExport_cf(nullptr, 0); },
         "Argument count error: KovaltExport wanted 1, got 0"},
        {[&] { return KovaltExportSelected_cf(Two, 2); },
         "Argument count error: KovaltExportSelected wanted 1, got 2"},
        {[&] { return KovaltExport_cf(One, 1); },
         "Runtime error: Argument must be a string (the name of the file to export)"},
        {[&] { return KovaltLoadSettings_cf(One, 1); },
         "Runtime error: Argument must be a string (the name of the file to read)"},
        {[&] { return KovaltSaveSettings_cf(One, 1); },
         "Runtime error: Argument must be a string (the name of the file to write)"},
        {[&] { return KovaltStartLogging_cf(One, 1); },
         "Runtime error: Argument must be a string (the name of the log file to write)"},
        {[&] { return KovaltStopLogging_cf(One, 1); },
         "Argument count error: KovaltStopLogging wanted 0, got 1"},
        {[&] { return KovaltTexPack_cf(Positional, 1); },
         "Runtime error: KovaltTexPack accepts only keyed arguments (arguments of the form "
         "<type>:<object>)."},
        {[&] { return KovaltTexPack_cf(UnknownOption, 5); },
         "Runtime error: Unrecognized option #size"},
    };
    listener_capture Listener;
    for (const auto& Case : Cases) {
        EXPECT_EQ(Raised(Case.Call), Case.Message);
    }
    // Of all the cases, only the unrecognized option also prints a line. The other errors are
    // raised without touching the listener.
    EXPECT_EQ(Listener.Take(), "Unrecognized option \"size\"\n");
    EXPECT_TRUE(DocumentText() == Before);
}

TEST_F(ScriptingTest, TexPackWithKnownKeysReturnsTrueAndChangesNothing) {
    std::string Before = DocumentText();
    // The marker comes first because the command takes no positional arguments. The count of 9 is
    // the marker and four pairs, whose values mix an integer, a float and strings.
    Value* Args[] = {&keyarg_marker_value, Key("defaultColorRed"),
                     Integer_intern(255),  Key("CG"),
                     Float_intern(0.5f),   Key("ct"),
                     Str("hero_d"),        Key("alphaFile"),
                     Str("a.tga")};
    EXPECT_TRUE(IsTrue(KovaltTexPack_cf(Args, 9)));
    EXPECT_TRUE(DocumentText() == Before);
}

TEST_F(ScriptingTest, SettingsFilesRoundTripAndSpreadCategoryValues) {
    // Committed defaults, saved and loaded again, leave the document as it was.
    WithTree([](kovalt_settings_node*) {}, true);
    // Taken after the commit, because the document on disk has no stored settings. A text taken
    // earlier would differ from the one after loading merely by having no blocks.
    std::string Committed = DocumentText();
    std::string Shown = ShowAll();
    std::string Defaults = (Folder / "defaults.kes").string();
    Value* Save[] = {Str(Defaults.c_str())};
    EXPECT_TRUE(IsTrue(KovaltSaveSettings_cf(Save, 1)));
    EXPECT_TRUE(DocumentText() == Committed);
    EXPECT_TRUE(IsTrue(KovaltLoadSettings_cf(Save, 1)));
    EXPECT_TRUE(DocumentText() == Committed);
    EXPECT_TRUE(ShowAll() == Shown);

    // A file whose Meshes category says 2 bones reaches every unlocked mesh.
    Value* Set[] = {Str("Bones per vertex"), Integer_intern(2), &keyarg_marker_value, Key("global"),
                    Str("Meshes")};
    {
        // The block ends this capture as soon as the command is done; its text is not looked at.
        listener_capture Quiet;
        EXPECT_TRUE(IsTrue(KovaltSetValue_cf(Set, 5)));
    }
    std::string Two = (Folder / "two.kes").string();
    Value* SaveTwo[] = {Str(Two.c_str())};
    EXPECT_TRUE(IsTrue(KovaltSaveSettings_cf(SaveTwo, 1)));
    Load(Folder / "example.scene.json"); // as on disk: no stored settings yet
    // Locked before the load, so the category value of 2 from the file must go around hero_body
    // and leave its 3.
    LockMeshSetting("hero_body", BonesPerVertex, 3);
    EXPECT_TRUE(IsTrue(KovaltLoadSettings_cf(SaveTwo, 1)));
    EXPECT_EQ(Setting("Meshes", nullptr, BonesPerVertex), 2);
    for (const char* Mesh : {"floor", "crate_col", "crate", "spine_sphere"}) {
        EXPECT_EQ(Setting("Meshes", Mesh, BonesPerVertex), 2) << Mesh;
    }
    EXPECT_EQ(Setting("Meshes", "hero_body", BonesPerVertex), 3);
}

TEST_F(ScriptingTest, CorruptSettingsFileIsLoggedRefusedAndLeavesTheSceneAlone) {
    std::string Good = (Folder / "good.kes").string();
    Value* Save[] = {Str(Good.c_str())};
    EXPECT_TRUE(IsTrue(KovaltSaveSettings_cf(Save, 1)));
    std::string Bytes = ReadText(Good);
    std::string Bad = (Folder / "bad.kes").string();
    // The temporary stream is closed at the end of the statement, so the half file is completely
    // on disk before it is loaded.
    std::ofstream(Bad, std::ios::binary) << Bytes.substr(0, Bytes.size() / 2);

    std::string Log = (Folder / "kovalt.log").string();
    Value* LogName[] = {Str(Log.c_str())};
    EXPECT_TRUE(IsTrue(KovaltStartLogging_cf(LogName, 1)));
    std::string Before = DocumentText();
    listener_capture Listener;
    Value* Load[] = {Str(Bad.c_str())};
    EXPECT_FALSE(IsTrue(KovaltLoadSettings_cf(Load, 1)));
    EXPECT_TRUE(IsTrue(KovaltStopLogging_cf(nullptr, 0)));
    EXPECT_TRUE(DocumentText() == Before);
    EXPECT_NE(ReadText(Log).find("): Corrupted settings data encountered"), std::string::npos);
    // The same message reaches the listener under its own prefix, besides the line found in the
    // log file.
    EXPECT_EQ(Listener.Take(), "-- Kovalt: Corrupted settings data encountered\n");
    // Logging stopped: a later failure leaves the log as it was.
    std::string Logged = ReadText(Log);
    EXPECT_FALSE(IsTrue(KovaltLoadSettings_cf(Load, 1)));
    EXPECT_EQ(ReadText(Log), Logged);

    // The folder does not exist, so the log cannot be opened. The command reports that by its
    // result and raises nothing.
    Value* Unwritable[] = {Str("/nonexistent-folder/kovalt.log")};
    EXPECT_FALSE(IsTrue(KovaltStartLogging_cf(Unwritable, 1)));
}

TEST_F(ScriptingTest, ClearSettingsRemovesOneObjectsBlocksAndClearAllEveryBlock) {
    // Settings have to be committed first: the scene starts without stored blocks, and clearing
    // nothing would prove nothing.
    WithTree([](kovalt_settings_node*) {}, true);
    auto Blocks = [](Animatable* Object) {
        int Count = 0;
        // The limit itself is a valid sub id, so the loop includes it. A block counts when the
        // object has a chunk under the exporter's class ids and that sub id.
        for (DWORD Sub = 0; Sub <= DWORD(SettingsSubIdLimit); ++Sub) {
            Count += Object->GetAppDataChunk(ExporterClassId, ExporterSuperClassId, Sub) ? 1 : 0;
        }
        return Count;
    };
    INode* Crate = Scene->FindNode("crate");
    ASSERT_GT(Blocks(Crate), 0);
    ASSERT_GT(Blocks(Material("crate_wood")), 0);
    Value* One[] = {Node("crate")};
    EXPECT_TRUE(IsTrue(KovaltClearSettings_cf(One, 1)));
    EXPECT_EQ(Blocks(Crate), 0);
    EXPECT_GT(Blocks(Scene->FindNode("floor")), 0);
    // A texture map is passed through the same wrapper as a material. Clearing hero_d must leave
    // hero_n alone.
    Value* Map[] = {MAXMaterial_intern(Material("hero_d"))};
    EXPECT_TRUE(IsTrue(KovaltClearSettings_cf(Map, 1)));
    EXPECT_EQ(Blocks(Material("hero_d")), 0);
    EXPECT_GT(Blocks(Material("hero_n")), 0);

    EXPECT_TRUE(IsTrue(KovaltClearAllSettings_cf(nullptr, 0)));
    // The root node is counted on its own in addition to Items(), so that a block left there is
    // not overlooked.
    int Left = Blocks(Scene->GetRootNode());
    for (Animatable* Item : Scene->Items()) {
        Left += Blocks(Item);
    }
    EXPECT_EQ(Left, 0);
}

TEST_F(ScriptingTest, TreePathsSetTheItemTheyNameThroughItsObjectKey) {
    // Walks down one name at a time. For "Meshes/floor" the first slash is at 6, so "Meshes" is
    // looked up and Start becomes 7; "floor" then ends at 12, the path's size, and the loop stops.
    // A missing name gives null and ends the walk early.
    auto NodeAt = [](kovalt_settings_node* Node, const std::string& Path) {
        size_t Start = 0;
        while (Node && Start < Path.size()) {
            size_t End = Path.find('/', Start);
            End = End == std::string::npos ? Path.size() : End;
            Node = Child(Node, Path.substr(Start, End - Start).c_str());
            Start = End + 1;
        }
        return Node;
    };
    const std::string Anim = "Animations/example.scene/hero_root";
    // Untouched names another item, in most cases a sibling, that has the same setting and must
    // keep its value when Item is changed.
    struct {
        std::string Item;
        const char* Label;
        int32_t Id;
        int32_t Value;
        std::string Untouched;
    } const Cases[] = {
        {"Textures/hero_d", "Generate MIP maps", 27, 1, "Textures/hero_n"},
        {"Materials/crate_metal", "Include data in export", SettingIncludeData, 0,
         "Materials/floor_dirt"},
        {"Meshes/floor", "Use clockwise triangles", 143, 1, "Meshes/crate"},
        {"Models/hero_root", "Move to Origin", 97, 0, "Models/crate"},
        {"Models/hero_root/hero_root", "Include data in export", SettingIncludeData, 0,
         "Models/hero_root/Spine"},
        {Anim, "Oversampling", 173, 5, Anim + "/Spine"},
        {Anim + "/Spine", "Store unchanging tracks", 107, 0, Anim + "/Pelvis"},
    };
    // The cases share one scene without a reload, so earlier changes stay in place. That is why
    // the value of the untouched item is read anew for each case.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Item);
        std::string Path = Case.Item + "/" + Case.Label;
        int32_t Before = -1;
        WithTree([&](kovalt_settings_node* Root) {
            Before = GetSettingInteger(NodeAt(Root, Case.Untouched), Case.Id);
        });
        listener_capture Listener;
        Value* Args[] = {Str(Path.c_str()), Integer_intern(Case.Value)};
        // The captured text is taken only if the check fails, as the streamed part of EXPECT_TRUE
        // is not evaluated otherwise.
        EXPECT_TRUE(IsTrue(KovaltSetSetting_cf(Args, 2))) << Listener.Take();
        WithTree([&](kovalt_settings_node* Root) {
            // Read from a newly built tree, so this passes only if the command stored its change
            // in the scene.
            EXPECT_EQ(GetSettingInteger(NodeAt(Root, Case.Item), Case.Id), Case.Value);
            EXPECT_EQ(GetSettingInteger(NodeAt(Root, Case.Untouched), Case.Id), Before);
        });
    }
    // An animation's own node has no object key; a bone takes only the bone settings.
    listener_capture Listener;
    std::string Whole = "Animations/example.scene/Oversampling";
    Value* Animation[] = {Str(Whole.c_str()), Integer_intern(3)};
    EXPECT_FALSE(IsTrue(KovaltSetSetting_cf(Animation, 2)));
    EXPECT_EQ(Listener.Take(), "Warning: Animations/example.scene cannot be set on its own; set "
                               "it on its category or on the items below it\n");
    // The same label works one level up, on Models/hero_root, as the cases above show. Below that
    // the item is a bone, which lacks it.
    Value* BoneOrigin[] = {Str("Models/hero_root/Spine/Move to Origin"), &false_value};
    EXPECT_FALSE(IsTrue(KovaltSetSetting_cf(BoneOrigin, 2)));
    EXPECT_EQ(Listener.Take(), "Warning: Spine does not have a setting called Move to Origin\n");
}

TEST_F(ScriptingTest, VersionAndExportThroughTheCommands) {
    listener_capture Listener;
    EXPECT_TRUE(IsTrue(KovaltVersion_cf(nullptr, 0)));
    std::string Printed = Listener.Take();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(Printed.rfind("Kovalt 2.6.0.10\n", 0), 0u);
    EXPECT_EQ(std::count(Printed.begin(), Printed.end(), '\n'), 2);

    Value* Align[] = {Str("Object alignment"), Integer_intern(16), &keyarg_marker_value,
                      Key("global"), Str("File")};
    EXPECT_TRUE(IsTrue(KovaltSetValue_cf(Align, 5)));
    std::string Output = (Folder / "scripted.kv2").string();
    Value* Name[] = {Str(Output.c_str())};
    // Keeps what the export writes to stderr out of the test output. The text is discarded, and
    // the exported file is checked instead.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(IsTrue(KovaltExport_cf(Name, 1)));
    testing::internal::GetCapturedStderr();
    kovalt2::File* Read = KovaltReadEntireFile(Output.c_str());
    ASSERT_NE(Read, nullptr) << KovaltGetLastError();
    // The 16 set by script has travelled through the scene into the header of the first section.
    EXPECT_EQ(Read->Sections()[0].header.alignment, 16u);
    KovaltFreeFile(Read);
}

// ---- The command line --------------------------------------------------------------------

struct command_result {
    // Stays -1 when the pipe cannot be opened or the shell does not exit normally, so it never
    // looks like a real exit code.
    int Status = -1;
    std::string Output;
};

// The string goes to a shell, so callers must quote arguments that contain spaces. Errors are
// joined to the normal output, and tests can search one text for either.
command_result Scenehost(const std::string& Arguments) {
    std::string Command = std::string(KOVALT_BINARY_DIR) + "/bin/scenehost " + Arguments + " 2>&1";
    command_result Result;
    FILE* Pipe = popen(Command.c_str(), "r");
    if (!Pipe) {
        return Result;
    }
    std::array<char, 4096> Buffer;
    size_t Got;
    // The pipe is read to its end before pclose. Otherwise a program with much to print could be
    // cut off while still writing.
    while ((Got = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) {
        Result.Output.append(Buffer.data(), Got);
    }
    int Status = pclose(Pipe);
    Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Result;
}

// Every command is a new process, so settings pass from one to the next only through the document
// or a settings file. Each test starts with its own copy of the fixture scene.
class SettingsCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = fs::temp_directory_path() /
                 ("kovalt-settings-cli-" + std::to_string(getpid()) + "-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        fs::copy_file(Fixtures / "rigged_character.scene.json", Document());
    }
    void TearDown() override { fs::remove_all(Folder); }
    fs::path Document() const { return Folder / "character.scene.json"; }
    // Single quotes stop the shell from splitting or expanding the path. This holds as long as the
    // path has no single quote of its own.
    std::string Quoted(const fs::path& Path) const { return "'" + Path.string() + "'"; }
    command_result Settings(const std::string& Options) {
        return Scenehost("settings " + Quoted(Document()) + " " + Options);
    }
    command_result Export(const fs::path& Output, const std::string& Options = "") {
        return Scenehost("export " + Quoted(Document()) + " -o " + Quoted(Output) + " " + Options);
    }
    fs::path Folder;
};

TEST_F(SettingsCommandLineTest, SetsReachTheTreeAndASecondExportUsesWhatTheFirstSaved) {
    // Labels and node names are matched without regard to case: the set names Meshes/body, while
    // the listing below shows Meshes/Body.
    command_result Set = Settings("--set 'file/file COMPRESSION=No compression' "
                                  "--set 'Meshes/Bones per vertex=2' "
                                  "--set 'Meshes/body/Include tangent vectors=on'");
    ASSERT_EQ(Set.Status, 0) << Set.Output;
    EXPECT_NE(Set.Output.find("File set to No compression"), std::string::npos) << Set.Output;
    command_result Shown = Settings("--show Meshes");
    ASSERT_EQ(Shown.Status, 0) << Shown.Output;
    EXPECT_EQ(Shown.Output.rfind("Meshes\n", 0), 0u) << Shown.Output;
    EXPECT_NE(Shown.Output.find("Meshes/Body\n"), std::string::npos) << Shown.Output;
    EXPECT_NE(Shown.Output.find("  Include tangent vectors = on\n"), std::string::npos);
    // No mesh may still show 4, so the value set on the category has reached all of them.
    EXPECT_EQ(Shown.Output.find("Bones per vertex = 4"), std::string::npos) << Shown.Output;
    EXPECT_EQ(Shown.Output.find("\nFile\n"), std::string::npos);

    // Without --save the settings of the command line last for that export only.
    std::string Unsaved = ReadText(Document());
    command_result Once = Export(Folder / "once.kv2", "--set 'File/Object alignment=32'");
    ASSERT_EQ(Once.Status, 0) << Once.Output;
    EXPECT_TRUE(ReadText(Document()) == Unsaved);

    fs::path First = Folder / "first.kv2";
    command_result Exported = Export(First, "--set 'File/Object alignment=64' --save");
    ASSERT_EQ(Exported.Status, 0) << Exported.Output;
    std::string Committed = ReadText(Document());
    EXPECT_FALSE(Committed == Unsaved);
    fs::path Second = Folder / "second.kv2";
    // Runs without options, so the alignment of 64 and the missing compression in the second file
    // can come only from the saved document.
    Exported = Export(Second);
    ASSERT_EQ(Exported.Status, 0) << Exported.Output;
    EXPECT_TRUE(ReadText(Document()) == Committed);
    for (const fs::path& Output : {First, Second}) {
        kovalt2::File* Read = KovaltReadEntireFile(Output.c_str());
        ASSERT_NE(Read, nullptr) << KovaltGetLastError();
        for (const kovalt2::LoadedSection& Section : Read->Sections()) {
            // Zero in the section header means stored without compression, the choice made by the
            // first command.
            EXPECT_EQ(Section.header.compression, 0u);
        }
        EXPECT_EQ(Read->Sections()[0].header.alignment, 64u);
        KovaltFreeFile(Read);
    }
}

TEST_F(SettingsCommandLineTest, SettingsFilesSaveLoadAndRefuseCorruptData) {
    // A file saved from defaults and loaded again changes no value. (Loading gives maps that
    // share an image file records of their own, so both maps then store their settings.)
    std::string Shown = Settings("--show").Output;
    fs::path Defaults = Folder / "defaults.kes";
    ASSERT_EQ(Settings("--save " + Quoted(Defaults)).Status, 0);
    command_result Loaded = Settings("--load " + Quoted(Defaults));
    ASSERT_EQ(Loaded.Status, 0) << Loaded.Output;
    EXPECT_TRUE(Settings("--show").Output == Shown);
    // The text is compared from the second load on, because the first may add records to the
    // document even though no shown value changes.
    std::string Committed = ReadText(Document());
    ASSERT_EQ(Settings("--load " + Quoted(Defaults)).Status, 0);
    EXPECT_TRUE(ReadText(Document()) == Committed);

    std::string Bytes = ReadText(Defaults);
    fs::path Corrupt = Folder / "corrupt.kes";
    // Damages the file in two ways: one byte a third of the way in has its low seven bits flipped,
    // and the last five bytes are cut off.
    Bytes[Bytes.size() / 3] ^= 0x7F;
    Bytes.resize(Bytes.size() - 5);
    std::ofstream(Corrupt, std::ios::binary) << Bytes;
    fs::path Log = Folder / "kovalt.log";
    command_result Refused = Settings("--log " + Quoted(Log) + " --load " + Quoted(Corrupt));
    EXPECT_EQ(Refused.Status, 2) << Refused.Output; // input that cannot be read
    EXPECT_NE(Refused.Output.find("--load " + Corrupt.string() + " failed"), std::string::npos)
        << Refused.Output;
    EXPECT_NE(ReadText(Log).find("Corrupted settings data encountered"), std::string::npos);
    EXPECT_TRUE(ReadText(Document()) == Committed);

    // An export takes a settings file before it runs.
    fs::path Other = Folder / "other.scene.json";
    // The alignment is changed in a second document, so the 128 can reach the export of the first
    // one only through the settings file.
    fs::copy_file(Document(), Other);
    fs::path Aligned = Folder / "aligned.kes";
    ASSERT_EQ(Scenehost("settings " + Quoted(Other) + " --set 'File/Object alignment=128' --save " +
                        Quoted(Aligned))
                  .Status,
              0);
    fs::path Output = Folder / "aligned.kv2";
    command_result Exported = Export(Output, "--settings " + Quoted(Aligned));
    ASSERT_EQ(Exported.Status, 0) << Exported.Output;
    kovalt2::File* Read = KovaltReadEntireFile(Output.c_str());
    ASSERT_NE(Read, nullptr) << KovaltGetLastError();
    EXPECT_EQ(Read->Sections()[0].header.alignment, 128u);
    KovaltFreeFile(Read);
}

TEST_F(SettingsCommandLineTest, BadPathsAndValuesFailWithTheDocumentUntouched) {
    std::string Before = ReadText(Document());
    // Each case must exit with 1 and leave the document byte for byte as it was. In the case with
    // two sets the first is valid on its own, so nothing is saved unless all of them succeed.
    struct {
        const char* Options;
        const char* Says;
    } const Cases[] = {
        {"--set 'Meshes/nobody/Bones per vertex=2'", "Meshes does not have a setting called"},
        {"--set 'Meshes/body/Bones per vertex=many'", "Unable to convert: String to type: Integer"},
        {"--set 'Lights/Bones per vertex=2'",
         "\"Lights\" is not a global Kovalt settings category"},
        {"--set 'File/File compression=Zip'", "does not have an option called Zip"},
        {"--set 'Meshes/Bones per vertex'", "expected \"PATH/Label=VALUE\""},
        {"--set 'Meshes/Bones per vertex=2' --set 'File/Frobnicate=1'",
         "File does not have a setting called Frobnicate"},
        {"--show Meshes/nobody", "the settings tree has no node \"Meshes/nobody\""},
    };
    for (const auto& Case : Cases) {
        command_result Result = Settings(Case.Options);
        EXPECT_EQ(Result.Status, 1) << Case.Options << "\n" << Result.Output;
        EXPECT_NE(Result.Output.find(Case.Says), std::string::npos) << Result.Output;
        EXPECT_TRUE(ReadText(Document()) == Before) << Case.Options;
    }
    fs::path Output = Folder / "never.kv2";
    command_result Refused = Export(Output, "--set 'Meshes/Bones per vertex=lots'");
    EXPECT_EQ(Refused.Status, 1) << Refused.Output;
    // A bad value stops the export before it creates its output.
    EXPECT_FALSE(fs::exists(Output));
    EXPECT_TRUE(ReadText(Document()) == Before);
}

// The texture encoder setting: "Reference" is the default and writes what it always wrote; "High
// quality" reaches the texture builder and writes other S3TC blocks of the same layout.
TEST(TextureEncoderCommandLineTest, HighQualityReachesTheBuilderAndReferenceStaysTheDefault) {
    fs::path Folder =
        fs::temp_directory_path() / ("kovalt-texture-encoder-" + std::to_string(getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    fs::copy(Examples / "example.scene.json", Folder / "example.scene.json");
    fs::copy(Examples / "textures", Folder / "textures");
    // A failed run is recorded as a test failure but still returns the path. The test then
    // continues and notices the missing file when it is read.
    auto Export = [&](const char* Name, const std::string& Options) {
        fs::path Output = Folder / Name;
        command_result Result = Scenehost("export '" + (Folder / "example.scene.json").string() +
                                          "' -o '" + Output.string() + "' " + Options);
        EXPECT_EQ(Result.Status, 0) << Result.Output;
        return Output;
    };
    // The first export chooses S3TC with MIP levels and saves that into the document.
    fs::path Default =
        Export("default.kv2", "--save --set 'Textures/No alpha=4-bit S3TC no alpha' "
                              "--set 'Textures/Alpha=8-bit S3TC interpolated alpha' "
                              "--set 'Textures/Normal/bump without alpha=4-bit S3TC no alpha' "
                              "--set 'Textures/Normal/bump with alpha=8-bit S3TC auto alpha' "
                              "--set 'Textures/Generate MIP maps=on'");
    fs::path Reference = Export("reference.kv2", "--set 'Textures/Texture encoder=Reference'");
    // Neither this export nor the one before it saves, so both start from the same stored formats
    // and differ in the encoder setting alone.
    fs::path Quality = Export("quality.kv2", "--set 'Textures/Texture encoder=High quality'");
    EXPECT_TRUE(ReadText(Default) == ReadText(Reference));

    // Index 0 collects the levels of the reference file and index 1 those of the high quality one.
    // They are compared by position, which works because both come from the same scene.
    std::vector<std::vector<uint8_t>> Levels[2];
    const fs::path* Files[2] = {&Reference, &Quality};
    for (int F = 0; F < 2; ++F) {
        kovalt2::File* Read = KovaltReadEntireFile(Files[F]->c_str());
        ASSERT_NE(Read, nullptr) << KovaltGetLastError();
        kovalt2::file_info* Info = KovaltGetFileInfo(Read);
        for (int32_t T = 0; T < Info->TextureCount; ++T) {
            const kovalt2::texture& Texture = *Info->Textures[T];
            // Textures without an image or in another encoding are left out, as the comparison is
            // about S3TC blocks.
            if (Texture.ImageCount == 0 || Texture.Encoding != S3TCTextureEncoding) {
                continue;
            }
            const kovalt2::texture_image& Image = Texture.Images[0];
            EXPECT_GT(Image.MIPLevelCount, 1);
            for (int32_t L = 0; L < Image.MIPLevelCount; ++L) {
                const kovalt2::texture_mip_level& Level = Image.MIPLevels[L];
                // The pixels are copied, because they belong to the file that is freed below,
                // before the comparison.
                Levels[F].emplace_back(Level.Pixels, Level.Pixels + Level.PixelCount);
            }
        }
        KovaltFreeFile(Read);
    }
    ASSERT_FALSE(Levels[0].empty());
    // Stops the test here when the counts differ, since the loop below indexes both lists by the
    // size of the first.
    ASSERT_EQ(Levels[0].size(), Levels[1].size());
    int Differ = 0;
    for (size_t L = 0; L < Levels[0].size(); ++L) {
        EXPECT_EQ(Levels[0][L].size(), Levels[1][L].size());
        // Counts the levels whose bytes differ. A single one is enough, since some levels may come
        // out the same from both encoders, while the sizes must agree in every case.
        Differ += Levels[0][L] != Levels[1][L] ? 1 : 0;
    }
    EXPECT_GT(Differ, 0);
    fs::remove_all(Folder);
}

} // namespace
