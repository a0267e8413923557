// The export options dialog: its controls as laid out in dialog units, the state of its boxes
// and the rules for opening it, taking the host's run options and reading it back. A view draws
// the controls and ticks the boxes; without one the host's run options stand for the user.
#pragma once

#include <functional>
#include <string>
#include <vector>

class Interface;

enum class Drov_ControlKind { DefaultButton, Button, GroupBox, CheckBox };

struct Drov_Control {
    int id; // 0 for the group box
    Drov_ControlKind kind;
    const char* text;
    int x, y, width, height; // dialog units
    const char* option;      // the run option that sets a box (scenehost --option NAME=on|off)
};

// What the dialog decides.
struct Drov_ExportOptions {
    bool selected = false;
    bool skins = false;
    bool rigid = false;
    bool hooks = false;
    bool collisions = false;
    bool helms = false;
    bool hair = false;
    bool log = false;
};

extern const char* const kDrovOptionsTitle; // "Drovik Export Options"
constexpr int kDrovOptionsWidth = 205;      // dialog units
constexpr int kDrovOptionsHeight = 126;
constexpr int kDrovOptionsOk = 1;
constexpr int kDrovOptionsCancel = 2;

class Drov_OptionsDialog {
public:
    // Opens the dialog: "Export Selected" shows the host's choice, the other boxes are ticked.
    explicit Drov_OptionsDialog(bool exportSelected);

    static const std::vector<Drov_Control>& Controls();
    // The names of the run options: one per box, and "cancel", which presses Cancel.
    static std::vector<std::string> OptionNames();
    // What each of them stands for, in the same order: the box's text, then "Cancel".
    static std::vector<std::string> OptionLabels();
    // And what each is when not given: as the dialog opens.
    static std::vector<std::string> OptionDefaults();

    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);
    // Ticks or clears the boxes the host's run options name; true when they press Cancel.
    bool TakeHostOptions(const Interface* ip);
    Drov_ExportOptions ReadBack() const;

private:
    std::vector<int> checked;
};

// Shows the dialog modally: 1 for OK, 0 for Cancel.
using Drov_OptionsRunner = std::function<int(Drov_OptionsDialog&)>;

// Installs the window that shows the dialog when prompts are shown (empty: none). Returns the
// old one.
Drov_OptionsRunner Drov_SetOptionsWindow(Drov_OptionsRunner window);
// Runs the dialog: in its window when prompts are shown and one is installed, otherwise with
// the host's run options standing for the user's clicks. 1 for OK, 0 for Cancel.
int Drov_RunOptionsDialog(Drov_OptionsDialog& dialog, const Interface* ip);
