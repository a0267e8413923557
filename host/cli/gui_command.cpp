// scenehost gui: the host's own window over a scene. Only this command starts the window
// toolkit; every other command runs without it.
#include "host/cli/scenehost_commands.h"
#include "host/gui/qt/qt_host_window.h"

namespace {
struct GuiOptions {
    std::string scene;
    std::string screenshot;
    std::string plugins;
};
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
    return {gui, [options] {
                HostWindowRequest request;
                request.scene = options->scene;
                request.screenshot = options->screenshot;
                request.plugins = PluginFolder(options->plugins);
                return RunHostWindow(request);
            }};
}
