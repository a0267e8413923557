// The subcommands of scenehost. Each Add...Command registers one subcommand with its options
// on the application and returns what runs it; main runs the one that was given.
#pragma once

#include "host/cli/scene_export.h"
#include "host/scene/scene.h"
#include "kovalt2/cli/tool_command_line.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

using tool_cli::kExitFailed;
using tool_cli::kExitOk;
using tool_cli::kExitUsage;

struct ScenehostCommand {
    CLI::App* app = nullptr;
    std::function<int()> run; // returns the exit code
};

ScenehostCommand AddImportCommand(CLI::App& app);
ScenehostCommand AddInfoCommand(CLI::App& app);
ScenehostCommand AddExportCommand(CLI::App& app);
ScenehostCommand AddSettingsCommand(CLI::App& app);
ScenehostCommand AddScriptCommand(CLI::App& app);
ScenehostCommand AddPluginsCommand(CLI::App& app);
ScenehostCommand AddTagCommand(CLI::App& app);
ScenehostCommand AddTagsCommand(CLI::App& app);
ScenehostCommand AddGuiCommand(CLI::App& app);
ScenehostCommand AddCastCommand(CLI::App& app);
ScenehostCommand AddProxMapCommand(CLI::App& app);

// ---- Shared by the commands ----

// The scene document, made the current scene; null after saying why on standard error.
std::unique_ptr<Scene> LoadSceneForCommand(const std::string& path);

// True when `path` is a file that can be opened for reading; otherwise says why on standard
// error, in the words the scene document loader uses.
bool InputFileReadable(const std::string& path);

// The plug-in folder a --plugins option names, the build's own when empty.
std::string PluginFolder(const std::string& given);
// `relative` below the folder above the running executable's folder (where an installed
// scenehost finds its plug-ins and modules) when it exists there, else `built`.
std::string InstalledOr(const std::string& relative, const std::string& built);

// Adds --plugins to a subcommand.
void AddPluginsOption(CLI::App& command, std::string& folder);

// Adds -q/--quiet and -v/--verbose; what it returns gives the choice once parsed.
std::function<Verbosity()> AddVerbosityFlags(CLI::App& command);
