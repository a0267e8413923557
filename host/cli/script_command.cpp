// scenehost script: a script file run on a scene, with the plug-ins' commands.
#include "host/cli/plugin_loading.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "host/scene/script_runner.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
struct ScriptOptions {
    std::string scene;
    std::string script;
    std::string plugins;
};

int RunScriptFile(const ScriptOptions& options) {
    std::ifstream in(options.script, std::ios::binary);
    if (!in) {
        std::cerr << "scenehost: " << options.script << ": cannot open: " << std::strerror(errno)
                  << "\n";
        return kExitUsage;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    // Plug-ins register their script functions as they load.
    PluginRegistry registry;
    if (LoadPlugins(registry, PluginFolder(options.plugins)) < 0)
        return kExitUsage;
    std::string dir = fs::path(scene->filePath).parent_path().string();
    std::string before = SceneDocumentText(*scene, dir);
    std::string error;
    bool ok = RunScript(*scene, text.str(), options.script, &error);
    if (!ok)
        std::cerr << "scenehost: " << error << "\n";
    // What the script changed stays, even when a later line failed: save it.
    if (SceneDocumentText(*scene, dir) != before) {
        std::string saveError;
        if (!SaveSceneDocument(*scene, scene->filePath, &saveError)) {
            std::cerr << "scenehost: the script changed the scene but it could not be saved: "
                      << saveError << "\n";
            return kExitFailed;
        }
        std::cout << "saved the scene's changes to " << scene->filePath << "\n";
    }
    return ok ? kExitOk : kExitFailed;
}
} // namespace

ScenehostCommand AddScriptCommand(CLI::App& app) {
    auto options = std::make_shared<ScriptOptions>();
    CLI::App* script =
        app.add_subcommand("script", "Run a script file on a scene (one call per line)");
    script->add_option("scene", options->scene, "A scene document")->required();
    script->add_option("script", options->script, "The script file")->required();
    AddPluginsOption(*script, options->plugins);
    return {script, [options] { return RunScriptFile(*options); }};
}
