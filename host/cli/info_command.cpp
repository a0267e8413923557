// scenehost info: what a scene document holds.
#include "host/cli/scene_info.h"
#include "host/cli/scenehost_commands.h"

#include <iostream>

namespace {
struct InfoOptions {
    std::string scene;
    bool json = false;
};

int RunInfo(const InfoOptions& options) {
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    if (options.json)
        PrintSceneInfoJson(*scene, std::cout);
    else
        PrintSceneInfo(*scene, std::cout);
    return kExitOk;
}
} // namespace

ScenehostCommand AddInfoCommand(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "List a scene: nodes, kinds, materials, modifiers, user properties");
    info->add_option("scene", options->scene, "A scene document")->required();
    info->add_flag("--json", options->json, "Print JSON instead of text");
    return {info, [options] { return RunInfo(*options); }};
}
