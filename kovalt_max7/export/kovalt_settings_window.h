#pragma once
// The settings window before an export: the contents list of one level of the settings tree,
// the panel of the selected items' common settings, navigation, the divider, the Files menu and
// the window's stored size. Free of any toolkit: a view (the Qt window) shows this state and
// calls these functions for every user action; without a view the window cannot open.

#include <cstdint>
#include <string>
#include <vector>

#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"
#include "kovalt_max7/shared/kovalt_requester_layout.h"

namespace kovalt {

// Root settings the window reads and stores.
constexpr int32_t SettingAutoCloseOnExit = 67;
constexpr int32_t SettingMainWindowWidth = 147;
constexpr int32_t SettingMainWindowHeight = 148;

constexpr const char* SettingsWindowTitle = "Kovalt Export Settings";
constexpr int32_t SettingsWindowMinimumWidth = 600;
constexpr int32_t SettingsWindowMinimumHeight = 300;

enum kovalt_settings_result : int32_t {
    SettingsWindowOpen = 0,
    SettingsWindowExport = 1,
    SettingsWindowCancel = 2,
};

enum kovalt_list_column : int32_t {
    ColumnItem = 0,
    ColumnIncluded = 1,
    ColumnLockedProperties = 2,
    ColumnSubItems = 3,
};
constexpr int ListColumnCount = 4;

struct kovalt_list_row {
    kovalt_settings_node* Node;
    bool Selected;
};

struct kovalt_settings_window {
    kovalt_settings_node* Root;
    kovalt_settings_node* Current; // the node whose children the list shows
    std::vector<kovalt_list_row> Rows;
    kovalt_memory_arena* Arena;       // holds the panel's requester copy
    kovalt_requester* ShownRequester; // null when nothing is selected
    kovalt_settings_result Result;
    bool CloseWhenComplete;
    float Proportion; // where the list's right edge lies between its limits
    bool Dragging;
    int32_t Width, Height; // the client size, stored back when the window closes
    void* Parent;
    void* ViewWindow; // the view's own window: the owner of its dialogs and message boxes
};

// ---- Opening and closing ------------------------------------------------------------------

// How the window is shown; installed by the Qt windows. Run shows the window over the state,
// modal, and returns once Result is not SettingsWindowOpen.
struct kovalt_settings_window_view {
    void (*Run)(kovalt_settings_window* Window);
};
void SetSettingsWindowView(const kovalt_settings_window_view* View);
const kovalt_settings_window_view* GetSettingsWindowView();

// Opens the window over Root and returns true when the user chose Export, with the final state
// of "Close when complete". False (Cancel) without a view or when the state cannot be made.
bool RunSettingsWindow(kovalt_settings_node* Root, void* Parent, bool* CloseWhenComplete);

// The state as the window opens: Current = Root, the list filled, "Close when complete" and the
// size from the root settings. Null when out of memory.
kovalt_settings_window* CreateSettingsWindow(kovalt_settings_node* Root, void* Parent);
// Stores the client size (limited as the settings are) and "Close when complete" into the root
// settings, then frees the state.
void CloseSettingsWindow(kovalt_settings_window* Window);

// ---- The contents list --------------------------------------------------------------------

extern const char* const ListColumnTitles[ListColumnCount];

// Rows for Current's children, sorted by name; the panel is rebuilt.
void FillSettingsList(kovalt_settings_window* Window);
// What a row shows in a column.
std::string RowColumnText(const kovalt_settings_node* Node, kovalt_list_column Column);
// The first column's title: Current's ChildListTitle.
const char* ItemColumnTitle(const kovalt_settings_window* Window);
// "yes" (reference and data), "name only" (reference only) or "".
const char* IncludedText(const kovalt_settings_node* Node);
// Settings of the node's own requester (top level) that are locked.
int32_t LockedPropertyCount(const kovalt_settings_node* Node);
int32_t SubItemCount(const kovalt_settings_node* Node);
// A header click: Item by name ignoring case, ascending; Included yes, name only, empty;
// the two counts largest first. Rows keep their selection.
void SortSettingsList(kovalt_settings_window* Window, kovalt_list_column Column);

// Root's name down to Current's, joined with "\".
std::string LocationText(const kovalt_settings_window* Window);
bool CanGoBack(const kovalt_settings_window* Window);

// Double-click: a row with children becomes Current. False when nothing changed.
bool OpenRowOnDoubleClick(kovalt_settings_window* Window, int Row);
// Enter: the first selected row becomes Current, children or not.
bool OpenSelectedRow(kovalt_settings_window* Window);
// "Back": Current's parent becomes Current.
bool GoBack(kovalt_settings_window* Window);

// ---- The panel ----------------------------------------------------------------------------

// Selects exactly the given rows (list indices, in selection order: the first one gives the
// values) and rebuilds the panel.
void SelectRows(kovalt_settings_window* Window, const std::vector<int>& Rows);
// A copy of the first selected node's effective requester, intersected with every further
// selected node's; null when nothing is selected.
void RebuildSettingsPanel(kovalt_settings_window* Window);

extern const char* const EmptyPanelText;

// Pushes an edit of the panel onto every selected node (a node without a requester of its own
// is skipped): forced here, and below only for a lock change.
void ApplySettingsChange(kovalt_settings_window* Window, const kovalt_requester_change& Change);

// ---- Window layout ------------------------------------------------------------------------

struct kovalt_settings_layout {
    kovalt_rect List, Panel, Divider;
    kovalt_rect Back, Location;
    kovalt_rect CloseWhenComplete, Export, Cancel;
    int32_t DividerMin, DividerMax;
};

struct kovalt_settings_label_widths {
    int32_t Back, CloseWhenComplete, Export, Cancel;
};

// The window's rectangles for a client area and a text line height H.
kovalt_settings_layout LayoutSettingsWindow(kovalt_rect Client, int32_t H, float Proportion,
                                            const kovalt_settings_label_widths& Labels);
// While the divider is dragged: the proportion for the pointer's x, in [0, 1].
float DividerProportion(const kovalt_settings_layout& Layout, int32_t X);

// ---- Help and the Files menu --------------------------------------------------------------

struct kovalt_control_help {
    const char* Title;
    const char* Text;
};

extern const kovalt_control_help BackHelp, LocationHelp, CancelHelp, ExportHelp,
    CloseWhenCompleteHelp, DividerHelp, ContentsListHelp;
extern const kovalt_control_help ColumnHelp[ListColumnCount];
// The help of a row's first column: the name and help of the row node's own requester.
kovalt_help_text RowHelp(const kovalt_settings_node* Node);

struct kovalt_menu_item {
    const char* Label;
    const char* Help;
    // Runs the command; false when it failed (the error has been shown).
    bool (*Action)(kovalt_settings_window* Window);
};
extern const char* const FilesMenuTitle;
extern const kovalt_menu_item FilesMenu[2];

// The file name the dialogs start from and leave the chosen name in; "settings.kes" at first.
char* SettingsFileName();
constexpr int SettingsFileNameSize = 512;

} // namespace kovalt
