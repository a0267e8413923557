// The settings tree: lookups through ancestors, pushes, tree blocks and settings files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"
#include "kovalt_max7/rt/kovalt_log.h"

using namespace kovalt;

namespace {

// Builds small settings trees in memory and checks lookups, pushes from a category to its items,
// and a round trip through a file. Values live in requesters attached to nodes; a node without one
// borrows from its nearest ancestor. A category holds a value and its items hold their own copies,
// so a change reaches them by a push or by loading a file, and a locked item keeps its value
// unless the push is forced. The fixture gives each test an empty folder and collects log
// messages, which the failure tests read to tell one refusal from another.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// A scene's tree in miniature: root, File, and Meshes with two mesh items.
struct small_tree {
    // Created by the member initializer, so it exists before the constructor body runs. All nodes
    // and requesters below come from it, and the destructor frees them by freeing the arena alone.
    kovalt_memory_arena* Arena = NewArena();
    kovalt_settings_node* Root = nullptr;
    kovalt_settings_node* File = nullptr;
    kovalt_settings_node* Meshes = nullptr;
    kovalt_settings_node* Box = nullptr;
    kovalt_settings_node* Sphere = nullptr;

    small_tree() {
        Root = NewSettingsNode(Arena, nullptr, "Settings", CreateRootSettings(Arena));
        File = NewSettingsNode(Arena, Root, "File", CreateFileSettings(Arena));
        Meshes = NewSettingsNode(Arena, Root, "Meshes", CreateMeshSettings(Arena));
        // Each item gets its own clone of the category's requester. Sharing the pointer would make
        // a lock or value set on one item appear on its sibling and on Meshes too.
        Box = NewSettingsNode(Arena, Meshes, "Box01", CloneRequester(Arena, Meshes->Requester));
        Sphere =
            NewSettingsNode(Arena, Meshes, "Sphere01", CloneRequester(Arena, Meshes->Requester));
    }
    ~small_tree() { FreeArena(Arena); }
    // Sizes the buffer with TreeByteSize and expects the writer to report the same byte count, so
    // the two functions must agree for a given depth. Depth 1 already takes in the categories
    // under the root; the tests use 3 to cover the items as well.
    std::vector<uint8_t> Block(int Depth) const {
        std::vector<uint8_t> Bytes(size_t(TreeByteSize(Root, Depth)));
        EXPECT_EQ(WriteSettingsTree(Root, Depth, Bytes.data()), int64_t(Bytes.size()));
        return Bytes;
    }
};

class SettingsTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart. Anything left under the same name
        // is deleted first, because one test counts the entries in this folder.
        Folder = std::filesystem::temp_directory_path() /
                 ("kovalt-settings-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
        Saved = GetLogCallback();
        // The callback receives a pointer to this fixture's Messages, so it must be replaced
        // before the fixture is destroyed; TearDown does so by restoring Saved.
        SetLogCallback({&Receive, &Messages});
    }
    void TearDown() override {
        SetLogCallback(Saved);
        std::filesystem::remove_all(Folder);
    }
    // Static, because the log callback is a plain function and a pointer; the fixture's vector
    // comes back through UserData.
    static void Receive(int, int, const char* Message, void* UserData) {
        static_cast<std::vector<std::string>*>(UserData)->push_back(Message);
    }
    std::filesystem::path Folder;
    kovalt_log_callback Saved{};
    std::vector<std::string> Messages;
};

TEST_F(SettingsTreeTest, LookupsUseTheNearestRequester) {
    small_tree Tree;
    kovalt_settings_node* Bare = NewSettingsNode(Tree.Arena, Tree.Box, "No requester", nullptr);
    // Comparing pointers shows that the node without a requester reaches Box's own item, not a
    // copy of it.
    EXPECT_EQ(FindSetting(Bare, 8), FindSetting(Tree.Box, 8));
    EXPECT_EQ(FindCategoryNode(Tree.Root, FileSettingsId), Tree.File);
    EXPECT_EQ(FindCategoryNode(Tree.Root, 12345), nullptr);
    EXPECT_EQ(GetChoice(Tree.File, SettingFileCompression), OptionPakko1Compression);
    EXPECT_EQ(GetSettingInteger(Tree.File, SettingVertexObjectAlignment), 32);
    // Labels match without regard to case.
    EXPECT_EQ(FindSettingByLabel(Tree.Box, "bones PER vertex"), FindSetting(Tree.Box, 8));
    EXPECT_TRUE(IsDataExported(Tree.Box));
    SetSettingInteger(FindSetting(Tree.Box, SettingIncludeReference), 0);
    EXPECT_FALSE(IsDataExported(Tree.Box));
    // An id found nowhere up the tree reads as 0, so a caller can't tell it from a stored 0 by the
    // value alone.
    EXPECT_EQ(GetSettingInteger(Tree.Box, 424242), 0);
}

TEST_F(SettingsTreeTest, SettingPushedDownThroughAnOptionReachesUnlockedItems) {
    small_tree Tree;
    kovalt_settings_node* Textures =
        NewSettingsNode(Tree.Arena, Tree.Root, "Textures", CreateTextureSettings(Tree.Arena));
    kovalt_settings_node* Stone = NewSettingsNode(Tree.Arena, Textures, "stone.png",
                                                  CloneRequester(Tree.Arena, Textures->Requester));
    kovalt_settings_node* Grass = NewSettingsNode(Tree.Arena, Textures, "grass.png",
                                                  CloneRequester(Tree.Arena, Textures->Requester));
    kovalt_requester_item* Format = FindSetting(Textures, SettingNoAlphaFormat);
    // The level sits one requester deeper: the format setting offers options, and option 134
    // carries a child requester that holds it.
    kovalt_requester_item* Level = FindRequesterSetting(
        FindChildRequester(Format->Choice.Options, 134), SettingVeskCompression);
    int32_t Path[8];
    // A path alternates setting id and option id from the outside in, so one nested setting takes
    // three entries: format, 134, level.
    ASSERT_EQ(SettingPath(Textures->Requester, Level, Path, 8), 3);
    EXPECT_EQ(Path[0], SettingNoAlphaFormat);
    EXPECT_EQ(Path[1], 134);
    EXPECT_EQ(Path[2], SettingVeskCompression);

    // Paths hold ids, not pointers, so the path computed on the Textures requester also finds the
    // matching item in Grass's clone.
    FindSettingByPath(Grass->Requester, Path, 3)->Locked = true;
    SetSettingInteger(Level, 50);
    PushSettingDown(Path, 3, Level, Textures, true, false);
    EXPECT_EQ(GetOptionSetting(Stone, SettingNoAlphaFormat, SettingVeskCompression), 50);
    // Grass is locked and keeps the 15 it was cloned with, while unlocked Stone takes 50.
    EXPECT_EQ(GetOptionSetting(Grass, SettingNoAlphaFormat, SettingVeskCompression), 15);
    // The other texture formats keep their own level.
    EXPECT_EQ(GetOptionSetting(Stone, SettingAlphaFormat, SettingVeskCompression), 15);

    // A lock toggle pushes with force below: the lock and the value reach every item.
    Level->Locked = true;
    PushSettingDown(Path, 3, Level, Textures, true, true);
    // Grass was locked at 15 and now reads 50, so force overrides the lock that stopped the first
    // push.
    EXPECT_EQ(GetOptionSetting(Grass, SettingNoAlphaFormat, SettingVeskCompression), 50);
    EXPECT_TRUE(FindSettingByPath(Stone->Requester, Path, 3)->Locked);
}

TEST_F(SettingsTreeTest, DefaultsSavedAndLoadedChangeNothing) {
    small_tree Tree;
    std::vector<uint8_t> Before = Tree.Block(3);
    std::string Path = (Folder / "defaults.kes").string();
    ASSERT_TRUE(SaveSettingsFile(Tree.Root, Path.c_str()));
    // The file is exactly the depth 1 block: values of single items such as Box01 are not saved.
    EXPECT_EQ(ReadBytes(Path), Tree.Block(1));
    ASSERT_TRUE(LoadSettingsFile(Tree.Root, Path.c_str()));
    // Loading pushes category values down to the items, so equality at depth 3 shows that pushing
    // defaults over defaults alters no item.
    EXPECT_EQ(Tree.Block(3), Before);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(SettingsTreeTest, LoadedCategoryValueReachesUnlockedItemsOnly) {
    std::string Path = (Folder / "two-bones.kes").string();
    {
        // The source tree is gone before the target is built, so the file is the only way the 2
        // can travel.
        small_tree Source;
        SetSettingInteger(FindSetting(Source.Meshes, 8), 2);
        ASSERT_TRUE(SaveSettingsFile(Source.Root, Path.c_str()));
    }
    small_tree Tree;
    kovalt_requester_item* Locked = FindSetting(Tree.Sphere, 8);
    // 3 differs from the 2 in the file, so a push that ignored the lock would show up at the end.
    SetSettingInteger(Locked, 3);
    Locked->Locked = true;
    ASSERT_TRUE(LoadSettingsFile(Tree.Root, Path.c_str()));
    EXPECT_EQ(GetSettingInteger(Tree.Meshes, 8), 2);
    EXPECT_EQ(GetSettingInteger(Tree.Box, 8), 2);
    EXPECT_EQ(GetSettingInteger(Tree.Sphere, 8), 3);
}

TEST_F(SettingsTreeTest, CorruptSettingsFilesAreRefused) {
    small_tree Source;
    std::string Good = (Folder / "good.kes").string();
    ASSERT_TRUE(SaveSettingsFile(Source.Root, Good.c_str()));
    std::vector<uint8_t> Bytes = ReadBytes(Good);
    std::filesystem::path Bad = Folder / "bad.kes";

    std::vector<std::vector<uint8_t>> Corrupt;
    // Cuts the good file at lengths 0, 5, 10 and so on. The bound is strict, so the intact file is
    // not among them.
    for (size_t Length = 0; Length < Bytes.size(); Length += 5) {
        Corrupt.emplace_back(Bytes.begin(), Bytes.begin() + Length);
    }
    std::vector<uint8_t> WrongMagic = Bytes;
    // Flipping every bit guarantees a different first byte whatever its value was.
    WrongMagic[0] ^= 0xFF;
    Corrupt.push_back(WrongMagic);
    for (const std::vector<uint8_t>& Content : Corrupt) {
        WriteBytes(Bad, Content);
        // A new tree for each content keeps one refused load from affecting the next, and clearing
        // Messages ties the logged error to this content.
        small_tree Tree;
        Messages.clear();
        EXPECT_FALSE(LoadSettingsFile(Tree.Root, Bad.string().c_str())) << Content.size();
        ASSERT_FALSE(Messages.empty());
        EXPECT_NE(Messages.back().find("Corrupted settings data encountered"), std::string::npos);
    }

    small_tree Tree;
    Messages.clear();
    EXPECT_FALSE(LoadSettingsFile(Tree.Root, (Folder / "missing.kes").string().c_str()));
    // A missing file logs exactly one message, worded differently from corruption, so the two
    // causes can be told apart.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("Unable to open settings file"), std::string::npos);
}

TEST_F(SettingsTreeTest, FailedSaveKeepsThePreviousFile) {
    small_tree Tree;
    std::filesystem::path Path = Folder / "kept.kes";
    WriteBytes(Path, {1, 2, 3});
    // The parent folder doesn't exist, so the file can't be created and the save has to fail.
    std::filesystem::path Unwritable = Folder / "no-such-folder" / "x.kes";
    EXPECT_FALSE(SaveSettingsFile(Tree.Root, Unwritable.string().c_str()));
    ASSERT_FALSE(Messages.empty());
    EXPECT_NE(Messages.back().find("Unable to write settings file"), std::string::npos);
    EXPECT_EQ(ReadBytes(Path), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(SaveSettingsFile(Tree.Root, Path.string().c_str()));
    EXPECT_EQ(ReadBytes(Path), Tree.Block(1));
    // The iterator isn't recursive and kept.kes is the one entry expected: the successful save
    // leaves no extra file beside it, and the failed one didn't create its missing folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
