/*
 * Checks the folder, lets the registry load it and prints the refusals.
 */
#include "host/cli/plugin_loading.h"

#include "host/scene/plugin_registry.h"

#include <filesystem>
#include <iostream>
#include <vector>

int LoadPlugins(PluginRegistry& registry, const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::cerr << "scenehost: " << folder << ": no such plug-in folder\n";
        return -1;
    }
    std::vector<std::string> problems;
    // Refusals do not change the count into an error; zero loaded is left for the caller to judge.
    int n = registry.LoadDirectory(folder, &problems);
    for (const std::string& p : problems)
        std::cerr << "scenehost: plug-in refused: " << p << "\n";
    return n;
}
