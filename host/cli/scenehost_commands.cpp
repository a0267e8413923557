/*
 * Helpers the subcommands share for finding and checking their inputs and for reading common
 * options. Failures are told on standard error and handed back as null or false, which leaves the
 * exit code to the caller. The option helpers register on a subcommand first; what the user chose
 * can be read only once the command line is parsed.
 */
#include "host/cli/scenehost_commands.h"

#include "host/scene/scene_document.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

std::unique_ptr<Scene> LoadSceneForCommand(const std::string& path) {
    std::string error;
    auto scene = LoadSceneDocument(path, &error);
    if (!scene) {
        std::cerr << "scenehost: " << error << "\n";
        return scene;
    }
    for (const std::string& warning : scene->documentWarnings)
        std::cerr << "scenehost: warning: " << path << ": " << warning << "\n";
    // Code further on finds the scene through Scene::Current(), so this comes before any work on
    // it.
    scene->MakeCurrent();
    return scene;
}

bool InputFileReadable(const std::string& path) {
    std::error_code error;
    // Opening a folder for reading can succeed on Linux, so the stream test below would not catch
    // it.
    if (std::filesystem::is_directory(path, error)) {
        std::cerr << "scenehost: " << path << ": cannot read: it is a folder\n";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "scenehost: " << path << ": cannot open: " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

std::string InstalledOr(const std::string& relative, const std::string& built) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two levels up from the binary: /opt/x/bin/scenehost gives /opt/x/lib/kovalt/plugins for
        // the plug-ins.
        std::filesystem::path installed = self.parent_path().parent_path() / relative;
        if (std::filesystem::exists(installed, error)) {
            return installed.string();
        }
    }
    return built;
}

std::string PluginFolder(const std::string& given) {
    return given.empty() ? InstalledOr("lib/kovalt/plugins", KOVALT_PLUGIN_DIR) : given;
}

void AddPluginsOption(CLI::App& command, std::string& folder) {
    command.add_option("--plugins", folder,
                       "Plug-in folder (default: lib/kovalt/plugins beside an installed "
                       "scenehost, else the build's plugins folder)");
}

std::function<Verbosity()> AddVerbosityFlags(CLI::App& command) {
    CLI::Option* quiet = command.add_flag("-q,--quiet")
                             ->description("No progress: warnings, errors and the summary only");
    CLI::Option* verbose =
        command.add_flag("-v,--verbose")
            ->description("Also the exporter chosen and the time each export took");
    quiet->excludes(verbose);
    // The option pointers belong to the command, so this must not be called after the command is
    // gone.
    return [quiet, verbose] {
        return quiet->count()     ? Verbosity::Quiet
               : verbose->count() ? Verbosity::Verbose
                                  : Verbosity::Normal;
    };
}
