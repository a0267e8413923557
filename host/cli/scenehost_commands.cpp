#include "host/cli/scenehost_commands.h"

#include "host/scene/scene_document.h"

#include <iostream>

std::unique_ptr<Scene> LoadSceneForCommand(const std::string& path) {
    std::string error;
    auto scene = LoadSceneDocument(path, &error);
    if (!scene)
        std::cerr << "scenehost: " << error << "\n";
    else
        scene->MakeCurrent();
    return scene;
}

std::string PluginFolder(const std::string& given) {
    return given.empty() ? std::string(KOVALT_PLUGIN_DIR) : given;
}

void AddPluginsOption(CLI::App& command, std::string& folder) {
    command.add_option("--plugins", folder, "Plug-in folder (default: the build's plugins folder)");
}
