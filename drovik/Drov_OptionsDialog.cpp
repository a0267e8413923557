/*
 * Keeps the export options dialog as data: one table of controls drives the opening state, the
 * names, labels and defaults of the run options, and the values taken from the host. Running the
 * dialog applies the host's options first, then lets the window, if there is one, change the boxes
 * and decide between OK and Cancel. ReadBack afterwards turns the ticked ids into the export
 * options.
 */
#include "drovik/Drov_OptionsDialog.h"

#include "drovik/Drov_Prompts.h"

#include "host/sdk/interface.h"

#include <algorithm>
#include <utility>

const char* const kDrovOptionsTitle = "Drovik Export Options";

namespace {
constexpr int kSelectedBox = 1036;

Drov_OptionsRunner& Window() {
    static Drov_OptionsRunner window;
    return window;
}
} // namespace

Drov_OptionsRunner Drov_SetOptionsWindow(Drov_OptionsRunner window) {
    return std::exchange(Window(), std::move(window));
}

int Drov_RunOptionsDialog(Drov_OptionsDialog& dialog, const Interface* ip) {
    // The run options set the boxes in either case; only without a window do they press Cancel.
    bool cancel = dialog.TakeHostOptions(ip);
    // Only a positive result from the window counts as OK; zero and negative values both become 0.
    if (Drov_PromptsShown() && Window())
        return Window()(dialog) > 0 ? 1 : 0;
    return cancel ? 0 : 1;
}

// Built once and shared, so the returned reference stays valid. A row with a null option is
// skipped wherever run options are listed or read.
const std::vector<Drov_Control>& Drov_OptionsDialog::Controls() {
    using K = Drov_ControlKind;
    static const std::vector<Drov_Control> controls = {
        {kDrovOptionsOk, K::DefaultButton, "OK", 80, 96, 50, 14, nullptr},
        {kDrovOptionsCancel, K::Button, "Cancel", 148, 96, 50, 14, nullptr},
        {0, K::GroupBox, "Include...", 6, 7, 192, 63, nullptr},
        {1008, K::CheckBox, "Characters (skins)", 13, 18, 71, 12, "skins"},
        {1010, K::CheckBox, "Placeables (rigid)", 96, 18, 66, 12, "rigid"},
        {1013, K::CheckBox, "Attachments (hook)", 12, 36, 84, 12, "hooks"},
        {1003, K::CheckBox, "Collisions (both types)", 95, 37, 95, 12, "collisions"},
        {1050, K::CheckBox, "Helms (dummy obj)", 12, 53, 88, 13, "helms"},
        {1051, K::CheckBox, "Hair (dummy obj)", 95, 54, 87, 10, "hair"},
        {1004, K::CheckBox, "Output LOG file", 12, 81, 62, 8, "log"},
        {kSelectedBox, K::CheckBox, "Export Selected", 84, 81, 62, 8, "selected"},
    };
    return controls;
}

std::vector<std::string> Drov_OptionsDialog::OptionNames() {
    std::vector<std::string> names;
    for (const Drov_Control& control : Controls()) {
        if (control.option)
            names.push_back(control.option);
    }
    // Cancel is a button without an option in the table, so it is appended by hand. Names, labels
    // and defaults all add it last, which keeps their entries matched by index.
    names.push_back("cancel");
    return names;
}

Drov_OptionsDialog::Drov_OptionsDialog(bool exportSelected) {
    for (const Drov_Control& control : Controls()) {
        if (control.kind == Drov_ControlKind::CheckBox)
            SetChecked(control.id, control.id == kSelectedBox ? exportSelected : true);
    }
}

std::vector<std::string> Drov_OptionsDialog::OptionLabels() {
    std::vector<std::string> labels;
    for (const Drov_Control& control : Controls()) {
        if (control.option)
            labels.emplace_back(control.text);
    }
    labels.emplace_back("Cancel");
    return labels;
}

std::vector<std::string> Drov_OptionsDialog::OptionDefaults() {
    std::vector<std::string> defaults;
    for (const Drov_Control& control : Controls()) {
        // These texts must agree with the state the constructor sets.
        if (control.option)
            defaults.emplace_back(control.id == kSelectedBox ? "off (on for Export Selected)"
                                                             : "on");
    }
    defaults.emplace_back("off");
    return defaults;
}

bool Drov_OptionsDialog::IsChecked(int id) const {
    return std::find(checked.begin(), checked.end(), id) != checked.end();
}

void Drov_OptionsDialog::SetChecked(int id, bool on) {
    // Erasing first keeps an id in the list at most once, so ticking a box twice is harmless and
    // one clear is enough.
    std::erase(checked, id);
    if (on)
        checked.push_back(id);
}

bool Drov_OptionsDialog::TakeHostOptions(const Interface* ip) {
    if (!ip)
        return false;
    for (const Drov_Control& control : Controls()) {
        BOOL given = FALSE;
        // A box changes only when the host gives its option. With rigid=off alone, box 1010 is
        // cleared and the rest keep their state.
        if (control.option && ip->GetExportOption(control.option, given))
            SetChecked(control.id, given != 0);
    }
    BOOL cancel = FALSE;
    // Both parts are needed: an option that is given but off does not cancel.
    return ip->GetExportOption("cancel", cancel) && cancel;
}

// The ids repeat those in the table, so a new box needs a row there and a line here.
Drov_ExportOptions Drov_OptionsDialog::ReadBack() const {
    Drov_ExportOptions options;
    options.selected = IsChecked(kSelectedBox);
    options.skins = IsChecked(1008);
    options.rigid = IsChecked(1010);
    options.hooks = IsChecked(1013);
    options.collisions = IsChecked(1003);
    options.hair = IsChecked(1051);
    options.helms = IsChecked(1050);
    options.log = IsChecked(1004);
    return options;
}
