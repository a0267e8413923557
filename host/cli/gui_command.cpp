// scenehost gui: the host's own window over a scene. The window lives in a module that only
// this command loads; every other command runs without the window toolkit.
#include "host/cli/scenehost_commands.h"

#include <dlfcn.h>

#include <iostream>

namespace {
struct GuiOptions {
    std::string scene;
    std::string screenshot;
    std::string plugins;
};

int RunGui(const GuiOptions& options) {
    std::string path = InstalledOr("lib/kovalt/qt_scenehost_gui.so", SCENEHOST_GUI_MODULE);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = dlerror();
        std::cerr << "scenehost gui: cannot load the window module: " << (error ? error : path)
                  << "\n";
        return kExitFailed;
    }
    using RunWindow = int (*)(const char*, const char*, const char*);
    auto run = reinterpret_cast<RunWindow>(dlsym(module, "ScenehostRunWindow"));
    if (!run) {
        std::cerr << "scenehost gui: " << path << " has no ScenehostRunWindow\n";
        return kExitFailed;
    }
    // The module stays loaded until the process ends: its toolkit cleans up at exit.
    return run(options.scene.c_str(), options.screenshot.c_str(),
               PluginFolder(options.plugins).c_str());
}
} // namespace

ScenehostCommand AddGuiCommand(CLI::App& app) {
    auto options = std::make_shared<GuiOptions>();
    CLI::App* gui = app.add_subcommand(
        "gui", "Open the host's window: scene tree, viewport, properties, File menu, utility "
               "panels, script listener and log");
    gui->add_option("scene", options->scene,
                    "A scene document, or any file the importer reads (imported on opening)");
    gui->add_option("--screenshot", options->screenshot,
                    "Open the scene, frame it, save a PNG picture of the whole window to this "
                    "file and exit (draws off screen when there is no display)");
    AddPluginsOption(*gui, options->plugins);
    return {gui, [options] { return RunGui(*options); }};
}
