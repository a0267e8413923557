/*
 * Keeps the state behind the export settings window and carries out the actions a view asks for,
 * with no drawing of its own. RunSettingsWindow builds the state, hands it to the installed view
 * and stores the window's own settings back once the view returns, so a view has to be installed
 * first. Moving to another level sets Current, refills Rows from its children and rebuilds the
 * panel, which drops the selection. The panel shows a copy of requesters held in the window's
 * arena, whereas edits go to the selected nodes themselves.
 */
#include "kovalt_max7/export/kovalt_settings_window.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

namespace kovalt {

// Indexed by kovalt_list_column, so the order must match that enum. The first title is a fallback
// for levels without a ChildListTitle.
const char* const ListColumnTitles[ListColumnCount] = {"Item", "Included", "Locked Properties",
                                                       "Sub-items"};

const char* const EmptyPanelText =
    "Select an item from the contents window on the left and its properties will appear here.  "
    "If you select multiple items, only their common properties will be shown.\n\n"
    "Double-clicking on an item in the contents window will bring up a list of its sub-items if "
    "it has any.  Use the 'Back' button to move up from a sub-item list.";

const kovalt_control_help BackHelp = {
    "Back", "Pressing this button moves the contents list up one level, to the list that holds "
            "the item whose sub-items are shown now."};
const kovalt_control_help LocationHelp = {
    "Settings location", "The path from the top of the settings down to the items shown in the "
                         "contents list, with each level separated by a backslash."};
const kovalt_control_help CancelHelp = {
    "Cancel", "Pressing this button closes the settings window without exporting.  The scene's "
              "stored settings stay as they were before the window opened."};
const kovalt_control_help ExportHelp = {
    "Export", "Pressing this button stores the settings, as edited, in the scene and exports the "
              "file with them."};
const kovalt_control_help CloseWhenCompleteHelp = {
    "Close when complete", "If this checkbox is checked, the export progress window will "
                           "automatically close itself when the export is complete."};
const kovalt_control_help DividerHelp = {
    "Contents / Settings divider bar",
    "Dragging this bar to the left or right changes the relative sizes of the contents list and "
    "the settings list."};
const kovalt_control_help ContentsListHelp = {
    "Contents List", "The items of the current level of the settings.  Selecting items shows "
                     "their common settings on the right; double-clicking an item with "
                     "sub-items, or pressing Enter, lists its sub-items."};
const kovalt_control_help ColumnHelp[ListColumnCount] = {
    {"Item", "The name of each item at this level of the settings.  Clicking the heading sorts "
             "the items by name."},
    {"Included", "Whether the item is exported: \"yes\" when its data is exported, \"name "
                 "only\" when only a reference to it is, and empty when it is left out."},
    {"Locked Properties", "How many of the item's own settings are locked, so that changes to "
                          "the global properties for its type leave them alone."},
    {"Sub-items", "How many sub-items the item has.  Double-click an item to list them."},
};

const char* const FilesMenuTitle = "Files";

namespace {

// Only the pointer is kept, so an installed view must stay alive until another one, or null,
// replaces it.
const kovalt_settings_window_view* CurrentView = nullptr;

const char* const SettingsFileFilter = "Kovalt Exporter Settings Files (*.kes)";
const char* const SettingsFileExtension = "kes";

// Shared by the load and save dialogs, so a name chosen in one is where the other starts. It
// outlives any single window.
char FileNameBuffer[SettingsFileNameSize] = "settings.kes";

// A cancelled dialog returns true, because false is reserved for a failure whose message has
// already been shown.
bool LoadTopLevelSettings(kovalt_settings_window* Window) {
    if (!AskOpenFileName(Window->ViewWindow, FilesMenu[0].Label, SettingsFileNameSize,
                         FileNameBuffer, SettingsFileFilter, SettingsFileExtension)) {
        return true;
    }
    if (!LoadSettingsFile(Window->Root, FileNameBuffer)) {
        ShowFatalError(Window->ViewWindow, "Unable to read settings file");
        return false;
    }
    // The list and panel still show the state from before the load; refilling them also clears the
    // selection.
    FillSettingsList(Window);
    return true;
}

bool SaveTopLevelSettings(kovalt_settings_window* Window) {
    if (!AskSaveFileName(Window->ViewWindow, FilesMenu[1].Label, SettingsFileNameSize,
                         FileNameBuffer, SettingsFileFilter, SettingsFileExtension)) {
        return true;
    }
    // Root is written, not Current, so the level on show has no effect on what is saved.
    if (!SaveSettingsFile(Window->Root, FileNameBuffer)) {
        ShowFatalError(Window->ViewWindow, "Unable to write settings file");
        return false;
    }
    return true;
}

// Compares like strcmp with only the ASCII letters folded: "Bone" against "bone2" matches for four
// characters, then gives 0 - 50, so the shorter name comes first.
int CompareIgnoringCase(const char* A, const char* B) {
    for (;; ++A, ++B) {
        // Adding 32 turns 'A' to 'Z' into lower case. Other bytes are read as unsigned, so those
        // above 127 sort after the ASCII letters even where char is signed.
        int CharA = (*A >= 'A' && *A <= 'Z') ? *A + 32 : (unsigned char)*A;
        int CharB = (*B >= 'A' && *B <= 'Z') ? *B + 32 : (unsigned char)*B;
        if (CharA != CharB || !CharA) {
            return CharA - CharB;
        }
    }
}

// Ranks by the first letter of IncludedText, so new wording there must keep these first letters or
// be matched here.
int InclusionRank(const kovalt_settings_node* Node) {
    const char* Text = IncludedText(Node);
    return *Text == 'y' ? 0 : (*Text == 'n' ? 1 : 2);
}

// The comparisons are strict, so two equal rows come before each other in neither direction, as
// std::stable_sort requires. The counts use > to put the largest first.
bool RowBefore(const kovalt_list_row& A, const kovalt_list_row& B, kovalt_list_column Column) {
    switch (Column) {
    case ColumnItem:
        return CompareIgnoringCase(A.Node->Name, B.Node->Name) < 0;
    case ColumnIncluded:
        return InclusionRank(A.Node) < InclusionRank(B.Node);
    case ColumnLockedProperties:
        return LockedPropertyCount(A.Node) > LockedPropertyCount(B.Node);
    case ColumnSubItems:
        return SubItemCount(A.Node) > SubItemCount(B.Node);
    }
    return false;
}

// Current has to change first, since FillSettingsList reads its children. Node is taken by value
// because the refill clears the Rows entry it may have come from.
void ShowLevel(kovalt_settings_window* Window, kovalt_settings_node* Node) {
    Window->Current = Node;
    FillSettingsList(Window);
}

} // namespace

// The load and save functions take their dialog titles from entries 0 and 1, so reordering the
// entries means changing those indices too.
const kovalt_menu_item FilesMenu[2] = {
    {"Load top-level settings from file",
     "Selecting this command allows you to load a Kovalt exporter settings file (*.kes) into the "
     "current scene, which will replace all your current settings with the settings from the "
     "file.",
     LoadTopLevelSettings},
    {"Save top-level settings to file",
     "Selecting this command allows you to save the current top-level exporter settings to a "
     "Kovalt export settings file (*.kes).",
     SaveTopLevelSettings},
};

// Hands out the buffer itself, not a copy: writing to it changes where the dialogs start, and at
// most SettingsFileNameSize bytes fit, terminator included.
char* SettingsFileName() {
    return FileNameBuffer;
}

// ---- Opening and closing ------------------------------------------------------------------

void SetSettingsWindowView(const kovalt_settings_window_view* View) {
    CurrentView = View;
}

const kovalt_settings_window_view* GetSettingsWindowView() {
    return CurrentView;
}

// The arena and the window are separate allocations; if the second fails the first is released, so
// a null result leaves nothing to free.
kovalt_settings_window* CreateSettingsWindow(kovalt_settings_node* Root, void* Parent) {
    kovalt_memory_arena* Arena = NewArena();
    void* Memory = Arena ? KOVALT_ALLOCATE(sizeof(kovalt_settings_window)) : nullptr;
    if (!Memory) {
        if (Arena) {
            FreeArena(Arena);
        }
        return nullptr;
    }
    // Value initialisation zeroes the fields not set below: Result starts as SettingsWindowOpen,
    // ShownRequester as null and Dragging as false.
    kovalt_settings_window* Window = new (Memory) kovalt_settings_window{};
    Window->Root = Root;
    Window->Current = Root;
    Window->Arena = Arena;
    Window->Parent = Parent;
    Window->Proportion = 0.5f;
    Window->CloseWhenComplete = GetSettingBool(Root, SettingAutoCloseOnExit);
    Window->Width = GetSettingInteger(Root, SettingMainWindowWidth);
    Window->Height = GetSettingInteger(Root, SettingMainWindowHeight);
    // Comes last because it reads Current and clears the arena while rebuilding the panel.
    FillSettingsList(Window);
    return Window;
}

// Writes the size and the checkbox to Root whatever Result is, so after Cancel as well. Null is
// accepted. Afterwards both the window and its ShownRequester are gone.
void CloseSettingsWindow(kovalt_settings_window* Window) {
    if (!Window) {
        return;
    }
    kovalt_settings_node* Root = Window->Root;
    SetSettingInteger(FindSetting(Root, SettingMainWindowWidth), Window->Width);
    SetSettingInteger(FindSetting(Root, SettingMainWindowHeight), Window->Height);
    SetSettingInteger(FindSetting(Root, SettingAutoCloseOnExit), Window->CloseWhenComplete);
    FreeArena(Window->Arena);
    // The object was made with placement new, so its destructor must be run by hand to release the
    // Rows vector before the block is returned.
    Window->~kovalt_settings_window();
    KOVALT_DEALLOCATE(Window);
}

// The early false returns leave *CloseWhenComplete untouched; once the view has run, it is written
// for Cancel too. The pointer may be null.
bool RunSettingsWindow(kovalt_settings_node* Root, void* Parent, bool* CloseWhenComplete) {
    if (!CurrentView || !CurrentView->Run || !Root) {
        return false;
    }
    kovalt_settings_window* Window = CreateSettingsWindow(Root, Parent);
    if (!Window) {
        return false;
    }
    CurrentView->Run(Window);
    // The outcome must be read before CloseSettingsWindow frees the window.
    bool Export = Window->Result == SettingsWindowExport;
    if (CloseWhenComplete) {
        *CloseWhenComplete = Window->CloseWhenComplete;
    }
    CloseSettingsWindow(Window);
    return Export;
}

// ---- The contents list --------------------------------------------------------------------

const char* IncludedText(const kovalt_settings_node* Node) {
    // Data without the reference gives the same empty text as neither of them.
    bool Reference = GetSettingBool(Node, SettingIncludeReference);
    bool Data = GetSettingBool(Node, SettingIncludeData);
    if (Reference && Data) {
        return "yes";
    }
    return Reference ? "name only" : "";
}

int32_t LockedPropertyCount(const kovalt_settings_node* Node) {
    int32_t Count = 0;
    // A node without a requester of its own counts as 0.
    if (Node->Requester) {
        for (const kovalt_requester_item* Setting = Node->Requester->FirstSetting; Setting;
             Setting = Setting->Next) {
            Count += Setting->Locked ? 1 : 0;
        }
    }
    return Count;
}

int32_t SubItemCount(const kovalt_settings_node* Node) {
    int32_t Count = 0;
    for (const kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        ++Count;
    }
    return Count;
}

std::string RowColumnText(const kovalt_settings_node* Node, kovalt_list_column Column) {
    switch (Column) {
    case ColumnItem:
        return Node->Name ? Node->Name : "";
    case ColumnIncluded:
        return IncludedText(Node);
    case ColumnLockedProperties:
        return std::to_string(LockedPropertyCount(Node));
    case ColumnSubItems:
        return std::to_string(SubItemCount(Node));
    }
    return "";
}

const char* ItemColumnTitle(const kovalt_settings_window* Window) {
    const char* Title = Window->Current->ChildListTitle;
    return Title ? Title : ListColumnTitles[ColumnItem];
}

// Rows point into the tree and copy nothing, so the list must be refilled whenever Current's
// children change.
void FillSettingsList(kovalt_settings_window* Window) {
    Window->Rows.clear();
    for (kovalt_settings_node* Child = Window->Current->FirstChild; Child;
         Child = Child->NextSibling) {
        Window->Rows.push_back({Child, false});
    }
    // A new level starts sorted by name, whatever column was clicked before. The fresh rows are
    // all unselected, so the rebuild then leaves ShownRequester null.
    SortSettingsList(Window, ColumnItem);
    RebuildSettingsPanel(Window);
}

// The stable sort keeps the earlier order among equal rows: sorting by name and then by sub-items
// lists rows with the same count by name. The selected flag travels with its row.
void SortSettingsList(kovalt_settings_window* Window, kovalt_list_column Column) {
    std::stable_sort(Window->Rows.begin(), Window->Rows.end(),
                     [Column](const kovalt_list_row& A, const kovalt_list_row& B) {
                         return RowBefore(A, B, Column);
                     });
}

// Names are collected upwards from Current and joined in reverse, so C, B, A becomes A\B\C.
std::string LocationText(const kovalt_settings_window* Window) {
    std::vector<const char*> Names;
    for (const kovalt_settings_node* Node = Window->Current; Node; Node = Node->Parent) {
        Names.push_back(Node->Name ? Node->Name : "");
        // Ends the path at Root even if Root has a parent of its own.
        if (Node == Window->Root) {
            break;
        }
    }
    std::string Text;
    for (auto Name = Names.rbegin(); Name != Names.rend(); ++Name) {
        Text += Name == Names.rbegin() ? "" : "\\";
        Text += *Name;
    }
    return Text;
}

// Root is the upper limit. The parent test protects GoBack, which passes the parent to ShowLevel,
// where a null would be dereferenced.
bool CanGoBack(const kovalt_settings_window* Window) {
    return Window->Current != Window->Root && Window->Current->Parent;
}

bool OpenRowOnDoubleClick(kovalt_settings_window* Window, int Row) {
    // The range is tested before the index is used, so -1 or an outdated row number beyond the end
    // just gives false.
    if (Row < 0 || Row >= int(Window->Rows.size()) || !Window->Rows[Row].Node->FirstChild) {
        return false;
    }
    ShowLevel(Window, Window->Rows[Row].Node);
    return true;
}

bool OpenSelectedRow(kovalt_settings_window* Window) {
    for (const kovalt_list_row& Row : Window->Rows) {
        if (Row.Selected) {
            // ShowLevel clears Rows, which invalidates Row and the loop's iterators, so the
            // function must return without touching them again.
            ShowLevel(Window, Row.Node);
            return true;
        }
    }
    return false;
}

bool GoBack(kovalt_settings_window* Window) {
    if (!CanGoBack(Window)) {
        return false;
    }
    ShowLevel(Window, Window->Current->Parent);
    return true;
}

// ---- The panel ----------------------------------------------------------------------------

void SelectRows(kovalt_settings_window* Window, const std::vector<int>& Rows) {
    // Clearing every flag first makes the given rows replace the selection; an empty list
    // therefore empties the panel.
    for (kovalt_list_row& Row : Window->Rows) {
        Row.Selected = false;
    }
    for (int Index : Rows) {
        // Indices outside the list are ignored, and a repeated one has no further effect.
        if (Index >= 0 && Index < int(Window->Rows.size())) {
            Window->Rows[Index].Selected = true;
        }
    }
    RebuildSettingsPanel(Window);
}

void RebuildSettingsPanel(kovalt_settings_window* Window) {
    // The previous copy goes away here, so a view must not keep pointers into the old
    // ShownRequester across a rebuild.
    ClearArena(Window->Arena);
    Window->ShownRequester = nullptr;
    for (const kovalt_list_row& Row : Window->Rows) {
        if (!Row.Selected) {
            continue;
        }
        kovalt_requester* Effective = EffectiveRequester(Row.Node);
        if (!Window->ShownRequester) {
            // The copy starts from the first selected row in list order. It has to be a clone
            // because IntersectRequester works on its first argument in place, and the node's
            // requester must stay whole.
            Window->ShownRequester = CloneRequester(Window->Arena, Effective);
            // A failed clone leaves ShownRequester null, which looks the same as an empty
            // selection.
            if (!Window->ShownRequester) {
                return;
            }
        } else {
            IntersectRequester(Window->ShownRequester, Effective);
        }
    }
}

// Works on the nodes and not on ShownRequester, which is only a copy and is not refreshed here. A
// change without a setting or a path is ignored.
void ApplySettingsChange(kovalt_settings_window* Window, const kovalt_requester_change& Change) {
    if (!Change.Setting || Change.PathLength == 0) {
        return;
    }
    for (const kovalt_list_row& Row : Window->Rows) {
        if (Row.Selected && Row.Node->Requester) {
            PushSettingDown(Change.IdPath, Change.PathLength, Change.Setting, Row.Node, true,
                            Change.IsLockChange);
        }
    }
}

// ---- Window layout ------------------------------------------------------------------------

kovalt_settings_layout LayoutSettingsWindow(kovalt_rect Client, int32_t H, float Proportion,
                                            const kovalt_settings_label_widths& Labels) {
    // Example: a client of 0, 0, 800, 600 with H = 16 and Proportion = 0.5 gives RowHeight 20,
    // limits 200 and 600, and a list from 5, 33 to 396, 567. The divider spans 396 to 404: taking
    // H / 4 off the list centres the H / 2 wide bar on 400, halfway between the limits.
    kovalt_settings_layout Layout{};
    Layout.DividerMin = Client.Left + 200;
    Layout.DividerMax = Client.Right - 200;
    int32_t RowHeight = 5 * H / 4;
    Layout.List.Left = Client.Left + H / 3;
    Layout.List.Top = Client.Top + RowHeight + H / 2 + H / 3;
    Layout.List.Bottom = Client.Bottom - RowHeight - H / 2 - H / 3;
    Layout.List.Right = Layout.DividerMin +
                        int32_t(float(Client.Right - Layout.DividerMin - 200) * Proportion) - H / 4;
    Layout.Panel = {Layout.List.Right + H / 2, Layout.List.Top, Client.Right - H / 3,
                    Layout.List.Bottom};
    Layout.Divider = {Layout.List.Right, Layout.List.Top, Layout.Panel.Left, Layout.List.Bottom};

    // The bottom row is placed from the right: Cancel ends at the panel's edge and Export H / 2
    // before it. Buttons are 40 wider than their labels, so a Cancel label of 50 spans 705 to 795
    // in the example.
    int32_t BottomTop = Client.Bottom - RowHeight - H / 2;
    int32_t BottomEnd = Client.Bottom - H / 2;
    int32_t CancelRight = Layout.Panel.Right;
    Layout.Cancel = {CancelRight - (Labels.Cancel + 40), BottomTop, CancelRight, BottomEnd};
    int32_t ExportRight = Layout.Cancel.Left - H / 2;
    Layout.Export = {ExportRight - (Labels.Export + 40), BottomTop, ExportRight, BottomEnd};
    Layout.CloseWhenComplete = {Layout.List.Left, BottomTop,
                                Layout.List.Left + Labels.CloseWhenComplete + 30, BottomEnd};

    // The top row uses the space above the list, 8 to 25 in the example, and the location text
    // takes the width left beside Back.
    int32_t TopRowTop = Client.Top + H / 2;
    int32_t TopRowEnd = Layout.List.Top - H / 2;
    Layout.Back = {Layout.List.Left, TopRowTop, Layout.List.Left + Labels.Back + 40, TopRowEnd};
    Layout.Location = {Layout.Back.Right + H / 2, TopRowTop, Client.Right - H / 3, TopRowEnd};
    return Layout;
}

// Inverse of the list's right edge in LayoutSettingsWindow: with limits 200 and 600, X = 400 gives
// 200 / 400 = 0.5. Positions beyond a limit clamp to it.
float DividerProportion(const kovalt_settings_layout& Layout, int32_t X) {
    int32_t Span = Layout.DividerMax - Layout.DividerMin;
    // A client 400 wide or less leaves no span to divide by.
    if (Span <= 0) {
        return 0.0f;
    }
    return std::clamp(float(X - Layout.DividerMin) / float(Span), 0.0f, 1.0f);
}

// ---- Help ---------------------------------------------------------------------------------

kovalt_help_text RowHelp(const kovalt_settings_node* Node) {
    const kovalt_requester* Requester = Node->Requester;
    // Without a requester the node's own name serves as the title, with no help text.
    if (!Requester) {
        return {Node->Name ? Node->Name : "", ""};
    }
    return {Requester->Name ? Requester->Name : "", Requester->Help ? Requester->Help : ""};
}

} // namespace kovalt
