#pragma once
// Requesters: named groups of export settings, and the settings they hold.
//
// A requester is a category (File settings, Mesh settings, ...), the option list of a choice, or
// one option of such a list (an option may hold settings of its own). Requesters and their
// settings live in one memory arena and are never freed one by one.
//
// The requester block is the stored form of a requester's values (little-endian 32-bit words):
//   0xCA5EEEEE; SettingCount; SettingCount x {SettingId, ByteCount, data};
//   RequesterCount; RequesterCount x {RequesterId, ByteCount, requester block}
// Separators have no data and are not written. Reading skips entries it does not know by their
// byte count and never reads past the block it is given.

#include <cstdint>
#include <functional>

#include "kovalt_max7/rt/kovalt_memory_arena.h"

namespace kovalt {

constexpr uint32_t RequesterBlockMagic = 0xCA5EEEEE;

enum kovalt_setting_kind : int32_t {
    SettingKindCheckbox = 1,
    SettingKindNumber = 2,
    SettingKindSlider = 4,
    SettingKindSeparator = 6,
    SettingKindChoice = 7,
};

// How a slider shows (and reports) its position.
enum kovalt_slider_display : int32_t {
    SliderDisplayIdentity = 0,
    SliderDisplayPowerOfTwo = 1, // 2 raised to the position
};

struct kovalt_requester;

struct kovalt_checkbox_setting {
    uint8_t Default;
    uint8_t Value;
};

struct kovalt_number_setting {
    float Maximum;
    float Minimum;
    float Default;
    float Value;
};

struct kovalt_slider_setting {
    int32_t Maximum;
    int32_t Minimum;
    int32_t Default; // a position
    int32_t Position;
    kovalt_slider_display Display;
};

struct kovalt_choice_setting {
    kovalt_requester* Options;  // option list; its children are the options, or null
    kovalt_requester* Selected; // one of the options, or null
};

struct kovalt_requester_item {
    const char* Label; // settings are looked up by label ignoring ASCII case
    const char* Help;
    int32_t Id;
    // A locked setting changes only when edited itself, never by a push from a category.
    bool Locked;
    kovalt_requester_item* EnabledBy; // a checkbox of the same requester, or null
    kovalt_setting_kind Kind;
    kovalt_checkbox_setting Checkbox;
    kovalt_number_setting Number;
    kovalt_slider_setting Slider;
    kovalt_choice_setting Choice;
    kovalt_requester_item* Next;
};

struct kovalt_requester {
    kovalt_memory_arena* Arena;
    const char* Name;
    const char* Help;
    int32_t Id;
    kovalt_requester* FirstChild;
    kovalt_requester* LastChild;
    kovalt_requester_item* FirstSetting;
    kovalt_requester_item* LastSetting;
    kovalt_requester* NextSibling;
};

// ---- Building -----------------------------------------------------------------------------
// Names and help texts are not copied: they must outlive the requester (static text or arena
// copies). Every builder returns null when the arena is out of memory.

kovalt_requester* NewRequester(kovalt_memory_arena* Arena, int32_t Id, const char* Name,
                               const char* Help);
// Appends Child to Parent's child requesters.
void AddChildRequester(kovalt_requester* Parent, kovalt_requester* Child);

kovalt_requester_item* AddCheckboxSetting(kovalt_requester* Requester, int32_t Id,
                                          const char* Label, const char* Help, bool Default,
                                          kovalt_requester_item* EnabledBy = nullptr);
kovalt_requester_item* AddNumberSetting(kovalt_requester* Requester, int32_t Id, const char* Label,
                                        const char* Help, float Default, float Minimum,
                                        float Maximum, kovalt_requester_item* EnabledBy = nullptr);
kovalt_requester_item* AddSliderSetting(kovalt_requester* Requester, int32_t Id, const char* Label,
                                        const char* Help, int32_t DefaultPosition, int32_t Minimum,
                                        int32_t Maximum,
                                        kovalt_slider_display Display = SliderDisplayIdentity,
                                        kovalt_requester_item* EnabledBy = nullptr);
kovalt_requester_item* AddSeparatorSetting(kovalt_requester* Requester, int32_t Id,
                                           kovalt_requester_item* EnabledBy = nullptr);
// A choice with a new, empty option list (Id OptionListId, named OptionListName).
kovalt_requester_item* AddChoiceSetting(kovalt_requester* Requester, int32_t Id, const char* Label,
                                        const char* Help, int32_t OptionListId,
                                        const char* OptionListName,
                                        kovalt_requester_item* EnabledBy = nullptr);
// Appends an option to a choice's list; the first option added becomes the default selection
// until SelectOption says otherwise. Returns the option requester (it may get settings).
kovalt_requester* AddChoiceOption(kovalt_requester_item* Choice, int32_t OptionId,
                                  const char* Label, const char* Help);
// Selects the option with that Id; none when the list lacks it (or OptionId is 0).
void SelectOption(kovalt_requester_item* Choice, int32_t OptionId);

// ---- Lookups ------------------------------------------------------------------------------

// The requester's settings in order, descending into each choice's option list, then its child
// requesters; null when absent.
kovalt_requester_item* FindRequesterSetting(kovalt_requester* Requester, int32_t Id);
// The same search by label, ignoring ASCII case.
kovalt_requester_item* FindRequesterSettingByLabel(kovalt_requester* Requester, const char* Label);
// A direct child requester (an option of a list, say) by Id, or null.
kovalt_requester* FindChildRequester(kovalt_requester* Requester, int32_t Id);
// The selected option's Id, 0 when none.
int32_t SelectedOptionId(const kovalt_requester_item* Choice);

// ---- Values -------------------------------------------------------------------------------

// The slider's displayed value of a position.
int32_t SliderDisplayedValue(const kovalt_requester_item* Slider, int32_t Position);
// Checkbox: Value; number: Value rounded to nearest; slider: displayed value; otherwise 0.
int32_t SettingInteger(const kovalt_requester_item* Setting);
// Number: Value; checkbox and slider: the integer value; otherwise 0.
float SettingReal(const kovalt_requester_item* Setting);
// Checkbox: Value = (v != 0); number: as SetSettingReal; slider: the nearest position whose
// displayed value is closest, limited to the range; other kinds unchanged.
void SetSettingInteger(kovalt_requester_item* Setting, int32_t Value);
// Number: Value limited to [Minimum, Maximum]; checkbox and slider: SetSettingInteger(rounded).
void SetSettingReal(kovalt_requester_item* Setting, float Value);

// ---- Copies -------------------------------------------------------------------------------

// When Force or Destination is unlocked, Destination takes Source's lock and (same kind) value;
// choices take the option with the same Id. Two choices also apply their option lists.
void CopySetting(kovalt_requester_item* Destination, bool Force,
                 const kovalt_requester_item* Source);
// For every setting of Destination, copies the setting with the same Id found in Source; then
// applies each child of Source to the child of Destination with the same Id.
void ApplyRequester(const kovalt_requester* Source, kovalt_requester* Destination, bool Force);
// A deep copy in Arena: values, locks, EnabledBy links and option lists; null when out of memory.
kovalt_requester* CloneRequester(kovalt_memory_arena* Arena, const kovalt_requester* Requester);
// Keeps in Requester only what Other has too: settings Other lacks (by Id, searched as
// FindRequesterSetting does) go; a choice keeps the options both lists have, each intersected in
// turn, and loses its list when Other's choice has none; child requesters Other lacks go, the
// others are intersected. Values stay Requester's. Used to show what several items share.
void IntersectRequester(kovalt_requester* Requester, kovalt_requester* Other);

// ---- Requester blocks ---------------------------------------------------------------------

int64_t RequesterByteSize(const kovalt_requester* Requester);
// Writes exactly RequesterByteSize bytes at Buffer; returns that count.
int64_t WriteRequester(const kovalt_requester* Requester, uint8_t* Buffer);
// Reads a block of at most Size bytes into the requester's settings. Corrupt data (wrong magic,
// a count or byte count that runs past the block) logs "Corrupted settings data encountered"
// (level 3, category 10) and returns false; what was read before stays.
bool ReadRequester(kovalt_requester* Requester, const uint8_t* Data, int64_t Size);

// Walks a counted list of {Id, ByteCount, ByteCount bytes} entries that starts at Offset in a
// block of Size bytes, calling Visit (when given) for each entry. Returns the offset after the
// list; -1 when the list runs past the block, -2 when Visit returned false.
using settings_entry_visitor = std::function<bool(int32_t Id, const uint8_t* Data, int64_t Bytes)>;
int64_t ReadSettingsEntries(const uint8_t* Data, int64_t Size, int64_t Offset,
                            const settings_entry_visitor& Visit);
// The bytes of the requester block at Data, or -1 when it is not a whole block.
int64_t RequesterBlockExtent(const uint8_t* Data, int64_t Size);

// Little-endian words of the settings blocks, shared with the tree blocks.
void PutSettingsWord(uint8_t* Buffer, uint32_t Word);
uint32_t GetSettingsWord(const uint8_t* Data);
// Logs the corrupt-data message from the caller's location.
void ReportCorruptSettings(const char* SourceFile, int SourceLine);

} // namespace kovalt
