// The settings window's state: the contents list, navigation, the panel of the selected items,
// edits pushed onto them, the window's layout, its stored size and the Files menu.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_settings_window.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

using namespace kovalt;

namespace {

// Root > File, Meshes (Box01, sphere02), Models (Hero > 2 bones, Prop > 1 bone), Textures.
struct settings_fixture : ::testing::Test {
    // Members are initialized in declaration order, and the tree depends on it: the arena comes
    // first because nodes and requesters are allocated from it, then the root, then each category
    // before its items. Moving a child above its parent would pass an uninitialized pointer.
    kovalt_memory_arena* Arena = NewArena();
    kovalt_settings_node* Root =
        NewSettingsNode(Arena, nullptr, "Settings", CreateRootSettings(Arena));
    kovalt_settings_node* File = Category("File", CreateFileSettings(Arena));
    kovalt_settings_node* Meshes = Category("Meshes", CreateMeshSettings(Arena));
    kovalt_settings_node* Box = Item(Meshes, "Box01");
    kovalt_settings_node* Sphere = Item(Meshes, "sphere02");
    kovalt_settings_node* Models = Category("Models", CreateModelSettings(Arena));
    kovalt_settings_node* Hero = Item(Models, "Hero");
    kovalt_settings_node* Prop = Item(Models, "Prop");
    kovalt_settings_node* HeroBones[2] = {Item(Hero, "Hip"), Item(Hero, "Spine")};
    kovalt_settings_node* PropBone = Item(Prop, "Lid");
    kovalt_settings_node* Textures = Category("Textures", CreateTextureSettings(Arena));
    // Stays null until Open() runs, so a test can alter the tree first. The destructor uses null
    // to mean there is nothing to close.
    kovalt_settings_window* Window = nullptr;

    kovalt_settings_node* Category(const char* Name, kovalt_requester* Requester) {
        return NewSettingsNode(Arena, Root, Name, Requester);
    }
    // Gives the item its own clone of the requester in effect for its parent, taken at this
    // moment. A value a test writes into the parent later does not show up in the item unless the
    // window pushes it down.
    kovalt_settings_node* Item(kovalt_settings_node* Parent, const char* Name) {
        return NewSettingsNode(Arena, Parent, Name,
                               CloneRequester(Arena, EffectiveRequester(Parent)));
    }
    void Open() { Window = CreateSettingsWindow(Root, nullptr); }
    // The window goes before the arena because it points at nodes living there, and closing it
    // writes the size and the close flag back into the root's settings.
    ~settings_fixture() override {
        if (Window) {
            CloseSettingsWindow(Window);
        }
        FreeArena(Arena);
    }
    std::vector<std::string> RowNames() const {
        std::vector<std::string> Names;
        for (const kovalt_list_row& Row : Window->Rows) {
            Names.push_back(Row.Node->Name);
        }
        return Names;
    }
    // Gives the row in the list as it is sorted now, for the level now open. A node of another
    // level yields -1, so a test has to navigate to the parent before asking for a child's row.
    int RowOf(const kovalt_settings_node* Node) const {
        for (size_t Index = 0; Index < Window->Rows.size(); ++Index) {
            if (Window->Rows[Index].Node == Node) {
                return int(Index);
            }
        }
        return -1;
    }
    // Turns nodes into row numbers, keeping the order given, so tests need not know how the list
    // is sorted.
    void Select(std::vector<const kovalt_settings_node*> Nodes) {
        std::vector<int> Rows;
        for (const kovalt_settings_node* Node : Nodes) {
            Rows.push_back(RowOf(Node));
        }
        SelectRows(Window, Rows);
    }
    // Looks in the node's own requester and does not climb to the parent. The tests dereference
    // the result directly, so the id has to be one that this kind of node carries.
    static kovalt_requester_item* Setting(kovalt_settings_node* Node, int32_t Id) {
        return FindRequesterSetting(Node->Requester, Id);
    }
};

using SettingsWindowTest = settings_fixture;

TEST_F(SettingsWindowTest, ListShowsTheLevelSortedByNameWithItsColumns) {
    Open();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"File", "Meshes", "Models", "Textures"}));
    EXPECT_STREQ(ItemColumnTitle(Window), "Settings");
    EXPECT_EQ(Window->ShownRequester, nullptr);

    // These edits come after the window was opened, yet the checks below see them, because
    // RowColumnText is asked about the node and not about a stored row. Clearing the data flag
    // leaves "name only", while clearing the reference flag empties the column even though
    // Sphere's data flag was not touched.
    Setting(Box, SettingIncludeData)->Checkbox.Value = 0;
    Setting(Sphere, SettingIncludeReference)->Checkbox.Value = 0;
    // Two locked settings on Box make its locked count "2"; Meshes, its parent, still reports "0".
    Setting(Box, SettingIncludeArtToolData)->Locked = true;
    Setting(Box, SettingIncludeData)->Locked = true;
    struct {
        const kovalt_settings_node* Node;
        const char* Included;
        const char* Locked;
        const char* SubItems;
    } Cases[] = {
        {Meshes, "yes", "0", "2"},
        {Box, "name only", "2", "0"},
        {Sphere, "", "0", "0"},
        {Hero, "yes", "0", "2"},
    };
    // Sub-items count children: Meshes has two meshes and Hero two bones, while Box and Sphere
    // have none.
    for (const auto& Case : Cases) {
        EXPECT_EQ(RowColumnText(Case.Node, ColumnItem), Case.Node->Name);
        EXPECT_EQ(RowColumnText(Case.Node, ColumnIncluded), Case.Included) << Case.Node->Name;
        EXPECT_EQ(RowColumnText(Case.Node, ColumnLockedProperties), Case.Locked);
        EXPECT_EQ(RowColumnText(Case.Node, ColumnSubItems), Case.SubItems);
    }
}

// Four meshes are prepared so that each column puts a different row at a checked position: ZED has
// two children, apple has one and an empty Included text, Box01 is name only, and sphere02 has the
// single lock.
TEST_F(SettingsWindowTest, HeaderClicksSortEachColumnItsOwnWay) {
    kovalt_settings_node* Zed = Item(Meshes, "ZED");
    kovalt_settings_node* Apple = Item(Meshes, "apple");
    Item(Zed, "Part");
    Item(Zed, "Part2");
    Item(Apple, "Part");
    Setting(Box, SettingIncludeData)->Checkbox.Value = 0;        // name only
    Setting(Apple, SettingIncludeReference)->Checkbox.Value = 0; // empty
    Setting(Sphere, SettingIncludeData)->Locked = true;
    Open();
    OpenRowOnDoubleClick(Window, RowOf(Meshes));
    // Case is ignored here: a plain byte comparison would give Box01, ZED, apple, sphere02.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"apple", "Box01", "sphere02", "ZED"}));
    // Larger counts come first: ZED with 2, then apple with 1. Box01 and sphere02 tie at 0, so
    // their order is left unchecked.
    SortSettingsList(Window, ColumnSubItems);
    EXPECT_EQ(RowNames()[0], "ZED");
    EXPECT_EQ(RowNames()[1], "apple");
    // Rows showing "yes" lead, then "name only", then empty. ZED and sphere02 tie on "yes", so the
    // test looks at the two last rows.
    SortSettingsList(Window, ColumnIncluded);
    EXPECT_EQ(RowNames().back(), "apple");
    EXPECT_EQ(RowNames()[RowNames().size() - 2], "Box01");
    SortSettingsList(Window, ColumnLockedProperties);
    EXPECT_EQ(RowNames()[0], "sphere02");
    SortSettingsList(Window, ColumnItem);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"apple", "Box01", "sphere02", "ZED"}));
}

TEST_F(SettingsWindowTest, NavigationMovesThroughLevelsAndTheLocationFollows) {
    Open();
    EXPECT_FALSE(CanGoBack(Window));
    EXPECT_EQ(LocationText(Window), "Settings");
    EXPECT_FALSE(OpenRowOnDoubleClick(Window, RowOf(File))); // no children: nothing happens
    EXPECT_EQ(Window->Current, Root);

    EXPECT_TRUE(OpenRowOnDoubleClick(Window, RowOf(Models)));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Hero", "Prop"}));
    EXPECT_EQ(LocationText(Window), "Settings\\Models");
    Select({Hero});
    EXPECT_TRUE(OpenSelectedRow(Window));
    EXPECT_EQ(LocationText(Window), "Settings\\Models\\Hero");
    Select({HeroBones[1]});
    EXPECT_TRUE(OpenSelectedRow(Window)); // Enter opens a row without children too
    EXPECT_TRUE(Window->Rows.empty());
    EXPECT_TRUE(CanGoBack(Window));
    EXPECT_EQ(Window->ShownRequester, nullptr); // the instruction text shows

    // Three levels were entered, Models, Hero and Spine, so three steps back reach the root and
    // the fourth has to fail.
    EXPECT_TRUE(GoBack(Window));
    EXPECT_TRUE(GoBack(Window));
    EXPECT_TRUE(GoBack(Window));
    EXPECT_EQ(Window->Current, Root);
    EXPECT_FALSE(GoBack(Window));
    // The root's own settings never reach the panel.
    Select({File, Meshes, Models, Textures});
    EXPECT_EQ(FindRequesterSetting(Window->ShownRequester, SettingMainWindowWidth), nullptr);
}

TEST_F(SettingsWindowTest, SeveralSelectedRowsShowTheirCommonSettingsWithTheFirstValues) {
    // The value differs from the default in Meshes alone, and Meshes is the first row selected, so
    // the 0 expected in the panel shows whose value was taken.
    Setting(Meshes, SettingIncludeArtToolData)->Checkbox.Value = 0;
    Open();
    Select({Meshes, Textures});
    ASSERT_NE(Window->ShownRequester, nullptr);
    EXPECT_EQ(
        FindRequesterSetting(Window->ShownRequester, SettingIncludeArtToolData)->Checkbox.Value, 0);
    // A shown setting has to exist in both categories; one that belongs to just Meshes or just
    // Textures would fail here, with its label in the message.
    for (kovalt_requester_item* S = Window->ShownRequester->FirstSetting; S; S = S->Next) {
        EXPECT_NE(FindRequesterSetting(Textures->Requester, S->Id), nullptr) << S->Label;
        EXPECT_NE(FindRequesterSetting(Meshes->Requester, S->Id), nullptr) << S->Label;
    }
    // The copy is the panel's own: editing it leaves the tree alone until pushed.
    kovalt_requester_item* Shown =
        FindRequesterSetting(Window->ShownRequester, SettingIncludeArtToolData);
    EXPECT_NE(Shown, Setting(Meshes, SettingIncludeArtToolData));
}

TEST_F(SettingsWindowTest, CheckboxEditReachesTheCategoryAndUnlockedDescendants) {
    // The lock is set on the item before the edit, so Sphere has to keep its 1 while its sibling
    // Box follows Meshes to 0.
    Setting(Sphere, SettingIncludeArtToolData)->Locked = true;
    Open();
    Select({Meshes});
    kovalt_requester* Shown = Window->ShownRequester;
    // The edit takes two steps: SetCheckbox changes the panel's copy, and ApplySettingsChange
    // carries its result to the selected nodes and their descendants.
    ApplySettingsChange(
        Window, SetCheckbox(Shown, FindRequesterSetting(Shown, SettingIncludeArtToolData), false));
    EXPECT_EQ(Setting(Meshes, SettingIncludeArtToolData)->Checkbox.Value, 0);
    EXPECT_EQ(Setting(Box, SettingIncludeArtToolData)->Checkbox.Value, 0);
    EXPECT_EQ(Setting(Sphere, SettingIncludeArtToolData)->Checkbox.Value, 1); // locked
}

// A lock change differs from a checkbox edit in that it overrides descendants that are already
// locked, and it carries the value along with the lock.
TEST_F(SettingsWindowTest, LockToggleWithTwoModelsReachesTheirBonesWithTheFirstValue) {
    // Hero's bones were cloned when the fixture was built, before this write, so the 0 they end up
    // with can come only from the push. Prop and its bone also take Hero's 0, as Hero is first in
    // the selection.
    Setting(Hero, SettingIncludeArtToolData)->Checkbox.Value = 0;
    Setting(PropBone, SettingIncludeArtToolData)->Locked = true; // forced all the same
    Open();
    OpenRowOnDoubleClick(Window, RowOf(Models));
    Select({Hero, Prop});
    kovalt_requester* Shown = Window->ShownRequester;
    ApplySettingsChange(
        Window, ToggleLock(Shown, FindRequesterSetting(Shown, SettingIncludeArtToolData), true));
    for (kovalt_settings_node* Node : {Hero, Prop, HeroBones[0], HeroBones[1], PropBone}) {
        kovalt_requester_item* S = Setting(Node, SettingIncludeArtToolData);
        EXPECT_TRUE(S->Locked) << Node->Name;
        EXPECT_EQ(S->Checkbox.Value, 0) << Node->Name;
    }
    EXPECT_EQ(RowColumnText(Hero, ColumnLockedProperties), "1");
    // The push goes downwards from the selected rows; the category above them stays unlocked.
    EXPECT_FALSE(Setting(Models, SettingIncludeArtToolData)->Locked);
}

TEST_F(SettingsWindowTest, StoredWindowSizeIsLimitedAndCloseWhenCompleteKept) {
    // Width is held to 600..4096 and height to 300..4096 when stored: 500 x 200 becomes 600 x 300,
    // 5000 x 9000 becomes 4096 x 4096, and 640 x 480 passes unchanged.
    struct {
        int32_t Width, Height, StoredWidth, StoredHeight;
    } Cases[] = {{640, 480, 640, 480}, {500, 200, 600, 300}, {5000, 9000, 4096, 4096}};
    for (const auto& Case : Cases) {
        Open();
        EXPECT_EQ(Window->Width, Cases[0].Width); // 640 x 480 by default, or as stored last
        Window->Width = Case.Width;
        Window->Height = Case.Height;
        // Flipped instead of set, so the value expected after closing always differs from the one
        // the window opened with.
        Window->CloseWhenComplete = !Window->CloseWhenComplete;
        // Read before the close, as the window must not be touched afterwards.
        bool Closing = Window->CloseWhenComplete;
        CloseSettingsWindow(Window);
        // Cleared so that the fixture's destructor does not close the same window a second time.
        Window = nullptr;
        EXPECT_EQ(GetSettingInteger(Root, SettingMainWindowWidth), Case.StoredWidth);
        EXPECT_EQ(GetSettingInteger(Root, SettingMainWindowHeight), Case.StoredHeight);
        EXPECT_EQ(GetSettingBool(Root, SettingAutoCloseOnExit), Closing);
        // Puts the stored size back, because the next pass opens from it and expects a width of
        // 640 again.
        SetSettingInteger(FindSetting(Root, SettingMainWindowWidth), 640);
        SetSettingInteger(FindSetting(Root, SettingMainWindowHeight), 480);
    }
}

TEST(SettingsWindowLayoutTest, PlacesListPanelDividerAndButtons) {
    const int32_t H = 12;
    kovalt_settings_label_widths Labels = {24, 110, 36, 36};
    kovalt_settings_layout L = LayoutSettingsWindow({0, 0, 800, 500}, H, 0.5f, Labels);
    // The divider moves between a quarter and three quarters of the 800 wide client area. At 0.5
    // its centre is 200 + 0.5 * 400 = 400, and it takes 3 on each side, so the list ends at 397
    // and the panel starts at 403.
    EXPECT_EQ(L.DividerMin, 200);
    EXPECT_EQ(L.DividerMax, 600);
    EXPECT_EQ(L.List.Left, 4);
    EXPECT_EQ(L.List.Top, 15 + 6 + 4);
    EXPECT_EQ(L.List.Bottom, 500 - 15 - 6 - 4);
    EXPECT_EQ(L.List.Right, 200 + 200 - 3);
    EXPECT_EQ(L.Panel.Left, L.List.Right + 6);
    EXPECT_EQ(L.Panel.Right, 796);
    EXPECT_EQ(L.Divider.Left, L.List.Right);
    EXPECT_EQ(L.Divider.Right, L.Panel.Left);
    EXPECT_EQ(L.Cancel.Right, 796);
    // Button widths follow their labels: 36 gives 76 for Cancel and 24 gives 64 for Back, 40 more
    // in both cases. The check box adds 30 to its 110.
    EXPECT_EQ(L.Cancel.Left, 796 - 76);
    EXPECT_EQ(L.Export.Right, L.Cancel.Left - 6);
    EXPECT_EQ(L.Cancel.Top, 500 - 15 - 6);
    EXPECT_EQ(L.Cancel.Bottom, 494);
    EXPECT_EQ(L.CloseWhenComplete.Right, 4 + 140);
    EXPECT_EQ(L.Back.Right, 4 + 64);
    EXPECT_EQ(L.Location.Left, L.Back.Right + 6);
    EXPECT_EQ(L.Back.Top, 6);
    EXPECT_EQ(L.Back.Bottom, L.List.Top - 6);
    // The divider: dragging maps the pointer into [0, 1] between its limits.
    EXPECT_FLOAT_EQ(DividerProportion(L, 300), 0.25f);
    EXPECT_FLOAT_EQ(DividerProportion(L, 10), 0.0f);
    EXPECT_FLOAT_EQ(DividerProportion(L, 790), 1.0f);
    EXPECT_EQ(LayoutSettingsWindow({0, 0, 800, 500}, H, 1.0f, Labels).List.Right, 600 - 3);
}

// ---- The Files menu ------------------------------------------------------------------------

std::string ChosenPath;
// Stands in for the file dialog: answers at once with ChosenPath and reports success, so a menu
// action runs without user input. A test sets the path before each action.
bool ChooseTheTestPath(void*, bool, const char*, int BufferSize, char* Buffer, const char*,
                       const char*) {
    std::strncpy(Buffer, ChosenPath.c_str(), size_t(BufferSize) - 1);
    return true;
}
const kovalt_file_dialog_view ChoosingView = {ChooseTheTestPath, nullptr};

std::vector<std::string> BoxesShown;
// Joins caption and text into one string, so a test can compare the boxes shown, their wording and
// their order in a single check.
void RecordBox(void*, const char* Caption, const char* Text, bool) {
    BoxesShown.push_back(std::string(Caption) + ": " + Text);
}
const kovalt_message_box_view RecordingBoxes = {RecordBox, nullptr};

struct SettingsFilesMenuTest : settings_fixture {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    std::filesystem::path Folder =
        std::filesystem::temp_directory_path() / ("kovalt-files-menu-" + std::to_string(getpid()));
    SettingsFilesMenuTest() {
        std::filesystem::create_directories(Folder);
        SetFileDialogView(&ChoosingView);
        SetMessageBoxView(&RecordingBoxes);
        // The list is a global and outlives a test, so boxes recorded earlier have to be dropped
        // here.
        BoxesShown.clear();
    }
    // Runs before the base destructor, so the views are already reset when the fixture closes the
    // window.
    ~SettingsFilesMenuTest() override {
        SetFileDialogView(nullptr);
        SetMessageBoxView(nullptr);
        std::filesystem::remove_all(Folder);
    }
};

TEST_F(SettingsFilesMenuTest, SavesAndLoadsTopLevelSettingsAndReportsFailures) {
    EXPECT_STREQ(SettingsFileName(), "settings.kes");
    Open();
    ChosenPath = (Folder / "studio.kes").string();
    Setting(Meshes, SettingIncludeArtToolData)->Checkbox.Value = 0;
    // Entry 1 of the menu saves and entry 0 loads.
    ASSERT_TRUE(FilesMenu[1].Action(Window));
    EXPECT_EQ(SettingsFileName(), ChosenPath); // remembered for the next dialog
    EXPECT_TRUE(std::filesystem::exists(ChosenPath));

    // Both values are moved away from the saved 0, so finding 0 again proves that the load wrote
    // them. Box gets it through the push from Meshes.
    Setting(Meshes, SettingIncludeArtToolData)->Checkbox.Value = 1;
    Setting(Box, SettingIncludeArtToolData)->Checkbox.Value = 1;
    ASSERT_TRUE(FilesMenu[0].Action(Window));
    EXPECT_EQ(Setting(Meshes, SettingIncludeArtToolData)->Checkbox.Value, 0);
    EXPECT_EQ(Setting(Box, SettingIncludeArtToolData)->Checkbox.Value, 0); // pushed down
    EXPECT_TRUE(BoxesShown.empty());

    // Opens a level below the root first: a failed load that reset the navigation or rebuilt the
    // list would then show in the row names.
    OpenRowOnDoubleClick(Window, RowOf(Meshes));
    ChosenPath = (Folder / "missing.kes").string();
    EXPECT_FALSE(FilesMenu[0].Action(Window));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Box01", "sphere02"})); // list as it was
    // The parent folder does not exist, so the file cannot be created and the save has to fail.
    ChosenPath = (Folder / "no-such-folder" / "x.kes").string();
    EXPECT_FALSE(FilesMenu[1].Action(Window));
    // One box per failure, the read before the write.
    EXPECT_EQ(BoxesShown,
              (std::vector<std::string>{"Kovalt Fatal Error: Unable to read settings file",
                                        "Kovalt Fatal Error: Unable to write settings file"}));
}

} // namespace
