// scenehost plugins: the plug-ins of a folder and the classes they offer.
#include "host/cli/plugin_loading.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/plugin_registry.h"
#include "host/sdk/max.h"

#include <cstdio>
#include <iostream>

namespace {
// An empty folder means that none was given on the command line; PluginFolder turns the value into
// the path used.
struct PluginsOptions {
    std::string folder;
};

// Lists what was loaded. A missing folder returns kExitUsage without a further message, since
// LoadPlugins has already printed one; a folder from which nothing loaded returns kExitFailed.
int RunPlugins(const PluginsOptions& options) {
    PluginRegistry registry;
    int loaded = LoadPlugins(registry, PluginFolder(options.folder));
    if (loaded < 0)
        return kExitUsage;
    for (const LoadedPlugin& p : registry.Plugins()) {
        std::cout << p.path << ": " << p.description << "\n";
        for (ClassDesc* cd : p.classes) {
            Class_ID id = cd->ClassID();
            // The class line shows the super class and both parts of the class id in hexadecimal.
            std::printf("  %s  super class 0x%lX, class (0x%lX, 0x%lX)\n", cd->ClassName(),
                        cd->SuperClassID(), id.PartA(), id.PartB());
            // Flushed at once so that this stdio output keeps its place among the lines written
            // through std::cout.
            std::fflush(stdout);
        }
    }
    if (loaded == 0) {
        std::cerr << "scenehost: no plug-in loaded from " << PluginFolder(options.folder) << "\n";
        return kExitFailed;
    }
    return kExitOk;
}
} // namespace

ScenehostCommand AddPluginsCommand(CLI::App& app) {
    // Held by the callback too, so the parsed folder outlives this function.
    auto options = std::make_shared<PluginsOptions>();
    CLI::App* plugins = app.add_subcommand("plugins", "List the plug-ins and their classes");
    AddPluginsOption(*plugins, options->folder);
    return {plugins, [options] { return RunPlugins(*options); }};
}
