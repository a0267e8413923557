/*
 * Turns the --option arguments into settings on the host interface. The exporter is asked for its
 * option names by index, then the arguments are taken in order: split at the equals sign, checked
 * for on or off, looked up among those names and passed on. The first argument that fails a check
 * ends the run.
 */
#include "host/cli/export_options.h"

#include "host/sdk/plugin_api.h"

#include <algorithm>

namespace {

std::vector<std::string> OptionNames(SceneExport& exporter) {
    std::vector<std::string> names;
    for (int i = 0; i < exporter.ExportOptionCount(); ++i) {
        // An index without a name is skipped, so the list can be shorter than the exporter's
        // count.
        if (const char* name = exporter.ExportOptionName(i))
            names.emplace_back(name);
    }
    return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

bool ApplyExportOptions(SceneExport& exporter, const std::string& exporterName,
                        const std::string& extension, const std::vector<std::string>& options,
                        Interface& ip, std::string* error) {
    // Returning here first lets an exporter without options pass when no --option was given.
    if (options.empty())
        return true;
    std::vector<std::string> names = OptionNames(exporter);
    if (names.empty()) {
        *error = "the ." + extension + " exporter (" + exporterName +
                 ") has no --option; set its settings with --set \"PATH=VALUE\" (see scenehost "
                 "settings SCENE --show)";
        return false;
    }
    for (const std::string& option : options) {
        // The first equals sign splits, so "a=b=on" gives the value "b=on" and is refused.
        std::size_t eq = option.find('=');
        std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        if (eq == std::string::npos || eq == 0 || (value != "on" && value != "off")) {
            *error = "--option takes NAME=on or NAME=off, not \"" + option + "\"";
            return false;
        }
        std::string name = option.substr(0, eq);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            *error = "--option " + name + ": " + exporterName + " has no such option; it reads " +
                     JoinNames(names);
            return false;
        }
        // Settings made before a refused argument stay made when false is returned.
        ip.SetExportOption(name.c_str(), value == "on");
    }
    return true;
}
