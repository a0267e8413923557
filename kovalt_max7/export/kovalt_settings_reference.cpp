#include "kovalt_max7/export/kovalt_settings_reference.h"

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kovalt {

namespace {

// A category as the settings tree holds it: where its settings are set with --set, and how
// its items are named below it.
struct reference_category {
    const char* Path; // null: not reachable through a path
    std::vector<const char*> ItemPaths;
    kovalt_requester* (*Create)(kovalt_memory_arena*);
};

const reference_category& Category(int Index) {
    static const reference_category Categories[] = {
        {nullptr, {}, CreateRootSettings},
        {"File", {}, CreateFileSettings},
        {"Textures", {"Textures/TEXTURE"}, CreateTextureSettings},
        {"Materials", {"Materials/MATERIAL"}, CreateMaterialSettings},
        {"Meshes", {"Meshes/MESH"}, CreateMeshSettings},
        {"Models", {"Models/MODEL"}, CreateModelSettings},
        // A bone stores the common block only, whatever its model shows.
        {"Models/MODEL/BONE", {}, CreateBoneSettings},
        // An animation is set through its category; its track groups and bones one by one.
        {"Animations", {"Animations/ANIMATION/MODEL"}, CreateAnimationSettings},
        {"Animations/ANIMATION/MODEL/BONE", {}, CreateBoneAnimationSettings},
    };
    return Categories[Index];
}

constexpr int CategoryCount = 9;

const char* KindName(kovalt_setting_kind Kind) {
    switch (Kind) {
    case SettingKindCheckbox:
        return "checkbox";
    case SettingKindNumber:
        return "number";
    case SettingKindSlider:
        return "slider";
    case SettingKindChoice:
        return "choice";
    default:
        return "separator";
    }
}

// Numbers as the settings show them: whole numbers without a fraction, others with the
// fewest digits that give the float back (0.0001, not 9.999999747378752e-05).
nlohmann::ordered_json NumberJson(float Value) {
    if (std::nearbyint(Value) == Value && std::fabs(Value) < 1e9f) {
        return int64_t(Value);
    }
    char Text[32];
    for (int Digits = 6; Digits < 9; ++Digits) {
        std::snprintf(Text, sizeof Text, "%.*g", Digits, double(Value));
        if (std::strtof(Text, nullptr) == Value) {
            break;
        }
    }
    return std::strtod(Text, nullptr);
}

nlohmann::ordered_json DefaultJson(const kovalt_requester_item* Setting) {
    switch (Setting->Kind) {
    case SettingKindCheckbox:
        return Setting->Checkbox.Default != 0;
    case SettingKindNumber:
        return NumberJson(Setting->Number.Default);
    case SettingKindSlider:
        return SliderDisplayedValue(Setting, Setting->Slider.Default);
    default:
        return Setting->Choice.Selected ? nlohmann::ordered_json(Setting->Choice.Selected->Name)
                                        : nlohmann::ordered_json();
    }
}

void AddRange(nlohmann::ordered_json& Entry, const kovalt_requester_item* Setting) {
    if (Setting->Kind == SettingKindNumber) {
        Entry["minimum"] = NumberJson(Setting->Number.Minimum);
        Entry["maximum"] = NumberJson(Setting->Number.Maximum);
    } else if (Setting->Kind == SettingKindSlider) {
        Entry["minimum"] = SliderDisplayedValue(Setting, Setting->Slider.Minimum);
        Entry["maximum"] = SliderDisplayedValue(Setting, Setting->Slider.Maximum);
        if (Setting->Slider.Display == SliderDisplayPowerOfTwo) {
            Entry["display"] = "power of two";
        }
    }
}

// Every setting of a requester in order; a choice is followed by the settings of its options,
// each marked with the option that shows it. --set finds a label in the category as the
// exporter does (the first setting with it), so a later setting with a label seen before gets
// no path of its own.
void AddSettings(nlohmann::ordered_json& Out, const kovalt_requester* Requester, const char* Path,
                 const std::string& ShownWhen, std::vector<std::string>& Seen) {
    for (const kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        if (Setting->Kind == SettingKindSeparator || !Setting->Label || !*Setting->Label) {
            continue;
        }
        std::string Label = Setting->Label;
        bool First = true;
        for (const std::string& Earlier : Seen) {
            First = First && !StringsEqualIgnoringCase(Earlier.c_str(), Label.c_str());
        }
        Seen.push_back(Label);
        nlohmann::ordered_json Entry;
        Entry["path"] = Path && First ? nlohmann::ordered_json(std::string(Path) + "/" + Label)
                                      : nlohmann::ordered_json();
        Entry["label"] = Label;
        Entry["kind"] = KindName(Setting->Kind);
        Entry["default"] = DefaultJson(Setting);
        AddRange(Entry, Setting);
        nlohmann::ordered_json Options = nlohmann::ordered_json::array();
        const kovalt_requester* List =
            Setting->Kind == SettingKindChoice ? Setting->Choice.Options : nullptr;
        for (const kovalt_requester* Option = List ? List->FirstChild : nullptr; Option;
             Option = Option->NextSibling) {
            Options.push_back({{"name", Option->Name}, {"help", Option->Help ? Option->Help : ""}});
        }
        if (List) {
            Entry["options"] = Options;
        }
        if (Setting->EnabledBy && Setting->EnabledBy->Label) {
            Entry["enabledBy"] = Setting->EnabledBy->Label;
        }
        if (!ShownWhen.empty()) {
            Entry["shownWhen"] = ShownWhen;
        }
        Entry["help"] = Setting->Help ? Setting->Help : "";
        Out.push_back(Entry);
        for (const kovalt_requester* Option = List ? List->FirstChild : nullptr; Option;
             Option = Option->NextSibling) {
            AddSettings(Out, Option, Path, Label + " = " + Option->Name, Seen);
        }
    }
}

} // namespace

nlohmann::ordered_json SettingsReferenceJson() {
    kovalt_memory_arena* Arena = NewArena();
    if (!Arena) {
        return nullptr;
    }
    nlohmann::ordered_json Out = nlohmann::ordered_json::array();
    for (int Index = 0; Index < CategoryCount; ++Index) {
        const reference_category& Table = Category(Index);
        kovalt_requester* Requester = Table.Create(Arena);
        if (!Requester) {
            FreeArena(Arena);
            return nullptr;
        }
        nlohmann::ordered_json Entry;
        Entry["category"] =
            Table.Path ? nlohmann::ordered_json(Table.Path) : nlohmann::ordered_json();
        Entry["name"] = Requester->Name;
        Entry["help"] = Requester->Help ? Requester->Help : "";
        Entry["itemPaths"] = Table.ItemPaths;
        nlohmann::ordered_json Settings = nlohmann::ordered_json::array();
        std::vector<std::string> Seen;
        AddSettings(Settings, Requester, Table.Path, "", Seen);
        Entry["settings"] = Settings;
        Out.push_back(Entry);
    }
    FreeArena(Arena);
    return Out;
}

} // namespace kovalt
