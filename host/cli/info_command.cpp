// scenehost info: what a scene document holds, or what a source file would import as, with the
// source's animation clips.
#include "host/cli/scene_info.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/scene_import.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

namespace {
// Filled by the command line parser; scene may name a scene document or a source file.
struct InfoOptions {
    std::string scene;
    bool json = false;
};

// Decides by the name alone, ignoring case, so "Hero.Scene.JSON" counts as a document while
// "hero.json" is taken for a source file.
bool IsSceneDocument(const std::string& path) {
    const std::string suffix = ".scene.json";
    // The length test must come first: std::equal reads as many characters from the path as the
    // suffix has.
    return path.size() >= suffix.size() &&
           std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// A null clips pointer leaves the clip section out; an empty list prints a section with no clips.
void Print(Scene& scene, bool json, const std::vector<SourceClip>* clips) {
    if (json)
        PrintSceneInfoJson(scene, std::cout, clips);
    else
        PrintSceneInfo(scene, std::cout, clips);
}

// A source file is read as `scenehost import` reads it, with the default unit and the first
// clip, and nothing is written (embedded images are left out).
int RunSourceInfo(const InfoOptions& options) {
    if (!InputFileReadable(options.scene))
        return kExitUsage;
    std::vector<SourceClip> clips;
    std::string error;
    // Clips are listed separately from the import, which takes one of them, so that the output can
    // name them all.
    if (!ListSourceClips(options.scene, &clips, &error)) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitUsage;
    }
    ImportOptions importOptions;
    importOptions.writeEmbeddedImages = false;
    ImportReport report;
    auto scene = ImportSceneFile(options.scene, &report, &error, importOptions);
    if (!scene) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitUsage;
    }
    // Notes go to standard error, which keeps standard output pure JSON when --json is given.
    for (const std::string& line : report.lacking)
        std::cerr << "scenehost: " << options.scene << ": not in the source: " << line << "\n";
    for (const std::string& line : report.warnings)
        std::cerr << "scenehost: warning: " << options.scene << ": " << line << "\n";
    scene->MakeCurrent();
    // The scene came from an import, so its path is set to the source here; the printers show it
    // as the scene's name.
    scene->filePath = std::filesystem::absolute(options.scene).lexically_normal().string();
    Print(*scene, options.json, &clips);
    return kExitOk;
}

int RunInfo(const InfoOptions& options) {
    // Any other name goes through the importer.
    if (!IsSceneDocument(options.scene))
        return RunSourceInfo(options);
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    // A scene document has no source clips to list, hence the null.
    Print(*scene, options.json, nullptr);
    return kExitOk;
}
} // namespace

ScenehostCommand AddInfoCommand(CLI::App& app) {
    // Shared with the callback, because parsing fills the fields after this function returns.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "List a scene: nodes, kinds, materials, modifiers, user properties; for a source "
                "file, what an import would bring and its animation clips");
    info->add_option("scene", options->scene,
                     "A scene document, or any file the importer reads (nothing is written)")
        ->required();
    info->add_flag("--json", options->json, "Print JSON instead of text");
    return {info, [options] { return RunInfo(*options); }};
}
