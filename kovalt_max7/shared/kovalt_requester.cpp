/*
 * Models a dialog's settings as a tree: a requester owns a linked list of settings and a linked
 * list of child requesters, and a choice setting holds its options as a further requester whose
 * children are the options. Nodes come from a memory arena and are never freed one by one here;
 * removing one only unlinks it. Ids connect everything: lookups, copies between trees,
 * intersection and the stored form all match by id, not by position. The stored form is a nested
 * block with byte sizes, written after RequesterByteSize has given its length and read back into a
 * tree that was already built.
 */
#include "kovalt_max7/shared/kovalt_requester.h"

#include <cmath>
#include <cstring>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_string.h"

namespace kovalt {

// ---- Building -----------------------------------------------------------------------------

kovalt_requester* NewRequester(kovalt_memory_arena* Arena, int32_t Id, const char* Name,
                               const char* Help) {
    kovalt_requester* Requester = KOVALT_ARENA_PUSH(Arena, kovalt_requester);
    if (!Requester) {
        return nullptr;
    }
    *Requester = {};
    Requester->Arena = Arena;
    Requester->Id = Id;
    // The name and help pointers are stored without copying the text, as are setting labels, so
    // the strings must live as long as the tree.
    Requester->Name = Name;
    Requester->Help = Help;
    return Requester;
}

void AddChildRequester(kovalt_requester* Parent, kovalt_requester* Child) {
    if (!Parent || !Child) {
        return;
    }
    // NextSibling is the child's only link, so a requester can be in one parent's list at a time.
    // Clearing it makes the child a proper tail before it is appended.
    Child->NextSibling = nullptr;
    if (Parent->LastChild) {
        Parent->LastChild->NextSibling = Child;
    } else {
        Parent->FirstChild = Child;
    }
    Parent->LastChild = Child;
}

static kovalt_requester_item* AddSetting(kovalt_requester* Requester, kovalt_setting_kind Kind,
                                         int32_t Id, const char* Label, const char* Help,
                                         kovalt_requester_item* EnabledBy) {
    if (!Requester) {
        return nullptr;
    }
    kovalt_requester_item* Setting = KOVALT_ARENA_PUSH(Requester->Arena, kovalt_requester_item);
    if (!Setting) {
        return nullptr;
    }
    *Setting = {};
    Setting->Kind = Kind;
    Setting->Id = Id;
    Setting->Label = Label;
    Setting->Help = Help;
    Setting->EnabledBy = EnabledBy;
    // Appending through LastSetting keeps the order of the calls, which is also the order of
    // lookups and of the stored block.
    if (Requester->LastSetting) {
        Requester->LastSetting->Next = Setting;
    } else {
        Requester->FirstSetting = Setting;
    }
    Requester->LastSetting = Setting;
    return Setting;
}

kovalt_requester_item* AddCheckboxSetting(kovalt_requester* Requester, int32_t Id,
                                          const char* Label, const char* Help, bool Default,
                                          kovalt_requester_item* EnabledBy) {
    kovalt_requester_item* Setting =
        AddSetting(Requester, SettingKindCheckbox, Id, Label, Help, EnabledBy);
    if (Setting) {
        Setting->Checkbox.Default = Default ? 1 : 0;
        Setting->Checkbox.Value = Setting->Checkbox.Default;
    }
    return Setting;
}

kovalt_requester_item* AddNumberSetting(kovalt_requester* Requester, int32_t Id, const char* Label,
                                        const char* Help, float Default, float Minimum,
                                        float Maximum, kovalt_requester_item* EnabledBy) {
    kovalt_requester_item* Setting =
        AddSetting(Requester, SettingKindNumber, Id, Label, Help, EnabledBy);
    if (Setting) {
        // The maximum comes before the minimum here, the reverse of the parameters; the setting
        // starts out at its default. The slider initializer below follows the same order.
        Setting->Number = {Maximum, Minimum, Default, Default};
    }
    return Setting;
}

kovalt_requester_item* AddSliderSetting(kovalt_requester* Requester, int32_t Id, const char* Label,
                                        const char* Help, int32_t DefaultPosition, int32_t Minimum,
                                        int32_t Maximum, kovalt_slider_display Display,
                                        kovalt_requester_item* EnabledBy) {
    kovalt_requester_item* Setting =
        AddSetting(Requester, SettingKindSlider, Id, Label, Help, EnabledBy);
    if (Setting) {
        Setting->Slider = {Maximum, Minimum, DefaultPosition, DefaultPosition, Display};
    }
    return Setting;
}

kovalt_requester_item* AddSeparatorSetting(kovalt_requester* Requester, int32_t Id,
                                           kovalt_requester_item* EnabledBy) {
    return AddSetting(Requester, SettingKindSeparator, Id, "", nullptr, EnabledBy);
}

kovalt_requester_item* AddChoiceSetting(kovalt_requester* Requester, int32_t Id, const char* Label,
                                        const char* Help, int32_t OptionListId,
                                        const char* OptionListName,
                                        kovalt_requester_item* EnabledBy) {
    kovalt_requester_item* Setting =
        AddSetting(Requester, SettingKindChoice, Id, Label, Help, EnabledBy);
    if (!Setting) {
        return nullptr;
    }
    // The option list is a full requester, so each option can carry settings of its own, and the
    // recursive functions below handle it like any other.
    Setting->Choice.Options = NewRequester(Requester->Arena, OptionListId, OptionListName, Help);
    if (!Setting->Choice.Options) {
        return nullptr;
    }
    return Setting;
}

kovalt_requester* AddChoiceOption(kovalt_requester_item* Choice, int32_t OptionId,
                                  const char* Label, const char* Help) {
    if (!Choice || Choice->Kind != SettingKindChoice || !Choice->Choice.Options) {
        return nullptr;
    }
    kovalt_requester* List = Choice->Choice.Options;
    kovalt_requester* Option = NewRequester(List->Arena, OptionId, Label, Help);
    AddChildRequester(List, Option);
    // The first option added becomes the selection, so a choice with options starts with a valid
    // one unless SelectOption says otherwise.
    if (Option && !Choice->Choice.Selected) {
        Choice->Choice.Selected = Option;
    }
    return Option;
}

void SelectOption(kovalt_requester_item* Choice, int32_t OptionId) {
    if (!Choice || Choice->Kind != SettingKindChoice) {
        return;
    }
    // Id 0 means "no selection", matching what SelectedOptionId returns, so a selectable option
    // needs a nonzero id. An id that is not among the options also clears the selection.
    Choice->Choice.Selected =
        OptionId == 0 ? nullptr : FindChildRequester(Choice->Choice.Options, OptionId);
}

// ---- Lookups ------------------------------------------------------------------------------

template <typename Match>
static kovalt_requester_item* FindInRequester(kovalt_requester* Requester, const Match& Matches) {
    if (!Requester) {
        return nullptr;
    }
    for (kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        if (Matches(Setting)) {
            return Setting;
        }
        if (Setting->Kind == SettingKindChoice) {
            if (kovalt_requester_item* Found = FindInRequester(Setting->Choice.Options, Matches)) {
                return Found;
            }
        }
    }
    for (kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
        if (kovalt_requester_item* Found = FindInRequester(Child, Matches)) {
            return Found;
        }
    }
    return nullptr;
}

kovalt_requester_item* FindRequesterSetting(kovalt_requester* Requester, int32_t Id) {
    return FindInRequester(
        Requester, [Id](const kovalt_requester_item* Setting) { return Setting->Id == Id; });
}

kovalt_requester_item* FindRequesterSettingByLabel(kovalt_requester* Requester, const char* Label) {
    return FindInRequester(Requester, [Label](const kovalt_requester_item* Setting) {
        // Separators are left out because their label is the empty string and would answer a
        // search for an empty label.
        return Setting->Kind != SettingKindSeparator &&
               StringsEqualIgnoringCase(Setting->Label, Label);
    });
}

kovalt_requester* FindChildRequester(kovalt_requester* Requester, int32_t Id) {
    if (!Requester) {
        return nullptr;
    }
    // Looks at direct children only, unlike the setting lookups, which descend the whole tree.
    for (kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
        if (Child->Id == Id) {
            return Child;
        }
    }
    return nullptr;
}

int32_t SelectedOptionId(const kovalt_requester_item* Choice) {
    if (!Choice || Choice->Kind != SettingKindChoice || !Choice->Choice.Selected) {
        return 0;
    }
    return Choice->Choice.Selected->Id;
}

// ---- Values -------------------------------------------------------------------------------

int32_t SliderDisplayedValue(const kovalt_requester_item* Slider, int32_t Position) {
    if (Slider->Slider.Display == SliderDisplayPowerOfTwo) {
        // Position 10 shows 1024. Positions outside 0 to 30 show 0, since 1 shifted by 31 does not
        // fit a signed 32-bit value.
        return Position >= 0 && Position < 31 ? int32_t(1) << Position : 0;
    }
    return Position;
}

int32_t SettingInteger(const kovalt_requester_item* Setting) {
    if (!Setting) {
        return 0;
    }
    switch (Setting->Kind) {
    case SettingKindCheckbox:
        return Setting->Checkbox.Value;
    case SettingKindNumber:
        // Halves round away from zero, so 2.5 gives 3. Choices and separators end in the default
        // case with 0; a choice is read through SelectedOptionId.
        return int32_t(std::lround(Setting->Number.Value));
    case SettingKindSlider:
        return SliderDisplayedValue(Setting, Setting->Slider.Position);
    default:
        return 0;
    }
}

float SettingReal(const kovalt_requester_item* Setting) {
    if (Setting && Setting->Kind == SettingKindNumber) {
        return Setting->Number.Value;
    }
    return float(SettingInteger(Setting));
}

// The position whose displayed value lies nearest the requested value: a position i replaces
// the candidate d when d is nearer to f(i) than i itself is.
static int32_t SliderPositionFor(const kovalt_requester_item* Slider, int32_t Value) {
    // With the plain display a position shows itself, FromPosition is 0 and no candidate is ever
    // replaced, so only the limits below act. With powers of two and a range of 0 to 12, a Value
    // of 1024 stays the candidate until position 10, where its distance is 0 against 1014; 10 then
    // survives position 11 and is the result.
    int64_t Candidate = Value;
    // Maximum is not tried in the loop but reached through the upper limit: in the same range 4096
    // is never replaced and is cut to 12.
    for (int32_t Position = Slider->Slider.Minimum; Position < Slider->Slider.Maximum; ++Position) {
        int64_t Shown = SliderDisplayedValue(Slider, Position);
        int64_t FromCandidate = Candidate - Shown;
        int64_t FromPosition = int64_t(Position) - Shown;
        if (FromCandidate * FromCandidate < FromPosition * FromPosition) {
            Candidate = Position;
        }
    }
    if (Candidate < Slider->Slider.Minimum) {
        Candidate = Slider->Slider.Minimum;
    }
    if (Candidate > Slider->Slider.Maximum) {
        Candidate = Slider->Slider.Maximum;
    }
    return int32_t(Candidate);
}

void SetSettingInteger(kovalt_requester_item* Setting, int32_t Value) {
    if (!Setting) {
        return;
    }
    switch (Setting->Kind) {
    case SettingKindCheckbox:
        Setting->Checkbox.Value = Value != 0 ? 1 : 0;
        break;
    case SettingKindNumber:
        // Number settings go to SetSettingReal for their limits, while SetSettingReal sends the
        // other kinds back here. Each handles what the other forwards, so the two cannot call each
        // other endlessly; keep that split when adding a kind.
        SetSettingReal(Setting, float(Value));
        break;
    case SettingKindSlider:
        // Value is what the slider shows, not its position: 1024 on a power-of-two slider stores
        // position 10.
        Setting->Slider.Position = SliderPositionFor(Setting, Value);
        break;
    default:
        break;
    }
}

void SetSettingReal(kovalt_requester_item* Setting, float Value) {
    if (!Setting) {
        return;
    }
    if (Setting->Kind != SettingKindNumber) {
        SetSettingInteger(Setting, int32_t(std::lround(Value)));
        return;
    }
    if (std::isnan(Value)) {
        return; // a NaN would slip through both limits
    }
    if (Value < Setting->Number.Minimum) {
        Value = Setting->Number.Minimum;
    }
    if (Value > Setting->Number.Maximum) {
        Value = Setting->Number.Maximum;
    }
    Setting->Number.Value = Value;
}

// ---- Copies -------------------------------------------------------------------------------

void CopySetting(kovalt_requester_item* Destination, bool Force,
                 const kovalt_requester_item* Source) {
    if (!Destination || !Source) {
        return;
    }
    // A locked destination keeps its value and lock unless Force is set. The lock is copied along
    // with the value, so taking over a locked setting also shields the destination from later
    // unforced copies.
    if (Force || !Destination->Locked) {
        Destination->Locked = Source->Locked;
        if (Destination->Kind == Source->Kind) {
            switch (Source->Kind) {
            case SettingKindCheckbox:
                Destination->Checkbox.Value = Source->Checkbox.Value;
                break;
            case SettingKindNumber:
                Destination->Number.Value = Source->Number.Value;
                break;
            case SettingKindSlider:
                Destination->Slider.Position = Source->Slider.Position;
                break;
            case SettingKindChoice:
                // Selected points into the source's own option list, so the choice is carried over
                // by id and looked up again among the destination's options.
                SelectOption(Destination, SelectedOptionId(Source));
                break;
            default:
                break;
            }
        }
    }
    // Outside the lock test on purpose of the structure: a locked choice keeps its selection, yet
    // the settings inside its options have locks of their own and are decided one by one.
    if (Destination->Kind == SettingKindChoice && Source->Kind == SettingKindChoice) {
        ApplyRequester(Source->Choice.Options, Destination->Choice.Options, Force);
    }
}

void ApplyRequester(const kovalt_requester* Source, kovalt_requester* Destination, bool Force) {
    if (!Source || !Destination) {
        return;
    }
    // The lookups do not modify the source; they take it non-const to serve both uses.
    kovalt_requester* From = const_cast<kovalt_requester*>(Source);
    // The destination drives the copy. Its settings without a match in the source stay as they
    // are, and settings found only in the source are ignored; nothing is added or removed.
    for (kovalt_requester_item* Setting = Destination->FirstSetting; Setting;
         Setting = Setting->Next) {
        // This lookup descends, so a setting can also take its value from a match that sits deeper
        // in the source tree, for example inside the options of a choice.
        if (const kovalt_requester_item* Match = FindRequesterSetting(From, Setting->Id)) {
            CopySetting(Setting, Force, Match);
        }
    }
    for (kovalt_requester* Child = Destination->FirstChild; Child; Child = Child->NextSibling) {
        if (const kovalt_requester* Match = FindChildRequester(From, Child->Id)) {
            ApplyRequester(Match, Child, Force);
        }
    }
}

// Searches one level only. The clone needs this, because the descending lookup could return a
// setting of the same id nested in an earlier choice's options.
static kovalt_requester_item* FindDirectSetting(kovalt_requester* Requester, int32_t Id) {
    for (kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        if (Setting->Id == Id) {
            return Setting;
        }
    }
    return nullptr;
}

kovalt_requester* CloneRequester(kovalt_memory_arena* Arena, const kovalt_requester* Requester) {
    if (!Requester) {
        return nullptr;
    }
    kovalt_requester* Copy = NewRequester(Arena, Requester->Id, Requester->Name, Requester->Help);
    if (!Copy) {
        return nullptr;
    }
    for (const kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        kovalt_requester_item* Item = KOVALT_ARENA_PUSH(Arena, kovalt_requester_item);
        // On failure the whole clone is given up with null; the parts already built stay in the
        // arena, unused.
        if (!Item) {
            return nullptr;
        }
        *Item = *Setting;
        // The structure copy brought along pointers into the source tree. Next is cleared here,
        // and Options, Selected and EnabledBy are replaced below so that the clone shares only its
        // texts with the original.
        Item->Next = nullptr;
        // EnabledBy names a setting of the same requester, which has been copied already or
        // is copied below; it is remapped once every setting exists.
        if (Setting->Kind == SettingKindChoice) {
            Item->Choice.Options = CloneRequester(Arena, Setting->Choice.Options);
            if (Setting->Choice.Options && !Item->Choice.Options) {
                return nullptr;
            }
            // Must follow the cloning of the options, as the selection has to point at the new
            // option with the same id.
            Item->Choice.Selected =
                FindChildRequester(Item->Choice.Options, SelectedOptionId(Setting));
        }
        if (Copy->LastSetting) {
            Copy->LastSetting->Next = Item;
        } else {
            Copy->FirstSetting = Item;
        }
        Copy->LastSetting = Item;
    }
    // A second pass, because EnabledBy may name a setting that comes later in the list. Until then
    // it still points at the source's setting, whose id is all that is needed here.
    for (kovalt_requester_item* Item = Copy->FirstSetting; Item; Item = Item->Next) {
        if (Item->EnabledBy) {
            Item->EnabledBy = FindDirectSetting(Copy, Item->EnabledBy->Id);
        }
    }
    for (const kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
        kovalt_requester* ChildCopy = CloneRequester(Arena, Child);
        if (!ChildCopy) {
            return nullptr;
        }
        AddChildRequester(Copy, ChildCopy);
    }
    return Copy;
}

static void IntersectOptions(kovalt_requester_item* Choice, const kovalt_requester_item* Other) {
    kovalt_requester* Options = Choice->Choice.Options;
    if (!Options) {
        return;
    }
    // When the counterpart has no option list there is nothing in common, so the choice stays in
    // place but loses its options and selection.
    if (Other->Kind != SettingKindChoice || !Other->Choice.Options) {
        Choice->Choice.Options = nullptr;
        Choice->Choice.Selected = nullptr;
        return;
    }
    IntersectRequester(Options, Other->Choice.Options);
    // Runs after the intersection, which may have unlinked the selected option; leaving the
    // pointer would keep a selection that is no longer in the list.
    if (Choice->Choice.Selected && !FindChildRequester(Options, Choice->Choice.Selected->Id)) {
        Choice->Choice.Selected = nullptr;
    }
}

void IntersectRequester(kovalt_requester* Requester, kovalt_requester* Other) {
    if (!Requester || !Other) {
        return;
    }
    // Kept is the last setting retained so far, and null means the list head is still open. For
    // settings 1, 2, 3 against an Other with 1 and 3, setting 2 is dropped by linking 1 to 3. Only
    // Requester is changed; Other is merely searched.
    kovalt_requester_item* Kept = nullptr;
    for (kovalt_requester_item* Setting = Requester->FirstSetting; Setting;) {
        kovalt_requester_item* Next = Setting->Next;
        kovalt_requester_item* Match = FindRequesterSetting(Other, Setting->Id);
        if (!Match) {
            (Kept ? Kept->Next : Requester->FirstSetting) = Next;
        } else {
            if (Setting->Kind == SettingKindChoice) {
                IntersectOptions(Setting, Match);
            }
            Kept = Setting;
        }
        Setting = Next;
    }
    // The tail may have been removed, and AddSetting appends through this pointer, so it is moved
    // to the last setting retained, or to null when the list is now empty.
    Requester->LastSetting = Kept;
    if (Kept) {
        Kept->Next = nullptr;
    }
    kovalt_requester* KeptChild = nullptr;
    for (kovalt_requester* Child = Requester->FirstChild; Child;) {
        kovalt_requester* Next = Child->NextSibling;
        kovalt_requester* Match = FindChildRequester(Other, Child->Id);
        if (!Match) {
            (KeptChild ? KeptChild->NextSibling : Requester->FirstChild) = Next;
        } else {
            // A child with a counterpart stays even if the intersection leaves it empty; only a
            // missing id removes it.
            IntersectRequester(Child, Match);
            KeptChild = Child;
        }
        Child = Next;
    }
    Requester->LastChild = KeptChild;
    if (KeptChild) {
        KeptChild->NextSibling = nullptr;
    }
}

// ---- Requester blocks ---------------------------------------------------------------------

void PutSettingsWord(uint8_t* Buffer, uint32_t Word) {
    // Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    // Assembling by bytes also means the buffer needs no alignment.
    Buffer[0] = uint8_t(Word);
    Buffer[1] = uint8_t(Word >> 8);
    Buffer[2] = uint8_t(Word >> 16);
    Buffer[3] = uint8_t(Word >> 24);
}

uint32_t GetSettingsWord(const uint8_t* Data) {
    // Each byte is widened to unsigned before the shift, since a high byte shifted by 24 as a
    // signed int would overflow.
    return uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 |
           uint32_t(Data[3]) << 24;
}

static void PutSettingsReal(uint8_t* Buffer, float Value) {
    uint32_t Word;
    // Copies the bit pattern, so the float returns exactly as it was, without rounding or text
    // conversion.
    std::memcpy(&Word, &Value, sizeof Word);
    PutSettingsWord(Buffer, Word);
}

static float GetSettingsReal(const uint8_t* Data) {
    uint32_t Word = GetSettingsWord(Data);
    float Value;
    std::memcpy(&Value, &Word, sizeof Value);
    return Value;
}

void ReportCorruptSettings(const char* SourceFile, int SourceLine) {
    // File and line come from the caller, so the log names the place that found the damage instead
    // of this helper.
    Log(LogLevelError, LogCategoryConversion,
        KOVALT_LOG_PREFIX "Corrupted settings data encountered", SourceFile, SourceLine);
}

// Separators hold no value and are skipped by the size count and the writer alike. Both must use
// this same test, and it lets the writer's default case stand for choices alone.
static bool HasStoredData(const kovalt_requester_item* Setting) {
    return Setting->Kind == SettingKindCheckbox || Setting->Kind == SettingKindNumber ||
           Setting->Kind == SettingKindSlider || Setting->Kind == SettingKindChoice;
}

// Must agree byte for byte with WriteSettingData. Each plain kind takes a lock word and a value
// word; a choice without options stores just its lock, and one with options adds the selected id
// and the nested block.
static int64_t SettingDataSize(const kovalt_requester_item* Setting) {
    if (Setting->Kind != SettingKindChoice) {
        return 8;
    }
    if (!Setting->Choice.Options) {
        return 4;
    }
    return 8 + RequesterByteSize(Setting->Choice.Options);
}

int64_t RequesterByteSize(const kovalt_requester* Requester) {
    // Magic and setting count take 8 bytes, the child count 4, so an empty requester is 12 bytes.
    // One checkbox adds an 8-byte entry head and 8 bytes of data, giving 28.
    int64_t Size = 8 + 4;
    for (const kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        if (HasStoredData(Setting)) {
            Size += 8 + SettingDataSize(Setting);
        }
    }
    for (const kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
        Size += 8 + RequesterByteSize(Child);
    }
    return Size;
}

static int64_t WriteSettingData(const kovalt_requester_item* Setting, uint8_t* Buffer) {
    switch (Setting->Kind) {
    case SettingKindCheckbox:
        PutSettingsWord(Buffer, Setting->Locked ? 1 : 0);
        PutSettingsWord(Buffer + 4, Setting->Checkbox.Value ? 1 : 0);
        return 8;
    case SettingKindNumber:
        // For numbers the lock is stored as a float too, 1.0 or 0.0, and ReadSettingData reads it
        // back as one; the other kinds use an integer word.
        PutSettingsReal(Buffer, Setting->Locked ? 1.0f : 0.0f);
        PutSettingsReal(Buffer + 4, Setting->Number.Value);
        return 8;
    case SettingKindSlider:
        PutSettingsWord(Buffer, Setting->Locked ? 1 : 0);
        PutSettingsWord(Buffer + 4, uint32_t(Setting->Slider.Position));
        return 8;
    default: // choice
        PutSettingsWord(Buffer, Setting->Locked ? 1 : 0);
        if (!Setting->Choice.Options) {
            return 4;
        }
        PutSettingsWord(Buffer + 4, uint32_t(SelectedOptionId(Setting)));
        return 8 + WriteRequester(Setting->Choice.Options, Buffer + 8);
    }
}

int64_t WriteRequester(const kovalt_requester* Requester, uint8_t* Buffer) {
    // No buffer size is passed, so Buffer must have room for RequesterByteSize(Requester) bytes.
    uint8_t* Out = Buffer;
    PutSettingsWord(Out, RequesterBlockMagic);
    // The count is known only after the loop, which skips separators, so its place is remembered
    // and filled in afterwards. The size of each entry is likewise written after its data, and the
    // child count follows the same pattern.
    uint8_t* SettingCount = Out + 4;
    Out += 8;
    uint32_t Settings = 0;
    for (const kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        if (!HasStoredData(Setting)) {
            continue;
        }
        PutSettingsWord(Out, uint32_t(Setting->Id));
        int64_t Bytes = WriteSettingData(Setting, Out + 8);
        PutSettingsWord(Out + 4, uint32_t(Bytes));
        Out += 8 + Bytes;
        ++Settings;
    }
    PutSettingsWord(SettingCount, Settings);
    uint8_t* RequesterCount = Out;
    Out += 4;
    uint32_t Requesters = 0;
    for (const kovalt_requester* Child = Requester->FirstChild; Child; Child = Child->NextSibling) {
        PutSettingsWord(Out, uint32_t(Child->Id));
        int64_t Bytes = WriteRequester(Child, Out + 8);
        PutSettingsWord(Out + 4, uint32_t(Bytes));
        Out += 8 + Bytes;
        ++Requesters;
    }
    PutSettingsWord(RequesterCount, Requesters);
    return Out - Buffer;
}

static void ReadSettingData(kovalt_requester_item* Setting, const uint8_t* Data, int64_t Size,
                            bool& Corrupt) {
    // An entry too short for the setting's own kind is shaped differently: it is passed over.
    switch (Setting->Kind) {
    case SettingKindCheckbox:
        // Longer entries are accepted and their extra bytes ignored; a shorter one leaves both
        // lock and value untouched.
        if (Size >= 8) {
            Setting->Locked = GetSettingsWord(Data) != 0;
            Setting->Checkbox.Value = GetSettingsWord(Data + 4) != 0 ? 1 : 0;
        }
        break;
    case SettingKindNumber:
        if (Size >= 8) {
            Setting->Locked = GetSettingsReal(Data) != 0.0f;
            // Stored values keep to the setting's range like edited ones: a damaged block must
            // not give, say, zero units per meter.
            float Value = GetSettingsReal(Data + 4);
            // Infinity would pass SetSettingReal as the nearest limit, so values that are not
            // finite are dropped here and the setting keeps the value it had.
            if (std::isfinite(Value)) {
                SetSettingReal(Setting, Value);
            }
        }
        break;
    case SettingKindSlider:
        if (Size >= 8) {
            Setting->Locked = GetSettingsWord(Data) != 0;
            // The block stores the position, not the displayed value, so the limits are applied
            // directly; SetSettingInteger would take 10 as a displayed number and search for its
            // position.
            int32_t Position = int32_t(GetSettingsWord(Data + 4));
            if (Position < Setting->Slider.Minimum) {
                Position = Setting->Slider.Minimum;
            }
            if (Position > Setting->Slider.Maximum) {
                Position = Setting->Slider.Maximum;
            }
            Setting->Slider.Position = Position;
        }
        break;
    case SettingKindChoice:
        // Four bytes are enough for the lock, which is all the writer stores for a choice without
        // options.
        if (Size >= 4) {
            Setting->Locked = GetSettingsWord(Data) != 0;
        }
        if (Setting->Choice.Options && Size >= 8) {
            int32_t Selected = int32_t(GetSettingsWord(Data + 4));
            if (!ReadRequester(Setting->Choice.Options, Data + 8, Size - 8)) {
                Corrupt = true;
                return;
            }
            // A stored 0 leaves the present selection alone, while an id missing from the options
            // clears it through SelectOption. The selection is not touched when the nested block
            // turns out to be corrupt.
            if (Selected != 0) {
                SelectOption(Setting, Selected);
            }
        }
        break;
    default:
        break;
    }
}

int64_t ReadSettingsEntries(const uint8_t* Data, int64_t Size, int64_t Offset,
                            const settings_entry_visitor& Visit) {
    // A negative Offset is passed on as failure, which lets RequesterBlockExtent feed the result
    // of one call into the next without a test between them.
    if (Offset < 0 || Size - Offset < 4) {
        return -1;
    }
    uint32_t Count = GetSettingsWord(Data + Offset);
    Offset += 4;
    for (uint32_t Index = 0; Index < Count; ++Index) {
        // Every entry uses up at least its 8-byte head, so an absurdly large Count ends here once
        // the data runs out.
        if (Size - Offset < 8) {
            return -1;
        }
        int32_t Id = int32_t(GetSettingsWord(Data + Offset));
        // Held in 64 bits, so a stored size above the signed 32-bit range stays positive and fails
        // the comparison with the remaining bytes.
        int64_t Bytes = GetSettingsWord(Data + Offset + 4);
        Offset += 8;
        if (Size - Offset < Bytes) {
            return -1;
        }
        if (Visit && !Visit(Id, Data + Offset, Bytes)) {
            // A separate code for a visitor that refused an entry, as opposed to -1 for broken
            // structure. Success returns the offset just past the last entry.
            return -2;
        }
        Offset += Bytes;
    }
    return Offset;
}

int64_t RequesterBlockExtent(const uint8_t* Data, int64_t Size) {
    if (Size < 4 || GetSettingsWord(Data) != RequesterBlockMagic) {
        return -1;
    }
    // Walks the settings, then the children, and returns the block's length: 12 for an empty one.
    // Nested blocks are stepped over by their sizes, not examined; bytes after the end are
    // allowed.
    int64_t Settings = ReadSettingsEntries(Data, Size, 4, nullptr);
    return ReadSettingsEntries(Data, Size, Settings, nullptr);
}

bool ReadRequester(kovalt_requester* Requester, const uint8_t* Data, int64_t Size) {
    // The whole block is checked before anything is read from it.
    if (RequesterBlockExtent(Data, Size) < 0) {
        ReportCorruptSettings(KOVALT_LOCATION);
        return false;
    }
    int64_t Offset = ReadSettingsEntries(
        Data, Size, 4, [Requester](int32_t Id, const uint8_t* Entry, int64_t Bytes) {
            kovalt_requester_item* Setting = FindRequesterSetting(Requester, Id);
            bool Corrupt = false;
            // Ids the tree does not know are skipped, and settings the block does not mention keep
            // their values, so a block and a tree with different sets of settings still work
            // together.
            if (Setting) {
                ReadSettingData(Setting, Entry, Bytes, Corrupt);
            }
            return !Corrupt;
        });
    if (Offset < 0) {
        return false;
    }
    return ReadSettingsEntries(Data, Size, Offset,
                               [Requester](int32_t Id, const uint8_t* Entry, int64_t Bytes) {
                                   kovalt_requester* Child = FindChildRequester(Requester, Id);
                                   // An unknown child is stepped over like an unknown setting; a
                                   // known one that fails stops the walk, and the -2 that results
                                   // turns into false.
                                   return !Child || ReadRequester(Child, Entry, Bytes);
                               }) >= 0;
}

} // namespace kovalt
