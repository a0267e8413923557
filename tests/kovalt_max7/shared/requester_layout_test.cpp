// The requester layout: controls and rows of a requester, enabling, scrolling limits, edits and
// the intersection of several items' requesters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/shared/kovalt_requester_layout.h"

using namespace kovalt;

namespace {

// A fixed-width font: 6 pixels a character, lines 14 high.
int32_t SixPerCharacter(const char* Text, void*) {
    // Makes widths easy to work out by hand: "Lock" is 24 pixels wide and "Units" 30.
    return int32_t(std::string(Text).size()) * 6;
}
const kovalt_text_metrics Metrics = {SixPerCharacter, 14, nullptr};
const kovalt_layout_scheme Scheme;

// Requesters and their settings are allocated from one arena and released together with it, so
// tests never free them one by one. GoogleTest builds a new fixture for each test, so nothing
// carries over.
struct arena_fixture : ::testing::Test {
    kovalt_memory_arena* Arena = NewArena();
    ~arena_fixture() override { FreeArena(Arena); }
    // Requesters made with the default have the same identifier, as the intersection tests need
    // for two requesters of one kind.
    kovalt_requester* Requester(int32_t Id = 100) {
        return NewRequester(Arena, Id, "Test", "Help");
    }
};

using RequesterLayoutTest = arena_fixture;

// Reduces the controls to their kinds, so that one comparison checks both the number of controls
// and their order.
std::vector<kovalt_layout_control_kind> Kinds(const std::vector<kovalt_layout_control>& Controls) {
    std::vector<kovalt_layout_control_kind> Out;
    for (const kovalt_layout_control& Control : Controls) {
        Out.push_back(Control.Kind);
    }
    return Out;
}

TEST_F(RequesterLayoutTest, BuildsOneControlGroupPerSettingKind) {
    kovalt_requester* R = Requester();
    AddCheckboxSetting(R, 1, "Normals", "h", true);
    AddNumberSetting(R, 2, "Scale", "h", 1, 0, 10);
    AddSliderSetting(R, 3, "Level", "h", 2, 0, 12);
    AddSeparatorSetting(R, 4);
    kovalt_requester_item* Choice = AddChoiceSetting(R, 5, "Format", "h", 50, "Formats");
    AddChoiceOption(Choice, 51, "Raw", "raw");
    kovalt_requester* Packed = AddChoiceOption(Choice, 52, "Packed", "packed");
    AddCheckboxSetting(Packed, 53, "Dither", "h", false);
    SelectOption(Choice, 52);

    std::vector<kovalt_layout_control> Controls = BuildRequesterControls(R, Scheme, Metrics);
    using K = kovalt_layout_control_kind;
    // The order matters, because the tests address controls by index. A setting starts with its
    // lock toggle, followed by a label unless it is a checkbox, then its control. The separator
    // has no lock. A choice is followed by one frame per option, shown or not.
    EXPECT_EQ(Kinds(Controls),
              (std::vector<K>{LayoutLockToggle, LayoutCheckbox, LayoutLockToggle, LayoutLabel,
                              LayoutNumberField, LayoutLockToggle, LayoutLabel, LayoutSlider,
                              LayoutSeparator, LayoutLockToggle, LayoutLabel, LayoutChoiceList,
                              LayoutOptionFrame, LayoutOptionFrame}));
    // Sizes: lock "Lock" + 8 by text + 4; checkbox label + 10 + 8; fixed sizes from the scheme.
    EXPECT_EQ(Controls[0].Width, 4 * 6 + 8);
    EXPECT_EQ(Controls[0].Height, 18);
    // "Normals" has 7 characters, so the width is 42 + 18 = 60.
    EXPECT_EQ(Controls[1].Width, 7 * 6 + 18);
    EXPECT_EQ(Controls[4].Width, 100);
    EXPECT_EQ(Controls[7].Height, 30);
    EXPECT_EQ(Controls[8].Width, 30);
    EXPECT_EQ(Controls[8].Height, 20);
    // Only the selected option's frame shows; the raw option has no settings of its own.
    EXPECT_FALSE(Controls[12].Visible);
    EXPECT_TRUE(Controls[13].Visible);
    // The settings of an option are not in the outer list but in the Children of its frame, built
    // by the same rules.
    EXPECT_EQ(Kinds(Controls[13].Children), (std::vector<K>{LayoutLockToggle, LayoutCheckbox}));
}

// Rows of a table of requesters: left edge, lock column, growing widths, heights, content.
TEST_F(RequesterLayoutTest, PlacesRowsWithIndentationLockColumnAndGrowingControls) {
    const int32_t W = 300;
    kovalt_requester* R = Requester();
    kovalt_requester_item* Rescale = AddCheckboxSetting(R, 1, "Rescale", "h", true);
    // The last argument names the checkbox that enables the setting, and it also sets the
    // indentation: Units is one level in, and Depth, enabled by Deep, which is itself enabled by
    // Rescale, is two levels in.
    AddNumberSetting(R, 2, "Units", "h", 1, 0, 10, Rescale);
    kovalt_requester_item* Deep = AddCheckboxSetting(R, 3, "Deep", "h", true, Rescale);
    AddSliderSetting(R, 4, "Depth", "h", 0, 0, 8, SliderDisplayIdentity, Deep);
    AddSeparatorSetting(R, 5);

    // Indices used below: 0 and 1 are Rescale's lock and checkbox, 2 to 4 Units' lock, label and
    // field, 5 and 6 Deep's lock and checkbox, 7 to 9 Depth's lock, label and slider, 10 the
    // separator.
    std::vector<kovalt_layout_control> C = BuildRequesterControls(R, Scheme, Metrics);
    int32_t Content = LayoutRequesterControls(C, Scheme, W, 0);

    // The lock is 4 * 6 + 8 = 32 wide and ends 3 before the right edge, so the column starts at
    // 300 - 35 = 265.
    const int32_t LockLeft = W - 3 - 32;
    // Row 1: lock right-aligned, checkbox at the margin; both 18 high.
    EXPECT_EQ(C[0].Rect.Left, LockLeft);
    EXPECT_EQ(C[0].Rect.Right, W - 3);
    EXPECT_EQ(C[1].Rect.Left, 3);
    EXPECT_EQ(C[1].Rect.Top, 3);
    // Row 2: one level in; the label, then the field takes all the free width up to the lock
    // column (lock width + gap).
    EXPECT_EQ(C[3].Rect.Left, 3 + 8);
    // The second row starts at 24, and the 14-high label sits 2 lower in the 18-high row, at 26.
    EXPECT_EQ(C[3].Rect.Top, 3 + 18 + 3 + (18 - 14) / 2); // the label is centred in the row
    EXPECT_EQ(C[4].Rect.Left, 3 + 8 + 5 * 6 + 3);
    // The field runs from 44 to 262, 218 wide, although its width before layout is the fixed one
    // from the scheme.
    EXPECT_EQ(C[4].Rect.Right, LockLeft - 3);
    // Row 4: two levels in; the slider row is 30 high and the lock is centred on it.
    EXPECT_EQ(C[8].Rect.Left, 3 + 16);
    // Three rows of 18 with gaps of 3 come before it, so the slider row starts at 3 + 63 = 66 and
    // its lock at 72.
    int32_t SliderTop = 3 + 3 * (18 + 3);
    EXPECT_EQ(C[9].Rect.Top, SliderTop);
    EXPECT_EQ(C[7].Rect.Top, SliderTop + (30 - 18) / 2);
    EXPECT_EQ(C[9].Rect.Right, LockLeft - 3);
    // Separator: a row of its own at the separator's indentation (none), 20 high.
    int32_t SeparatorTop = SliderTop + 30 + 3;
    EXPECT_EQ(C[10].Rect.Top, SeparatorTop);
    EXPECT_EQ(C[10].Rect.Left, 3);
    // The separator starts at 99, so the content is 99 + 20 + 3 + 3 = 125 high.
    EXPECT_EQ(Content, SeparatorTop + 20 + 3 + 3);

    // An offset (the scroll position) moves every row but not the content height.
    EXPECT_EQ(LayoutRequesterControls(C, Scheme, W, -25), Content);
    EXPECT_EQ(C[1].Rect.Top, 3 - 25);

    // A narrow panel: the growing field gives up width rather than run under the lock.
    LayoutRequesterControls(C, Scheme, 150, 0);
    // The field now ends at 112. It still starts at 44, which leaves it 68 wide, less than its
    // width of 100 from the scheme.
    EXPECT_EQ(C[4].Rect.Right, 150 - 3 - 32 - 3);
    EXPECT_LT(C[4].Rect.Right - C[4].Rect.Left, 100);
    // At this width the lock column would end the field at 22, left of its start at 44. The field
    // then keeps a minimum width of 24 instead of turning negative.
    LayoutRequesterControls(C, Scheme, 60, 0);
    EXPECT_EQ(C[4].Rect.Right - C[4].Rect.Left, 24);

    kovalt_requester* Empty = Requester();
    std::vector<kovalt_layout_control> None = BuildRequesterControls(Empty, Scheme, Metrics);
    // Without controls the height is 0, with no margins added.
    EXPECT_EQ(LayoutRequesterControls(None, Scheme, W, 0), 0);
}

TEST_F(RequesterLayoutTest, OptionFramesTakeARowUnderTheirChoiceAndFollowTheSelection) {
    const int32_t W = 260;
    kovalt_requester* R = Requester();
    kovalt_requester_item* Choice = AddChoiceSetting(R, 5, "Format", "h", 50, "Formats");
    kovalt_requester* Small = AddChoiceOption(Choice, 51, "Small", "h");
    AddCheckboxSetting(Small, 60, "Dither", "h", false);
    kovalt_requester* Large = AddChoiceOption(Choice, 52, "Large", "h");
    AddNumberSetting(Large, 61, "Quality", "h", 1, 0, 10);
    AddNumberSetting(Large, 62, "Speed", "h", 1, 0, 10);
    AddCheckboxSetting(R, 7, "After", "h", false);
    SelectOption(Choice, 52);

    // Index 0 to 2 are the choice's lock, label and list, 3 and 4 the frames of the two options, 5
    // and 6 the lock and checkbox of the setting after it.
    std::vector<kovalt_layout_control> C = BuildRequesterControls(R, Scheme, Metrics);
    int32_t Content = LayoutRequesterControls(C, Scheme, W, 0);
    const kovalt_layout_control& SmallFrame = C[3];
    const kovalt_layout_control& LargeFrame = C[4];
    ASSERT_EQ(LargeFrame.Kind, LayoutOptionFrame);
    EXPECT_FALSE(SmallFrame.Visible);
    EXPECT_TRUE(LargeFrame.Visible);
    int32_t ChoiceBottom = 3 + 22; // the choice row: text + 8
    // The large frame comes directly under the choice row although the small frame precedes it in
    // the list, so a hidden frame takes no space.
    EXPECT_EQ(LargeFrame.Rect.Top, ChoiceBottom + 3);
    EXPECT_EQ(LargeFrame.Rect.Left, 3);
    EXPECT_EQ(LargeFrame.Rect.Right, W - 3);
    // Inside: two number rows, laid out in the frame's inner width.
    int32_t Inner = (W - 6) - 2 * Scheme.FrameBorder;
    // Controls inside a frame have positions relative to the frame's interior, starting again at
    // 0. The first child is a lock, so it ends 3 before the inner width.
    EXPECT_EQ(LargeFrame.Children[0].Rect.Right, Inner - 3);
    // Two number rows with their margins make 48; the border is added above and below to give the
    // height of the frame.
    int32_t InnerContent = 3 + 18 + 3 + 18 + 3 + 3;
    EXPECT_EQ(LargeFrame.Rect.Bottom - LargeFrame.Rect.Top, InnerContent + 2 * Scheme.FrameBorder);
    // The next setting follows the frame.
    EXPECT_EQ(C[6].Rect.Top, LargeFrame.Rect.Bottom + 3);
    EXPECT_EQ(Content, LargeFrame.Rect.Bottom + 3 + 18 + 3 + 3);

    // Another option: its frame shows, the other hides, the content height changes.
    SelectChoiceOption(R, Choice, 51);
    // The controls keep their own visible and enabled state, so after a change of selection they
    // must be refreshed before the layout runs again. Otherwise the layout would still make room
    // for the old frame.
    RefreshRequesterControls(C);
    int32_t SmallContent = LayoutRequesterControls(C, Scheme, W, 0);
    EXPECT_TRUE(C[3].Visible);
    EXPECT_FALSE(C[4].Visible);
    // The small option has one row instead of two, so the frame loses 18 + 3 = 21 pixels.
    EXPECT_LT(SmallContent, Content);
}

// Builds a chain of three: Outer enables Inner, and Inner enables Value. A setting counts as
// enabled only if all the checkboxes above it are checked.
TEST_F(RequesterLayoutTest, SettingsAreEnabledOnlyThroughACheckedEnablingChain) {
    kovalt_requester* R = Requester();
    kovalt_requester_item* Outer = AddCheckboxSetting(R, 1, "Outer", "h", true);
    kovalt_requester_item* Inner = AddCheckboxSetting(R, 2, "Inner", "h", true, Outer);
    kovalt_requester_item* Number = AddNumberSetting(R, 3, "Value", "h", 1, 0, 10, Inner);
    std::vector<kovalt_layout_control> C = BuildRequesterControls(R, Scheme, Metrics);
    EXPECT_TRUE(IsSettingEnabled(Number));
    EXPECT_TRUE(C[6].Enabled);

    // Clears only the top of the chain. Looking just at the direct enabler would wrongly keep
    // Value enabled, as Inner still has its check mark.
    SetCheckbox(R, Outer, false); // Inner stays checked but is disabled, so Value is too
    RefreshRequesterControls(C);
    EXPECT_FALSE(IsSettingEnabled(Inner));
    EXPECT_FALSE(IsSettingEnabled(Number));
    EXPECT_TRUE(C[0].Enabled && C[1].Enabled);
    // Starts at 2 because 0 and 1 are the lock and checkbox of Outer, which nothing disables.
    for (size_t Index = 2; Index < C.size(); ++Index) {
        EXPECT_FALSE(C[Index].Enabled) << Index; // labels and lock toggles included
    }
}

TEST(RequesterScrollTest, PositionsStayWithinTheContent) {
    kovalt_scroll_state Scroll{};
    // A panel 200 wide and 100 high shows content 350 high. The content width is taken as one less
    // than the panel, so there is no horizontal scrolling, and the largest vertical position is
    // 350 - 100 = 250.
    UpdateScrollAfterLayout(Scroll, 200, 100, 350);
    EXPECT_EQ(Scroll.ContentWidth, 199);
    EXPECT_EQ(LargestScrollX(Scroll), 0);
    EXPECT_EQ(LargestScrollY(Scroll), 250);
    // A line moves by 10 and a page by the visible height of 100, and results are limited to 0 to
    // 250: 245 + 10 gives 250, 120 - 100 gives 20, 50 - 100 gives 0. The thumb position counts
    // only for the thumb action.
    struct {
        int32_t From;
        kovalt_scroll_action Action;
        int32_t Thumb;
        int32_t Expected;
    } Cases[] = {
        {0, ScrollLineUp, 0, 0},    {0, ScrollLineDown, 0, 10}, {245, ScrollLineDown, 0, 250},
        {120, ScrollPageUp, 0, 20}, {50, ScrollPageUp, 0, 0},   {200, ScrollPageDown, 0, 250},
        {100, ScrollTop, 0, 0},     {0, ScrollBottom, 0, 250},  {0, ScrollThumb, 90, 90},
        {0, ScrollThumb, 900, 250},
    };
    for (const auto& Case : Cases) {
        // Sets the start position for each row, so the cases do not depend on each other.
        Scroll.Y = Case.From;
        EXPECT_EQ(ScrollVertically(Scroll, Case.Action, Case.Thumb), Case.Expected)
            << Case.From << " action " << Case.Action;
    }
    // Content that shrinks below the position pulls it back; content smaller than the page
    // cannot scroll at all.
    Scroll.Y = 250;
    UpdateScrollAfterLayout(Scroll, 200, 100, 150);
    // With content 150 high the limit is 150 - 100 = 50.
    EXPECT_EQ(Scroll.Y, 50);
    UpdateScrollAfterLayout(Scroll, 200, 100, 40);
    // Here 40 - 100 would be negative, so the limit is 0 and even a jump to the bottom stays
    // there.
    EXPECT_EQ(Scroll.Y, 0);
    EXPECT_EQ(ScrollVertically(Scroll, ScrollBottom), 0);
}

TEST_F(RequesterLayoutTest, EditsStoreValuesAndReportIdentifierPaths) {
    kovalt_requester* File = CreateFileSettings(Arena);
    kovalt_requester_item* Units = FindRequesterSettingByLabel(File, "Units per Meter");
    ASSERT_NE(Units, nullptr);

    kovalt_requester_change Change = EditNumberText(File, Units, "5000");
    EXPECT_EQ(Units->Number.Value, 1000.0f); // limited to the range
    EXPECT_EQ(NumberFieldText(Units), "1000.000000");
    EXPECT_EQ(Change.Setting, Units);
    // The setting lies directly in the requester, so the path to it is just its own identifier.
    ASSERT_EQ(Change.PathLength, 1);
    EXPECT_EQ(Change.IdPath[0], SettingUnitsPerMeter);
    EXPECT_FALSE(Change.IsLockChange);
    EditNumberText(File, Units, "2.5m");
    // The number at the start of the text is read and the unit after it is ignored.
    EXPECT_EQ(Units->Number.Value, 2.5f);
    EditNumberText(File, Units, "no digits");
    EXPECT_EQ(Units->Number.Value, Units->Number.Minimum); // 0, limited to the range
    // Only the first 63 characters count: the digit after them is not read.
    EditNumberText(File, Units, (std::string(63, ' ') + "7").c_str());
    EXPECT_EQ(Units->Number.Value, Units->Number.Minimum);

    kovalt_requester_item* Alignment = FindRequesterSetting(File, SettingObjectAlignment);
    MoveSlider(File, Alignment, 40);
    // Position 40 is beyond the end of the slider and is limited to 12.
    EXPECT_EQ(Alignment->Slider.Position, 12);
    // The text is made for the position passed in, not the stored one: 2 to the power 3 is 8,
    // while the slider stands at 12.
    EXPECT_EQ(SliderToolTipText(Alignment, 3), "8"); // 2 raised to the position
    EXPECT_EQ(SliderPageSize(Alignment), 1);

    // A lock change reports itself through the flag, so a receiver can tell it from a change of
    // the value.
    EXPECT_TRUE(ToggleLock(File, Alignment, true).IsLockChange);
    EXPECT_TRUE(Alignment->Locked);

    kovalt_requester_item* Compression = FindRequesterSetting(File, SettingFileCompression);
    // An unknown option identifier changes nothing, which the null Setting tells the caller.
    EXPECT_EQ(SelectChoiceOption(File, Compression, 999).Setting, nullptr);
    EXPECT_EQ(SelectChoiceOption(File, Compression, OptionNoCompression).PathLength, 1);
    EXPECT_EQ(SelectedOptionId(Compression), OptionNoCompression);
}

TEST_F(RequesterLayoutTest, ASettingInsideAnOptionReportsChoiceOptionAndSetting) {
    kovalt_requester* Textures = CreateTextureSettings(Arena);
    kovalt_requester_item* Format = FindRequesterSetting(Textures, SettingNoAlphaFormat);
    ASSERT_NE(Format, nullptr);
    kovalt_requester* Vesk = nullptr;
    for (kovalt_requester* Option : ChoiceListOptions(Format)) {
        // Finds the option by a setting it contains, so the test does not depend on the option's
        // own identifier.
        if (FindRequesterSetting(Option, SettingVeskCompression)) {
            Vesk = Option;
        }
    }
    ASSERT_NE(Vesk, nullptr);
    kovalt_requester_item* Inside = FindRequesterSetting(Vesk, SettingVeskCompression);
    // The edit is given the outermost requester, not the option that holds the setting, so the
    // reported path starts at the top: choice, option, setting.
    kovalt_requester_change Change = MoveSlider(Textures, Inside, 3);
    ASSERT_EQ(Change.PathLength, 3);
    EXPECT_EQ(Change.IdPath[0], SettingNoAlphaFormat);
    EXPECT_EQ(Change.IdPath[1], Vesk->Id);
    EXPECT_EQ(Change.IdPath[2], SettingVeskCompression);
}

TEST_F(RequesterLayoutTest, HelpOfLocksChoicesAndOtherControls) {
    kovalt_requester* R = Requester();
    AddNumberSetting(R, 2, "Scale", "Scales things.", 1, 0, 10);
    kovalt_requester_item* Choice = AddChoiceSetting(R, 5, "Format", "Pick one.", 50, "Formats");
    AddChoiceOption(Choice, 51, "Raw", "Unpacked pixels.");
    // Index 0 to 2 are the lock, label and field of Scale; 3 to 5 are the lock, label and list of
    // the choice.
    std::vector<kovalt_layout_control> C = BuildRequesterControls(R, Scheme, Metrics);
    EXPECT_EQ(ControlHelp(C[0]).Title, "Lock");
    EXPECT_EQ(ControlHelp(C[0]).Text, LockHelpText);
    EXPECT_EQ(ControlHelp(C[1]).Title, "Scale"); // the label
    EXPECT_EQ(ControlHelp(C[2]).Text, "Scales things.");
    EXPECT_EQ(ControlHelp(C[5]).Title, "Raw"); // the selected option
    EXPECT_EQ(ControlHelp(C[5]).Text, "Unpacked pixels.");
    // No option has identifier 0, so this clears the selection and the help falls back to the
    // choice itself. The controls are not refreshed in between, so the help reads the current
    // selection.
    SelectOption(Choice, 0);
    EXPECT_EQ(ControlHelp(C[5]).Title, "Format");
    EXPECT_EQ(PopupHelpHeight(52), 40 + 52 + 10);
}

// ---- Intersection -------------------------------------------------------------------------

using IntersectRequesterTest = arena_fixture;

TEST_F(IntersectRequesterTest, KeepsOnlyWhatBothCategoriesHaveWithTheFirstValues) {
    kovalt_requester* Meshes = CreateMeshSettings(Arena);
    kovalt_requester* Textures = CreateTextureSettings(Arena);
    // Gives the first requester a value that can be followed through the intersection to the check
    // further down.
    FindRequesterSetting(Meshes, SettingIncludeArtToolData)->Checkbox.Value = 0;
    // The intersection removes settings from its first argument in place. Working on a clone keeps
    // Meshes whole, to compare with afterwards.
    kovalt_requester* Shown = CloneRequester(Arena, Meshes);
    IntersectRequester(Shown, Textures);

    int Kept = 0;
    for (kovalt_requester_item* S = Shown->FirstSetting; S; S = S->Next, ++Kept) {
        EXPECT_NE(FindRequesterSetting(Textures, S->Id), nullptr) << S->Label;
    }
    // The first loop finds settings kept by mistake, this one also finds settings dropped by
    // mistake: a mesh setting must remain exactly when the textures have it too.
    for (kovalt_requester_item* S = Meshes->FirstSetting; S; S = S->Next) {
        bool Common = FindRequesterSetting(Textures, S->Id) != nullptr;
        EXPECT_EQ(FindRequesterSetting(Shown, S->Id) != nullptr, Common) << S->Label;
    }
    EXPECT_GE(Kept, 3); // the common block: reference, data, art tool data
    EXPECT_LT(Kept, 10);
    EXPECT_EQ(FindRequesterSetting(Shown, SettingIncludeArtToolData)->Checkbox.Value, 0);
    // Removing settings must also update the pointer to the last one, which has to end the list.
    EXPECT_EQ(Shown->LastSetting->Next, nullptr);
}

TEST_F(IntersectRequesterTest, ChoicesKeepCommonOptionsAndChildRequestersMustMatch) {
    kovalt_requester* A = Requester();
    kovalt_requester* B = Requester();
    kovalt_requester_item* ChoiceA = AddChoiceSetting(A, 5, "Format", "h", 50, "Formats");
    AddChoiceOption(ChoiceA, 51, "Raw", "h");
    kovalt_requester* PackedA = AddChoiceOption(ChoiceA, 52, "Packed", "h");
    AddCheckboxSetting(PackedA, 60, "Dither", "h", true);
    AddCheckboxSetting(PackedA, 61, "Fast", "h", true);
    // Selects the option that B lacks, so the intersection has to drop a selected option.
    SelectOption(ChoiceA, 51);
    kovalt_requester_item* ChoiceB = AddChoiceSetting(B, 5, "Format", "h", 50, "Formats");
    kovalt_requester* PackedB = AddChoiceOption(ChoiceB, 52, "Packed", "h");
    // B has the same setting with the opposite value, so the result shows whose value is kept.
    AddCheckboxSetting(PackedB, 61, "Fast", "h", false);
    AddCheckboxSetting(A, 6, "Flag", "h", true);
    AddChoiceSetting(B, 6, "Flag", "h", 70, "None");
    AddChildRequester(A, NewRequester(Arena, 80, "Kept", "h"));
    AddChildRequester(A, NewRequester(Arena, 81, "Dropped", "h"));
    AddChildRequester(B, NewRequester(Arena, 80, "Kept", "h"));

    IntersectRequester(A, B);
    kovalt_requester* Options = ChoiceA->Choice.Options;
    ASSERT_NE(Options->FirstChild, nullptr);
    EXPECT_EQ(Options->FirstChild->Id, 52);
    EXPECT_EQ(Options->FirstChild->NextSibling, nullptr);
    // One option is left, so the first and last pointers must name the same one and its link to
    // the next must be null.
    EXPECT_EQ(Options->LastChild, Options->FirstChild);
    EXPECT_EQ(PackedA->FirstSetting->Id, 61); // Dither is not in B's option
    // The value comes from A, where it was checked.
    EXPECT_EQ(PackedA->FirstSetting->Checkbox.Value, 1);
    EXPECT_EQ(ChoiceA->Choice.Selected, nullptr); // "Raw" went away
    ASSERT_NE(A->FirstChild, nullptr);
    // Child requesters are matched by identifier: 80 is in both, 81 only in A.
    EXPECT_EQ(A->FirstChild->Id, 80);
    EXPECT_EQ(A->FirstChild->NextSibling, nullptr);

    // A choice whose counterpart has no option list loses its own.
    kovalt_requester* C = Requester();
    kovalt_requester_item* ChoiceC = AddChoiceSetting(C, 5, "Format", "h", 50, "Formats");
    // Clears the list by hand to get a choice without options on the second side.
    ChoiceC->Choice.Options = nullptr;
    IntersectRequester(A, C);
    EXPECT_EQ(ChoiceA->Choice.Options, nullptr);
}

} // namespace
