// Loading plug-in libraries: every shared library of a folder, checked for the entry points
// and the SDK version, with its class descriptors.
#pragma once

#include "host/sdk/plugin_api.h"

#include <memory>
#include <string>
#include <vector>

struct LoadedPlugin {
    std::string path;
    std::string description;
    void* handle = nullptr;
    std::vector<ClassDesc*> classes;
};

class PluginRegistry {
public:
    PluginRegistry() = default;
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;
    // Unloads the libraries; objects made by their descriptors must be gone by then.
    ~PluginRegistry();

    // Loads every "*.so" of the folder in name order. A library that cannot be loaded, lacks
    // an entry point or reports another SDK version is refused with a line in `problems`.
    // Returns the number loaded; a missing folder loads nothing and is reported.
    int LoadDirectory(const std::string& dir, std::vector<std::string>* problems);
    bool LoadLibrary(const std::string& path, std::string* problem);

    const std::vector<LoadedPlugin>& Plugins() const { return plugins_; }
    std::vector<ClassDesc*> ClassesOf(SClass_ID superClass) const;

    // A new scene exporter whose extensions include `extension` (without the dot, compared
    // case-insensitively), or null. `extIndex` receives the matching extension's index.
    std::unique_ptr<SceneExport> CreateExporterFor(const std::string& extension, int* extIndex,
                                                   ClassDesc** desc = nullptr) const;

private:
    std::vector<LoadedPlugin> plugins_;
};

// The extension of a file name without its dot ("" when none).
std::string FileExtension(const std::string& path);
