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
// only when everything succeeded and the settings changed. Exit status: 0; 1 when the log or the
// settings file cannot be written or the document cannot be saved; 2 for bad arguments or
// unreadable input (a settings file that cannot be loaded, a path or value --set or --show does
// not take). The document is left as it was on any failure.
int RunSettings(const SettingsRequest& request, const std::string& pluginFolder);

// For scenehost export: loads the settings file (when given) and applies the sets to the open
// scene before the export. False, after saying why on standard error, when any of them failed.
bool ApplyExportSettings(const std::string& settingsFile, const std::vector<std::string>& sets);

// The script value a command-line VALUE stands for: on/off/true/false, an integer, a real
// number with a point or exponent, else the text itself.
class Value;
Value* SettingValueFromText(const std::string& text);
