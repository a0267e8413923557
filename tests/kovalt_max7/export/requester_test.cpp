// Settings values, copies and requester blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kovalt_max7/export/kovalt_animation_export.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/shared/kovalt_requester.h"

using namespace kovalt;

namespace {

// Checks how exporter settings are limited, looked up, stored as byte blocks, read back and
// copied. The fixture gives a test its own arena and routes the log into a captured_log, whose
// static callback appends messages to the object passed as user data. Tests build a category from
// the arena, find an item by id, change it through the setters or feed hand-made words to
// ReadRequester, then inspect the item. The log callback is swapped in before the test body and
// put back afterwards.
struct captured_log {
    std::vector<std::string> Messages;
    static void Receive(int, int, const char* Message, void* UserData) {
        static_cast<captured_log*>(UserData)->Messages.push_back(Message);
    }
    bool Contains(const char* Text) const {
        for (const std::string& Message : Messages) {
            if (Message.find(Text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

class RequesterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Arena = NewArena();
        // The previous callback has to be read before it is replaced, since TearDown puts it back.
        // Log is a member of the fixture, so a callback left installed would point at a destroyed
        // object.
        Saved = GetLogCallback();
        SetLogCallback({&captured_log::Receive, &Log});
    }
    void TearDown() override {
        SetLogCallback(Saved);
        FreeArena(Arena);
    }
    // Sizes the buffer from RequesterByteSize and checks that WriteRequester reports the same
    // count, so any test that stores a block also checks that the two agree.
    std::vector<uint8_t> Block(const kovalt_requester* Requester) {
        std::vector<uint8_t> Bytes(size_t(RequesterByteSize(Requester)));
        EXPECT_EQ(WriteRequester(Requester, Bytes.data()), int64_t(Bytes.size()));
        return Bytes;
    }
    kovalt_memory_arena* Arena = nullptr;
    kovalt_log_callback Saved{};
    captured_log Log;
};

// Appends the low byte first whatever the host's byte order: 999 (0x3E7) becomes E7 03 00 00.
void PutWord(std::vector<uint8_t>& Bytes, uint32_t Word) {
    for (int Shift = 0; Shift < 32; Shift += 8) {
        Bytes.push_back(uint8_t(Word >> Shift));
    }
}

TEST_F(RequesterTest, SliderPositionRuleMatchesDisplayedValues) {
    kovalt_requester* File = CreateFileSettings(Arena);
    kovalt_requester_item* Alignment = FindRequesterSetting(File, SettingObjectAlignment);
    ASSERT_NE(Alignment, nullptr);
    // Position is the exponent of the stored power of two. The rule is not simply the nearest
    // power: 100 is 28 away from 128 and 36 away from 64, yet it goes to position 6. Both ends are
    // limited, so 0 gives position 0 (value 1) and 9000 gives position 12 (value 4096).
    struct {
        int32_t Requested, Position;
    } const PowerOfTwoCases[] = {{16, 4}, {20, 4}, {30, 5},    {3, 2},     {100, 6},  {1, 0},
                                 {2, 1},  {0, 0},  {4096, 12}, {9000, 12}, {3000, 11}};
    // 3000 lies nearer 2048 than 4096, so the rule settles on position 11.
    for (const auto& Case : PowerOfTwoCases) {
        SetSettingInteger(Alignment, Case.Requested);
        EXPECT_EQ(Alignment->Slider.Position, Case.Position) << Case.Requested;
        // The value is read back from the position, not from the request: after setting 20 the
        // slider stands at 4 and returns 16.
        EXPECT_EQ(SettingInteger(Alignment), 1 << Case.Position) << Case.Requested;
    }

    kovalt_requester_item* Bones = FindRequesterSetting(CreateMeshSettings(Arena), 8);
    // On this slider the value is the position itself, held between 1 and 16: 0 and -5 become 1,
    // and 40 becomes 16.
    struct {
        int32_t Requested, Position;
    } const IdentityCases[] = {{2, 2}, {0, 1}, {16, 16}, {40, 16}, {-5, 1}};
    for (const auto& Case : IdentityCases) {
        SetSettingInteger(Bones, Case.Requested);
        EXPECT_EQ(SettingInteger(Bones), Case.Position) << Case.Requested;
    }
}

TEST_F(RequesterTest, NumbersAreLimitedToTheirRange) {
    // The range here is 600 to 4096, and the integer and real setters both obey it: 5000 ends at
    // 4096 and 10 ends at 600.
    kovalt_requester_item* Width = FindRequesterSetting(CreateRootSettings(Arena), 147);
    SetSettingReal(Width, 5000);
    EXPECT_EQ(Width->Number.Value, 4096);
    SetSettingInteger(Width, 10);
    EXPECT_EQ(Width->Number.Value, 600);
    // A fraction is kept in range and rounded when read as an integer: 700.6 comes back as 701,
    // where truncation would give 700.
    SetSettingReal(Width, 700.6f);
    EXPECT_EQ(SettingInteger(Width), 701);
}

// An id has meaning only inside its category, so a lookup must start from the right requester. Id
// 96 is one setting under File and another under Mesh, and the model and bone categories even
// share their requester id.
TEST_F(RequesterTest, ReusedIdentifiersStayWithinTheirCategory) {
    kovalt_requester* File = CreateFileSettings(Arena);
    kovalt_requester* Mesh = CreateMeshSettings(Arena);
    EXPECT_STREQ(FindRequesterSetting(File, 96)->Label, "Include variant types");
    EXPECT_STREQ(FindRequesterSetting(Mesh, 96)->Label, "Swap R and B channels");
    EXPECT_EQ(CreateModelSettings(Arena)->Id, CreateBoneSettings(Arena)->Id);
}

// Every setting a user sees explains itself, and identifiers never repeat within one level.
void ExpectWellFormed(kovalt_requester* Requester) {
    // The list is local to one call, so the recursion into options and children starts empty and
    // the same id may recur at a deeper level.
    std::vector<int32_t> Ids;
    for (kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        for (int32_t Id : Ids) {
            EXPECT_NE(Id, Setting->Id) << Requester->Name;
        }
        Ids.push_back(Setting->Id);
        if (Setting->Kind != SettingKindSeparator) {
            EXPECT_TRUE(Setting->Help && *Setting->Help) << Setting->Label;
        }
        // The options of a choice hang from Choice.Options and not from FirstChild, so the loop
        // over children below would miss them.
        if (Setting->Kind == SettingKindChoice) {
            ExpectWellFormed(Setting->Choice.Options);
        }
    }
    for (kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
        ExpectWellFormed(Child);
    }
}

TEST_F(RequesterTest, CategoriesAreWellFormed) {
    kovalt_requester* (*const Builders[])(kovalt_memory_arena*) = {
        CreateRootSettings,          CreateFileSettings,  CreateAnimationSettings,
        CreateBoneAnimationSettings, CreateMeshSettings,  CreateMaterialSettings,
        CreateTextureSettings,       CreateModelSettings, CreateBoneSettings};
    for (auto Build : Builders) {
        kovalt_requester* Requester = Build(Arena);
        ASSERT_NE(Requester, nullptr);
        ExpectWellFormed(Requester);
    }
    kovalt_requester* File = CreateFileSettings(Arena);
    // While the choice is at its default the call returns the 6 passed in. Once option
    // OptionSectionBase + 3 is selected it returns 3, although 0 is passed.
    EXPECT_EQ(SectionChoice(File, SettingTypesDefaultSection, 6), 6);
    SelectOption(FindRequesterSetting(File, 0x10011), OptionSectionBase + 3);
    EXPECT_EQ(SectionChoice(File, 0x10011, 0), 3);
    EXPECT_STREQ(FindRequesterSetting(File, 0x10011)->Label, "bone");
    // The requester holding a choice's options has an id derived from the setting: 0x10011 +
    // 0x8000 = 0x18011.
    EXPECT_EQ(FindRequesterSetting(File, 0x10011)->Choice.Options->Id, 0x10011 + 0x8000);
}

TEST_F(RequesterTest, BlockRoundTripRestoresEveryValueAndLock) {
    kovalt_requester* Texture = CreateTextureSettings(Arena);
    kovalt_requester_item* Mips = FindRequesterSetting(Texture, 27);
    kovalt_requester_item* Format = FindRequesterSetting(Texture, SettingAlphaFormat);
    SetSettingInteger(Mips, 1);
    Mips->Locked = true;
    SetSettingInteger(FindRequesterSetting(Texture, 13), 1024);
    SelectOption(Format, 37);
    // This must follow SelectOption, because Choice.Selected then points at the block of option
    // 37. Done earlier, it would change whichever option was selected before.
    SetSettingInteger(FindRequesterSetting(Format->Choice.Selected, SettingVeskCompression), 40);
    std::vector<uint8_t> Bytes = Block(Texture);

    kovalt_requester* Fresh = CreateTextureSettings(Arena);
    ASSERT_TRUE(ReadRequester(Fresh, Bytes.data(), int64_t(Bytes.size())));
    EXPECT_TRUE(FindRequesterSetting(Fresh, 27)->Locked);
    EXPECT_EQ(SettingInteger(FindRequesterSetting(Fresh, 27)), 1);
    EXPECT_EQ(SettingInteger(FindRequesterSetting(Fresh, 13)), 1024);
    kovalt_requester_item* FreshFormat = FindRequesterSetting(Fresh, SettingAlphaFormat);
    EXPECT_EQ(SelectedOptionId(FreshFormat), 37);
    EXPECT_EQ(
        SettingInteger(FindRequesterSetting(FreshFormat->Choice.Selected, SettingVeskCompression)),
        40);
    // Writing the restored tree again and comparing bytes also covers the settings not checked by
    // name above.
    EXPECT_EQ(Block(Fresh), Bytes);
    EXPECT_TRUE(Log.Messages.empty());
}

TEST_F(RequesterTest, UnknownAndMisshapenEntriesAreSkippedByTheirByteCount) {
    kovalt_requester* Root = CreateRootSettings(Arena);
    std::vector<uint8_t> Bytes;
    PutWord(Bytes, RequesterBlockMagic);
    // The count covers the skipped entries too: one unknown, one misshapen and one good. An entry
    // is an id, a byte count and that many bytes of data.
    PutWord(Bytes, 3);
    PutWord(Bytes, 999); // unknown setting, 12 bytes of data
    PutWord(Bytes, 12);
    for (int Index = 0; Index < 3; ++Index) {
        // If the reader did not step over these 12 bytes, it would take them for the next id and
        // byte count and lose its place in the block.
        PutWord(Bytes, 0xFFFFFFFF);
    }
    PutWord(Bytes, 67); // a checkbox given only 4 bytes: another shape, passed over
    PutWord(Bytes, 4);
    PutWord(Bytes, 1);
    PutWord(Bytes, 67); // the real entry
    PutWord(Bytes, 8);
    // The lock word comes first and the value second. Both are 1 here, which is why the item ends
    // up locked and switched on.
    PutWord(Bytes, 1);
    PutWord(Bytes, 1);
    PutWord(Bytes, 0);
    ASSERT_TRUE(ReadRequester(Root, Bytes.data(), int64_t(Bytes.size())));
    EXPECT_EQ(SettingInteger(FindRequesterSetting(Root, 67)), 1);
    EXPECT_TRUE(FindRequesterSetting(Root, 67)->Locked);
}

TEST_F(RequesterTest, StoredNumbersKeepToTheirRange) {
    kovalt_requester* File = CreateFileSettings(Arena);
    std::vector<uint8_t> Bytes;
    PutWord(Bytes, RequesterBlockMagic);
    PutWord(Bytes, 1);
    PutWord(Bytes, SettingUnitsPerMeter);
    PutWord(Bytes, 8);
    PutWord(Bytes, 0); // unlocked
    PutWord(Bytes, 0); // 0.0f units per meter: below the range
    PutWord(Bytes, 0);
    ASSERT_TRUE(ReadRequester(File, Bytes.data(), int64_t(Bytes.size())));
    // A stored number out of range is limited, not refused: the read succeeds and 0.0 becomes
    // 0.0001, the lower end.
    EXPECT_FLOAT_EQ(SettingReal(FindRequesterSetting(File, SettingUnitsPerMeter)), 0.0001f);
}

TEST_F(RequesterTest, CorruptBlocksAreRefusedWithoutReadingPastThem) {
    kovalt_requester* Source = CreateFileSettings(Arena);
    std::vector<uint8_t> Bytes = Block(Source);
    // Every truncation is corrupt; each copy is a separate heap block so ASan sees overreads.
    for (size_t Length = 0; Length < Bytes.size(); Length += 3) {
        // Length 0 gives an empty vector, whose data() may be null, so the reader must cope with a
        // size of zero without touching the pointer.
        std::vector<uint8_t> Cut(Bytes.begin(), Bytes.begin() + Length);
        // Cleared on every pass, so that the message found below belongs to this length and not to
        // a shorter one.
        Log.Messages.clear();
        EXPECT_FALSE(ReadRequester(CreateFileSettings(Arena), Cut.data(), int64_t(Cut.size())))
            << Length;
        EXPECT_TRUE(Log.Contains("Corrupted settings data encountered")) << Length;
    }
    std::vector<uint8_t> Huge = Bytes;
    // Bytes 4 and 5 are the low half of the count, which follows the four bytes of the magic word.
    // With both at 0xFF the count is at least 65535.
    Huge[4] = 0xFF; // a setting count far beyond the block
    Huge[5] = 0xFF;
    EXPECT_FALSE(ReadRequester(CreateFileSettings(Arena), Huge.data(), int64_t(Huge.size())));
}

TEST_F(RequesterTest, ChoiceWithAnOptionTheListLacksSelectsNothing) {
    kovalt_requester* File = CreateFileSettings(Arena);
    std::vector<uint8_t> Bytes = Block(File); // compression 133 selected by default
    // Other has the same requester and setting ids as the block but offers options 72 and 73 only,
    // so the stored 133 finds no match.
    kovalt_requester* Other = NewRequester(Arena, FileSettingsId, "File settings", "");
    kovalt_requester_item* Choice = AddChoiceSetting(
        Other, SettingFileCompression, "File compression", "", 71, "File compression");
    AddChoiceOption(Choice, 72, "No compression", "");
    AddChoiceOption(Choice, 73, "Pakko-0 Compression", "");
    ASSERT_EQ(SelectedOptionId(Choice), 72);
    ASSERT_TRUE(ReadRequester(Other, Bytes.data(), int64_t(Bytes.size())));
    // Zero stands for no selection. The earlier selection of 72 is not kept, even though the read
    // itself succeeds.
    EXPECT_EQ(SelectedOptionId(Choice), 0);
}

TEST_F(RequesterTest, CopyHonoursLocksUnlessForced) {
    kovalt_requester* Category = CreateMeshSettings(Arena);
    kovalt_requester* Item = CloneRequester(Arena, Category);
    kovalt_requester_item* Source = FindRequesterSetting(Category, 8);
    kovalt_requester_item* Target = FindRequesterSetting(Item, 8);
    // Only the category changes here. The clone owns its items, so Target still holds its default
    // of 4 when the copy is applied.
    SetSettingInteger(Source, 2);
    Target->Locked = true;
    ApplyRequester(Category, Item, false);
    EXPECT_EQ(SettingInteger(Target), 4);
    // Forcing writes the 2 over the locked value and also removes the lock, so a later unforced
    // copy would reach this item again.
    ApplyRequester(Category, Item, true);
    EXPECT_EQ(SettingInteger(Target), 2);
    EXPECT_FALSE(Target->Locked);
}

TEST_F(RequesterTest, CloneRemapsEnabledByAndSelection) {
    kovalt_requester* Texture = CreateTextureSettings(Arena);
    SelectOption(FindRequesterSetting(Texture, SettingNoAlphaFormat), 22);
    kovalt_requester* Copy = CloneRequester(Arena, Texture);
    kovalt_requester_item* Minimum = FindRequesterSetting(Copy, 30);
    ASSERT_NE(Minimum->EnabledBy, nullptr);
    // EnabledBy is a pointer into the tree. The clone has to point at its own item 27, or enabling
    // would depend on the source's state.
    EXPECT_EQ(Minimum->EnabledBy, FindRequesterSetting(Copy, 27));
    kovalt_requester_item* Format = FindRequesterSetting(Copy, SettingNoAlphaFormat);
    EXPECT_EQ(SelectedOptionId(Format), 22);
    EXPECT_NE(Format->Choice.Options,
              FindRequesterSetting(Texture, SettingNoAlphaFormat)->Choice.Options);
    EXPECT_EQ(Format->Choice.Selected, FindChildRequester(Format->Choice.Options, 22));
    // The YUV default differs between colour and bump formats.
    kovalt_requester* Vesk =
        FindChildRequester(FindRequesterSetting(Copy, SettingBumpFormat)->Choice.Options, 134);
    EXPECT_EQ(SettingInteger(FindRequesterSetting(Vesk, SettingVeskYuv)), 0);
    // Option 134 exists under both choices, but each choice has its own block for it, so the same
    // setting can hold 0 in one and 1 in the other.
    Vesk = FindChildRequester(Format->Choice.Options, 134);
    EXPECT_EQ(SettingInteger(FindRequesterSetting(Vesk, SettingVeskYuv)), 1);
}

} // namespace

// Animation settings stored before the skeleton-following tolerance existed read as they were
// written, with that tolerance off and its values at their defaults.
TEST_F(RequesterTest, OlderAnimationSettingsLeaveTheSkeletonToleranceOff) {
    kovalt_requester* Animation = CreateAnimationSettings(Arena);
    std::vector<uint8_t> Bytes;
    PutWord(Bytes, RequesterBlockMagic);
    // The block names setting 68 alone. Settings it does not mention keep the values
    // CreateAnimationSettings gave them, which is what the checks below rely on.
    PutWord(Bytes, 1);
    PutWord(Bytes, 68); // "Reduce curves where possible", off
    PutWord(Bytes, 8);
    PutWord(Bytes, 0);
    PutWord(Bytes, 0);
    PutWord(Bytes, 0); // no option blocks
    ASSERT_TRUE(ReadRequester(Animation, Bytes.data(), int64_t(Bytes.size())));
    EXPECT_EQ(SettingInteger(FindRequesterSetting(Animation, 68)), 0);
    const kovalt_requester_item* Follow = FindRequesterSetting(Animation, SettingSkeletonTolerance);
    ASSERT_NE(Follow, nullptr);
    EXPECT_STREQ(Follow->Label, "Tolerances follow the skeleton");
    EXPECT_EQ(SettingInteger(Follow), 0);
    EXPECT_FLOAT_EQ(SettingReal(FindRequesterSetting(Animation, SettingSkeletonLargestError)),
                    0.05f);
    EXPECT_FLOAT_EQ(SettingReal(FindRequesterSetting(Animation, SettingSkeletonPointDistance)),
                    3.0f);
    // Bones keep their own curve settings only.
    EXPECT_EQ(FindRequesterSetting(CreateBoneAnimationSettings(Arena), SettingSkeletonTolerance),
              nullptr);
}
