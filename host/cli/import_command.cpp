// scenehost import: a scene file read through Assimp, written as a scene document.
#include "host/cli/scenehost_commands.h"

#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {
int RunImport(const std::string& input, const std::string& output) {
    ImportReport report;
    std::string error;
    // Embedded images are written beside the document, not into the source's folder.
    fs::path outDir = fs::absolute(output).parent_path();
    auto scene = ImportSceneFile(input, &report, &error, outDir.string());
    if (!scene) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitFailed;
    }
    for (const std::string& line : report.brought)
        std::cout << "imported: " << line << "\n";
    for (const std::string& line : report.lacking)
        std::cout << "not in the source: " << line << "\n";
    if (!SaveSceneDocument(*scene, output, &error)) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitFailed;
    }
    std::cout << "wrote " << output << "\n";
    return 0;
}

struct ImportOptions {
    std::string input;
    std::string output;
};
} // namespace

ScenehostCommand AddImportCommand(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* import =
        app.add_subcommand("import", "Import a scene file through Assimp into a scene document");
    import
        ->add_option("input", options->input,
                     "Any file Assimp reads (glTF, FBX, Collada, X, SMD, BVH, ...)")
        ->required();
    import->add_option("-o,--output", options->output, "The scene document to write (*.scene.json)")
        ->required();
    return {import, [options] { return RunImport(options->input, options->output); }};
}
