// scenehost: the command line of the modelling-host stand-in.
#include "host/cli/scenehost_commands.h"

#include <vector>

int main(int argc, char** argv) {
    CLI::App app{"scenehost: the modelling-host stand-in (scene documents, import, export)"};
    tool_cli::AddStandardFlags(app, "scenehost");
    app.require_subcommand(1);

    // One line per subcommand, in the order --help lists them.
    // clang-format off
    std::vector<ScenehostCommand> commands = {
        AddImportCommand(app),
        AddInfoCommand(app),
        AddExportCommand(app),
        AddSettingsCommand(app),
        AddScriptCommand(app),
        AddCastCommand(app),
        AddProxMapCommand(app),
        AddTagCommand(app),
        AddTagsCommand(app),
        AddPluginsCommand(app),
        AddGuiCommand(app),
    };
    // clang-format on

    if (int code = tool_cli::Parse(app, argc, argv); code >= 0)
        return code;
    for (const ScenehostCommand& command : commands)
        if (command.app->parsed())
            return command.run();
    return kExitUsage;
}
