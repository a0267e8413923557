/*
 * Hands the folder to the registry and prints the problems it collected, so a refused plug-in does
 * not end the command.
 */
#include "host/cli/plugin_loading.h"

#include "host/scene/plugin_registry.h"

#include <iostream>
#include <vector>

int LoadPlugins(PluginRegistry& registry, const std::string& folder) {
    std::vector<std::string> problems;
    int n = registry.LoadDirectory(folder, &problems);
    for (const std::string& p : problems)
        std::cerr << "scenehost: plug-in refused: " << p << "\n";
    return n;
}
