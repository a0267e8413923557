// scenehost settings, and the settings options of scenehost export: the exporter settings
// stored in a scene document, reached through the script primitives of the loaded plug-ins
// (KovaltShowSettings, KovaltSetSetting, KovaltLoadSettings, KovaltSaveSettings).
#pragma once

#include <string>
#include <vector>

struct SettingsRequest {
    std::string scene;
    std::string plugins;
    bool show = false;
    std::string showPath; // empty: the whole tree
    bool json = false;    // show the tree as JSON
    std::string save;
    std::string load;
    std::vector<std::string> sets; // "PATH=VALUE"
    std::string log;
};

// Loads the scene and the plug-ins, then in this order: starts the log file, loads the settings
// file, applies every set, saves the settings file, shows the tree. The document is saved back
// only when everything succeeded and the settings changed. Exit status: 0; 1 when a setting
// cannot be applied or shown, or the log, the settings file or the document cannot be written;
// 2 for bad arguments or unreadable input (a settings file that cannot be loaded). The document
// is left as it was on any failure.
int RunSettings(const SettingsRequest& request, const std::string& pluginFolder);

// For scenehost export: loads the settings file (when given) and applies the sets to the open
// scene before the export. The exit status: 0 when all of them were applied; after saying why on
// standard error, 2 when the settings file cannot be loaded, 1 when a set failed.
int ApplyExportSettings(const std::string& settingsFile, const std::vector<std::string>& sets);

// The script value a command-line VALUE stands for: on/off/true/false, an integer, a real
// number with a point or exponent, else the text itself.
class Value;
Value* SettingValueFromText(const std::string& text);
