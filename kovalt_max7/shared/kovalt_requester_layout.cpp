/*
 * Turns a requester tree into nested lists of layout controls, gives them rectangles, and applies
 * user edits back to the settings. BuildRequesterControls creates the controls and refreshes their
 * state, then LayoutRequesterControls stacks them in rows and recurses into frames. The controls
 * point at the requester's own settings and options, so the requester must outlive them. Edits
 * write to the settings only: after one that may show, hide, enable or disable something, call
 * RefreshRequesterControls and then lay out again. The scroll functions turn the height from the
 * layout into a valid offset, and the rest supplies display and help texts.
 */
#include "kovalt_max7/shared/kovalt_requester_layout.h"

#include <algorithm>
#include <cstring>

#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"
#include "kovalt_max7/rt/kovalt_string.h"

namespace kovalt {

// Shared by every lock toggle, whatever setting it belongs to; ControlHelp returns this pair.
const char* const LockHelpTitle = "Lock";
const char* const LockHelpText =
    "When depressed, the lock buton makes sure this setting on this item can only be changed "
    "when directly modifying it.  If it is not depressed, the setting can be changed by "
    "changing the global properties for that item's type.  So, it is generally used for "
    "setting a special setting on a sub-item that you don't want to accidentally change when "
    "modifying the global properties for that item's type.";

namespace {

// ---- Building -----------------------------------------------------------------------------

struct control_builder {
    // Held by reference, so a builder must not outlive the scheme and metrics it was made from.
    const kovalt_layout_scheme& Scheme;
    const kovalt_text_metrics& Metrics;

    // Without a Width callback all text measures 0, and controls shrink to their padding and fixed
    // extras.
    int32_t TextWidth(const char* Text) const {
        return Metrics.Width ? Metrics.Width(Text ? Text : "", Metrics.Data) : 0;
    }
    int32_t TextHeight() const { return Metrics.Height > 0 ? Metrics.Height : 20; }

    kovalt_layout_control Control(kovalt_layout_control_kind Kind, kovalt_requester_item* Setting,
                                  int32_t Width, int32_t Height, bool Grows = false) const {
        kovalt_layout_control Control{};
        Control.Kind = Kind;
        Control.Setting = Setting;
        Control.Width = Width;
        Control.Height = Height;
        Control.Grows = Grows;
        Control.Visible = true;
        Control.Enabled = true;
        return Control;
    }

    // Sized from the word "Lock" plus padding on both sides: a text width of 24 with ButtonPadX 4
    // gives 32.
    kovalt_layout_control Lock(kovalt_requester_item* Setting) const {
        return Control(LayoutLockToggle, Setting, TextWidth("Lock") + 2 * Scheme.ButtonPadX,
                       TextHeight() + 2 * Scheme.ButtonPadY);
    }

    kovalt_layout_control Label(kovalt_requester_item* Setting) const {
        return Control(LayoutLabel, Setting, TextWidth(Setting->Label), TextHeight());
    }

    // Pushes all controls of one setting next to each other with the same Setting pointer.
    // LayoutRequesterControls relies on that adjacency to put them on one row. A separator gets no
    // lock.
    void AddSetting(std::vector<kovalt_layout_control>& Out, kovalt_requester_item* Setting) const {
        switch (Setting->Kind) {
        case SettingKindCheckbox:
            Out.push_back(Lock(Setting));
            Out.push_back(
                Control(LayoutCheckbox, Setting,
                        TextWidth(Setting->Label) + Scheme.CheckboxExtra + 2 * Scheme.ButtonPadX,
                        TextHeight() + 2 * Scheme.ButtonPadY));
            break;
        case SettingKindNumber:
            Out.push_back(Lock(Setting));
            Out.push_back(Label(Setting));
            Out.push_back(Control(LayoutNumberField, Setting, Scheme.EditWidth,
                                  TextHeight() + 2 * Scheme.ButtonPadY, true));
            break;
        case SettingKindSlider:
            Out.push_back(Lock(Setting));
            Out.push_back(Label(Setting));
            Out.push_back(
                Control(LayoutSlider, Setting, Scheme.TrackbarWidth, Scheme.TrackbarHeight, true));
            break;
        case SettingKindSeparator:
            Out.push_back(
                Control(LayoutSeparator, Setting, Scheme.SeparatorWidth, Scheme.SeparatorHeight));
            break;
        case SettingKindChoice:
            AddChoice(Out, Setting);
            break;
        }
    }

    void AddChoice(std::vector<kovalt_layout_control>& Out, kovalt_requester_item* Setting) const {
        Out.push_back(Lock(Setting));
        Out.push_back(Label(Setting));
        int32_t Height = Scheme.ComboHeight > 0 ? Scheme.ComboHeight : TextHeight() + 8;
        Out.push_back(Control(LayoutChoiceList, Setting, Scheme.ComboWidth, Height, true));
        // A choice without an option list still gets its row, just no frames below it.
        if (!Setting->Choice.Options) {
            return;
        }
        for (kovalt_requester* Option = Setting->Choice.Options->FirstChild; Option;
             Option = Option->NextSibling) {
            // The frame carries the choice's Setting as well as the option: RefreshControl needs
            // both to compare the selection, and the indentation comes from the setting. Its size
            // stays 0 here because PlaceFrame derives it from the contents.
            kovalt_layout_control Frame = Control(LayoutOptionFrame, Setting, 0, 0);
            Frame.Group = Option;
            // Every option is built, not just the selected one, so a new selection needs a refresh
            // and a layout but no rebuild. Options may hold choices themselves, which this
            // recursion covers.
            Frame.Children = Build(Option);
            Out.push_back(std::move(Frame));
        }
    }

    std::vector<kovalt_layout_control> Build(kovalt_requester* Requester) const {
        std::vector<kovalt_layout_control> Out;
        if (!Requester) {
            return Out;
        }
        // Child requesters come first, so their frames appear above the requester's own settings.
        for (kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
            // A group frame has no Setting, which keeps it at indentation level 0 and permanently
            // enabled.
            kovalt_layout_control Frame = Control(LayoutGroupFrame, nullptr, 0, 0);
            Frame.Group = Child;
            Frame.Children = Build(Child);
            Out.push_back(std::move(Frame));
        }
        for (kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
             Setting = Setting->Next) {
            AddSetting(Out, Setting);
        }
        return Out;
    }
};

// Frames hold other controls and always take a row of their own.
bool IsFrame(const kovalt_layout_control& Control) {
    return Control.Kind == LayoutGroupFrame || Control.Kind == LayoutOptionFrame;
}

// ---- Layout -------------------------------------------------------------------------------

constexpr int32_t MinimumGrowingWidth = 24;

// Counts the EnabledBy links above a setting: if C is enabled by B and B by A, C is at level 2.
// The limit of 64 ends the walk even if the links form a loop.
int32_t IndentLevel(const kovalt_requester_item* Setting) {
    int32_t Level = 0;
    for (; Setting && Setting->EnabledBy && Level < 64; Setting = Setting->EnabledBy) {
        ++Level;
    }
    return Level;
}

// The controls [First, Last) of one row: their positions from the row's top.
int32_t PlaceRow(std::vector<kovalt_layout_control>& Controls, size_t First, size_t Last,
                 const kovalt_layout_scheme& Scheme, int32_t Width, int32_t Top) {
    // All controls of a row belong to one setting, so the first one decides the indentation.
    int32_t Start = Scheme.MarginX + Scheme.IndentPerLevel * IndentLevel(Controls[First].Setting);
    int32_t Used = Start;
    int32_t LockWidth = 0;
    int Growing = 0;
    bool FirstPlaced = true;
    for (size_t Index = First; Index < Last; ++Index) {
        const kovalt_layout_control& Control = Controls[Index];
        if (Control.Kind == LayoutLockToggle) {
            // The lock is kept out of Used because it sits at the right margin; only its width and
            // one gap are reserved.
            LockWidth = Control.Width + Scheme.GapX;
            continue;
        }
        Used += (FirstPlaced ? 0 : Scheme.GapX) + Control.Width;
        FirstPlaced = false;
        Growing += Control.Grows ? 1 : 0;
    }
    // A row too narrow for its controls takes the shortfall from its growing controls, so
    // they never run under the lock column.
    int32_t Free = Width - Scheme.MarginX - LockWidth - Used;
    // With Width 200, MarginX 5, GapX 4, a lock of 30, a label of 60 and a growing field of 50,
    // Used is 119 and Free is 200 - 5 - 34 - 119 = 42. The field becomes 92 wide, from 69 to 161,
    // and the lock starts at 165. Free may be negative, which makes the share a reduction; pixels
    // lost in the division stay unused.
    int32_t Share = Growing > 0 ? Free / Growing : 0;

    int32_t Height = 0;
    for (size_t Index = First; Index < Last; ++Index) {
        Height = std::max(Height, Controls[Index].Height);
    }
    int32_t X = Start;
    for (size_t Index = First; Index < Last; ++Index) {
        kovalt_layout_control& Control = Controls[Index];
        // Centres each control in the row: a label 16 high in a row of 26 starts 5 below the top.
        int32_t Top0 = Top + (Height - Control.Height) / 2;
        if (Control.Kind == LayoutLockToggle) {
            int32_t Right = Width - Scheme.MarginX;
            Control.Rect = {Right - Control.Width, Top0, Right, Top0 + Control.Height};
            continue;
        }
        // A negative share can shrink a growing control no further than MinimumGrowingWidth: 50
        // with a share of -40 gives 24, not 10.
        int32_t ControlWidth =
            Control.Grows ? std::max(MinimumGrowingWidth, Control.Width + Share) : Control.Width;
        Control.Rect = {X, Top0, X + ControlWidth, Top0 + Control.Height};
        X += ControlWidth + Scheme.GapX;
    }
    return Height;
}

// A frame's row: from the indentation of its setting to the right margin, as high as its
// contents.
int32_t PlaceFrame(kovalt_layout_control& Frame, const kovalt_layout_scheme& Scheme, int32_t Width,
                   int32_t Top) {
    int32_t Left = Scheme.MarginX + Scheme.IndentPerLevel * IndentLevel(Frame.Setting);
    // Keeps the frame from getting a negative width when the indentation exceeds the available
    // space.
    int32_t Right = std::max(Left, Width - Scheme.MarginX);
    int32_t Inner = std::max(0, Right - Left - 2 * Scheme.FrameBorder);
    // The children are laid out from offset 0 in the inner width, so their rectangles are relative
    // to the frame's content area, not to the page that holds the frame.
    int32_t ContentHeight = LayoutRequesterControls(Frame.Children, Scheme, Inner, 0);
    int32_t Height = ContentHeight + 2 * Scheme.FrameBorder;
    Frame.Rect = {Left, Top, Right, Top + Height};
    return Height;
}

// Hidden controls and frames with no children take no row and no gap.
bool TakesRow(const kovalt_layout_control& Control) {
    return Control.Visible && (!IsFrame(Control) || !Control.Children.empty());
}

void RefreshControl(kovalt_layout_control& Control) {
    Control.Enabled = !Control.Setting || IsSettingEnabled(Control.Setting);
    if (Control.Kind == LayoutOptionFrame) {
        // With nothing selected, all option frames of the choice are hidden, since Group is never
        // null for them.
        Control.Visible = Control.Setting->Choice.Selected == Control.Group;
    }
    // Hidden frames are refreshed too, so their contents are already right when the option gets
    // selected.
    RefreshRequesterControls(Control.Children);
}

// Describes an edit that has already been stored: the setting, whether its lock or its value
// changed, and its Id path within Shown. Callers must therefore write the setting first.
kovalt_requester_change Changed(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                bool IsLock) {
    kovalt_requester_change Change{};
    Change.Setting = Setting;
    Change.IsLockChange = IsLock;
    Change.PathLength = SettingPath(Shown, Setting, Change.IdPath, MaxSettingPathLength);
    return Change;
}

} // namespace

std::vector<kovalt_layout_control> BuildRequesterControls(kovalt_requester* Requester,
                                                          const kovalt_layout_scheme& Scheme,
                                                          const kovalt_text_metrics& Metrics) {
    std::vector<kovalt_layout_control> Controls = control_builder{Scheme, Metrics}.Build(Requester);
    // Build marks everything visible and enabled; this applies the actual selections and
    // checkboxes. Rectangles come later, from LayoutRequesterControls.
    RefreshRequesterControls(Controls);
    return Controls;
}

// A setting is enabled only if every checkbox up its EnabledBy chain is checked: if C depends on B
// and B on A, clearing A disables C even while B is checked. Links to other kinds of setting
// disable nothing. The walk stops after 64 links.
bool IsSettingEnabled(const kovalt_requester_item* Setting) {
    for (int Depth = 0; Setting && Setting->EnabledBy && Depth < 64; ++Depth) {
        const kovalt_requester_item* By = Setting->EnabledBy;
        if (By->Kind == SettingKindCheckbox && !By->Checkbox.Value) {
            return false;
        }
        Setting = By;
    }
    return true;
}

void RefreshRequesterControls(std::vector<kovalt_layout_control>& Controls) {
    for (kovalt_layout_control& Control : Controls) {
        RefreshControl(Control);
    }
}

// Offset shifts the rectangles but not the returned height. With MarginTop 4, GapY 3 and rows of
// 20 and 26 at Offset 0, the tops are 4 and 27, Bottom is 53 and the result is 53 + 3 + 4 = 60; at
// Offset 100 the rows move down by 100 and the result is still 60.
int32_t LayoutRequesterControls(std::vector<kovalt_layout_control>& Controls,
                                const kovalt_layout_scheme& Scheme, int32_t Width, int32_t Offset) {
    int32_t Top = Scheme.MarginTop + Offset;
    int32_t Bottom = Top;
    bool Any = false;
    for (size_t First = 0; First < Controls.size();) {
        kovalt_layout_control& Control = Controls[First];
        if (!TakesRow(Control)) {
            // Clears the position left by an earlier layout in which the control was shown.
            Control.Rect = {};
            ++First;
            continue;
        }
        int32_t Height = 0;
        size_t Last = First + 1;
        if (IsFrame(Control)) {
            Height = PlaceFrame(Control, Scheme, Width, Top);
        } else {
            // Extends the row over the neighbours with the same Setting. The frame test is needed
            // because option frames share the choice's Setting and would otherwise join its row.
            while (Control.Kind != LayoutSeparator && Last < Controls.size() &&
                   !IsFrame(Controls[Last]) && Controls[Last].Setting == Control.Setting) {
                ++Last;
            }
            Height = PlaceRow(Controls, First, Last, Scheme, Width, Top);
        }
        Bottom = Top + Height;
        Top = Bottom + Scheme.GapY;
        Any = true;
        First = Last;
    }
    // Nothing placed means height 0, without margins.
    return Any ? Bottom - Offset + Scheme.GapY + Scheme.MarginTop : 0;
}

// ---- Scrolling ----------------------------------------------------------------------------

int32_t LargestScrollX(const kovalt_scroll_state& Scroll) {
    // Content narrower than the page gives 0, never a negative limit.
    return std::max(0, Scroll.ContentWidth - Scroll.PageWidth);
}

int32_t LargestScrollY(const kovalt_scroll_state& Scroll) {
    return std::max(0, Scroll.ContentHeight - Scroll.PageHeight);
}

void UpdateScrollAfterLayout(kovalt_scroll_state& Scroll, int32_t ClientWidth, int32_t ClientHeight,
                             int32_t ContentHeight) {
    // One less than the page width, so LargestScrollX is 0 and the clamp below resets X to 0.
    Scroll.ContentWidth = ClientWidth - 1;
    Scroll.ContentHeight = ContentHeight;
    Scroll.PageWidth = ClientWidth;
    Scroll.PageHeight = ClientHeight;
    Scroll.X = std::clamp(Scroll.X, 0, LargestScrollX(Scroll));
    // Needs the new sizes stored above. If content shrinks from 900 to 600 on a page of 400, an
    // old Y of 500 becomes 200.
    Scroll.Y = std::clamp(Scroll.Y, 0, LargestScrollY(Scroll));
}

// Returns the new offset without storing it; the caller has to put it in Scroll.Y.
int32_t ScrollVertically(const kovalt_scroll_state& Scroll, kovalt_scroll_action Action,
                         int32_t ThumbPosition) {
    int32_t Position = Scroll.Y;
    switch (Action) {
    case ScrollLineUp:
        Position -= ScrollLinePixels;
        break;
    case ScrollLineDown:
        Position += ScrollLinePixels;
        break;
    case ScrollPageUp:
        Position -= Scroll.PageHeight;
        break;
    case ScrollPageDown:
        Position += Scroll.PageHeight;
        break;
    case ScrollTop:
        Position = 0;
        break;
    case ScrollBottom:
        Position = LargestScrollY(Scroll);
        break;
    case ScrollThumb:
        Position = ThumbPosition;
        break;
    }
    // One clamp serves all actions: with Y 450, a page of 400 and content of 1000, a page down
    // asks for 850 and gets 600.
    return std::clamp(Position, 0, LargestScrollY(Scroll));
}

// ---- Edits --------------------------------------------------------------------------------

kovalt_requester_change ToggleLock(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                   bool Locked) {
    // Only the lock changes here; the setting's value stays as it is, and the change is flagged as
    // a lock change.
    Setting->Locked = Locked;
    return Changed(Shown, Setting, true);
}

// Works on locked settings too, since a direct edit ignores the lock. Controls that depend on this
// checkbox keep their old Enabled state until the next refresh.
kovalt_requester_change SetCheckbox(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                    bool Checked) {
    Setting->Checkbox.Value = Checked ? 1 : 0;
    return Changed(Shown, Setting, false);
}

kovalt_requester_change EditNumberText(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                       const char* Text) {
    char Prefix[64];
    std::strncpy(Prefix, Text ? Text : "", sizeof Prefix - 1);
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
    // At most 63 characters are parsed.
    Prefix[sizeof Prefix - 1] = 0;
    // SetSettingReal limits the value to the setting's range: with Maximum 10, typing 25 stores
    // 10. The field's text can then differ from the stored value; NumberFieldText gives the stored
    // one.
    SetSettingReal(Setting, float(ParseReal(Prefix, true)));
    return Changed(Shown, Setting, false);
}

kovalt_requester_change MoveSlider(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                   int32_t Position) {
    // Takes a raw position, not the displayed value: on a power-of-two slider, position 5 stands
    // for 32. Minimum must not exceed Maximum, as std::clamp requires.
    Setting->Slider.Position =
        std::clamp(Position, Setting->Slider.Minimum, Setting->Slider.Maximum);
    return Changed(Shown, Setting, false);
}

kovalt_requester_change SelectChoiceOption(kovalt_requester* Shown, kovalt_requester_item* Setting,
                                           int32_t OptionId) {
    kovalt_requester* Option = FindChildRequester(Setting->Choice.Options, OptionId);
    if (!Option) {
        // An Id that is not in the list leaves the selection alone and returns a blank change.
        return kovalt_requester_change{};
    }
    Setting->Choice.Selected = Option;
    return Changed(Shown, Setting, false);
}

std::string NumberFieldText(const kovalt_requester_item* Setting) {
    char Text[64];
    FormatString(int(sizeof Text), Text, "%f", double(Setting->Number.Value));
    return Text;
}

// Formats the position passed in, not the stored one. Position 3 of a power-of-two slider shows 8.
std::string SliderToolTipText(const kovalt_requester_item* Slider, int32_t Position) {
    char Text[32];
    FormatString(int(sizeof Text), Text, "%d", SliderDisplayedValue(Slider, Position));
    return Text;
}

int32_t SliderPageSize(const kovalt_requester_item* Slider) {
    // A tenth of the range, but at least one step: 0 to 100 gives 10, while 0 to 5 would round
    // down to 0 and gives 1.
    return std::max(1, (Slider->Slider.Maximum - Slider->Slider.Minimum) / 10);
}

// Returns a sorted list of pointers and leaves the option list in its own order. An index into the
// result is therefore not a position in the option list; pass the option's Id to
// SelectChoiceOption.
std::vector<kovalt_requester*> ChoiceListOptions(const kovalt_requester_item* Choice) {
    std::vector<kovalt_requester*> Options;
    if (!Choice->Choice.Options) {
        return Options;
    }
    for (kovalt_requester* Option = Choice->Choice.Options->FirstChild; Option;
         Option = Option->NextSibling) {
        Options.push_back(Option);
    }
    std::stable_sort(Options.begin(), Options.end(),
                     [](const kovalt_requester* A, const kovalt_requester* B) {
                         // Compares bytes, so "Zebra" sorts before "apple". Options with equal
                         // names keep their list order because the sort is stable.
                         return std::strcmp(A->Name ? A->Name : "", B->Name ? B->Name : "") < 0;
                     });
    return Options;
}

// ---- Pop-up help --------------------------------------------------------------------------

kovalt_help_text ControlHelp(const kovalt_layout_control& Control) {
    const kovalt_requester_item* Setting = Control.Setting;
    // Tested first because a lock toggle also carries a Setting, whose own help would otherwise be
    // shown.
    if (Control.Kind == LayoutLockToggle) {
        return {LockHelpTitle, LockHelpText};
    }
    // A choice list explains the selected option; with none selected it falls through to the
    // choice's own label and help.
    if (Control.Kind == LayoutChoiceList && Setting->Choice.Selected) {
        const kovalt_requester* Option = Setting->Choice.Selected;
        return {Option->Name ? Option->Name : "", Option->Help ? Option->Help : ""};
    }
    // Matches group frames only. Option frames have a Setting as well and so show the help of
    // their choice.
    if (Control.Group && !Setting) {
        return {Control.Group->Name ? Control.Group->Name : "",
                Control.Group->Help ? Control.Group->Help : ""};
    }
    if (!Setting) {
        return {};
    }
    return {Setting->Label ? Setting->Label : "", Setting->Help ? Setting->Help : ""};
}

int32_t PopupHelpHeight(int32_t MeasuredTextHeight) {
    // A negative measurement counts as 0, so the height never drops below the text's top plus the
    // inset.
    return PopupHelpTextTop + std::max(0, MeasuredTextHeight) + PopupHelpInset;
}

} // namespace kovalt
