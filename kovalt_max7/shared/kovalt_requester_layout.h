#pragma once
// The requester layout: turns a requester into the controls of a settings panel, arranges them
// in rows, keeps them in step with the settings and turns edits into reported changes. Free of
// any toolkit: a view creates one widget per control and places it where the layout says.
//
// Rows: the consecutive controls of one setting form a row; a separator, a child requester's
// frame and the frame of a choice's selected option each take a row of their own. A row starts
// at the margin plus one indentation step per EnabledBy link up the setting's chain; the lock
// toggle sits right-aligned in its own column and the row's free width is shared among the
// growing controls (number fields, sliders, choice lists); a row too narrow for its controls
// shrinks its growing controls instead (down to 24 pixels), so they stay clear of the lock.

#include <cstdint>
#include <string>
#include <vector>

#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "kovalt_max7/shared/kovalt_requester.h"

namespace kovalt {

// Sizes in pixels. The view may widen the paddings to what its style needs to draw a control.
struct kovalt_layout_scheme {
    int32_t MarginX = 3;
    int32_t MarginTop = 3;
    int32_t GapX = 3;
    int32_t GapY = 3;
    int32_t ButtonPadX = 4; // on each side of a button's text
    int32_t ButtonPadY = 2; // above and below a button's or label's text
    int32_t CheckboxExtra = 10;
    int32_t EditWidth = 100;
    int32_t TrackbarWidth = 100;
    int32_t TrackbarHeight = 30;
    int32_t SeparatorWidth = 30;
    int32_t SeparatorHeight = 20;
    int32_t IndentPerLevel = 8;
    int32_t ComboWidth = 100;
    int32_t ComboHeight = 0; // 0: the text height + 8
    int32_t FrameBorder = 2; // a sunken frame's edge, inside which its contents are laid out
};

// Measures text in the label font; a view gives its toolkit's font metrics.
struct kovalt_text_metrics {
    int32_t (*Width)(const char* Text, void* Data);
    int32_t Height; // of one line; 20 when the font cannot be measured
    void* Data;
};

enum kovalt_layout_control_kind : int32_t {
    LayoutLockToggle,
    LayoutCheckbox,
    LayoutLabel,
    LayoutNumberField,
    LayoutSlider,
    LayoutSeparator,
    LayoutChoiceList,
    LayoutGroupFrame,  // a child requester's sunken frame
    LayoutOptionFrame, // the settings of one option of a choice
};

struct kovalt_layout_control {
    kovalt_layout_control_kind Kind;
    kovalt_requester_item* Setting; // the setting it shows; the choice for an option frame
    kovalt_requester* Group;        // frames: the requester laid out inside
    int32_t Width;                  // natural size
    int32_t Height;
    bool Grows;
    bool Visible;
    bool Enabled;
    kovalt_rect Rect;                            // placed, relative to its frame's inside
    std::vector<kovalt_layout_control> Children; // frames: their controls
};

// The controls of a requester: one frame per child requester, then per setting in order.
std::vector<kovalt_layout_control> BuildRequesterControls(kovalt_requester* Requester,
                                                          const kovalt_layout_scheme& Scheme,
                                                          const kovalt_text_metrics& Metrics);

// Sets every control's enabled state from its setting and shows only the selected option's
// frame of each choice. Values are read by the view from the settings themselves.
void RefreshRequesterControls(std::vector<kovalt_layout_control>& Controls);

// A setting is enabled when it has no EnabledBy, or its EnabledBy checkbox is enabled and on.
bool IsSettingEnabled(const kovalt_requester_item* Setting);

// Places the controls for a client width; rows start at MarginTop + Offset. Gives the content
// height: the last row's bottom plus GapY and MarginTop (without the offset), 0 when empty.
int32_t LayoutRequesterControls(std::vector<kovalt_layout_control>& Controls,
                                const kovalt_layout_scheme& Scheme, int32_t Width, int32_t Offset);

// ---- Scrolling ----------------------------------------------------------------------------

struct kovalt_scroll_state {
    int32_t X, Y;                        // position
    int32_t PageWidth, PageHeight;       // the panel's client size
    int32_t ContentWidth, ContentHeight; // the laid-out size
};

enum kovalt_scroll_action : int32_t {
    ScrollLineUp,
    ScrollLineDown,
    ScrollPageUp,
    ScrollPageDown,
    ScrollTop,
    ScrollBottom,
    ScrollThumb,
};

constexpr int32_t ScrollLinePixels = 10;

// Content - Page, at least 0.
int32_t LargestScrollX(const kovalt_scroll_state& Scroll);
int32_t LargestScrollY(const kovalt_scroll_state& Scroll);
// After a layout: Content = (client width - 1, content height), Page = the client size; a
// position beyond its largest value comes back to it.
void UpdateScrollAfterLayout(kovalt_scroll_state& Scroll, int32_t ClientWidth, int32_t ClientHeight,
                             int32_t ContentHeight);
// The new vertical position for a scroll-bar action (Thumb: to ThumbPosition), in [0, largest].
int32_t ScrollVertically(const kovalt_scroll_state& Scroll, kovalt_scroll_action Action,
                         int32_t ThumbPosition = 0);

// ---- Edits --------------------------------------------------------------------------------

constexpr int MaxSettingPathLength = 32;

// What an edit changed: the setting (of the requester shown), its identifier path (for each
// enclosing option the choice's Id and the option's Id, then the setting's Id), and whether it
// was a lock toggle (which also reaches locked descendants).
struct kovalt_requester_change {
    kovalt_requester_item* Setting;
    int32_t IdPath[MaxSettingPathLength];
    int PathLength;
    bool IsLockChange;
};

// Each edit stores the new state in the setting and gives the change to push (PathLength 0
// when the setting is not inside Shown).
kovalt_requester_change ToggleLock(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                   bool Locked);
kovalt_requester_change SetCheckbox(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                    bool Checked);
// The number field's text as typed: its first 63 characters read as a real (fractions allowed,
// 0 without digits), limited to the range.
kovalt_requester_change EditNumberText(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                       const char* Text);
kovalt_requester_change MoveSlider(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                   int32_t Position);
// Null when the choice has no such option; then nothing changes.
kovalt_requester_change SelectChoiceOption(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                           int32_t OptionId);

// What a number field shows: the value with "%f".
std::string NumberFieldText(const kovalt_requester_item* Setting);
// What a slider's tool tip shows while it moves: the displayed value of the position, "%d".
std::string SliderToolTipText(const kovalt_requester_item* Slider, int32_t Position);
// A slider's page size and tick spacing: a tenth of its range, at least 1.
int32_t SliderPageSize(const kovalt_requester_item* Slider);
// The options of a choice in the order the drop-down list shows them (sorted by label).
std::vector<kovalt_requester*> ChoiceListOptions(const kovalt_requester_item* Choice);

// ---- Pop-up help --------------------------------------------------------------------------

struct kovalt_help_text {
    std::string Title;
    std::string Text;
};

extern const char* const LockHelpTitle;
extern const char* const LockHelpText;

// The help of a panel control: the lock toggle's own; a choice list's selected option; else
// the setting's label and help.
kovalt_help_text ControlHelp(const kovalt_layout_control& Control);

// The pop-up help window: 320 x 200 at first; its text is measured, word-wrapped, from 10
// pixels inside the sides and 40 below the top, and the window ends 10 pixels below it.
constexpr int32_t PopupHelpWidth = 320;
constexpr int32_t PopupHelpInitialHeight = 200;
constexpr int32_t PopupHelpInset = 10;
constexpr int32_t PopupHelpTextTop = 40;
int32_t PopupHelpHeight(int32_t MeasuredTextHeight);

} // namespace kovalt
