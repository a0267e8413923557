// scenehost import: a scene file read through Assimp, written as a scene document.
#include "host/cli/scene_info.h"
#include "host/cli/scenehost_commands.h"

#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/scene/scene_import_units.h"

#include <cmath>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {
// The defaults here are the ones the help texts of the options quote; change both together.
struct ImportRequest {
    std::string input, output;
    std::string units = "cm";
    double scale = 1.0;
    std::string animation;
    float smoothingAngle = 30.0f;
    bool list = false;
};

// The name a scene document for `output` would have.
std::string SceneDocumentName(const std::string& output) {
    // Builds the name suggested in the refusal: "out/hero.fbx" and "out/hero.json" both give
    // "out/hero.scene.json", and a name without an extension just gains the ending.
    fs::path p(output);
    std::string name = p.filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
        name.resize(name.size() - 5);
    else if (p.has_extension())
        name = p.stem().string();
    return (p.parent_path() / (name + ".scene.json")).string();
}

// Tells whether two paths lead to one file, even when they are spelled differently.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // The output usually does not exist yet, and equivalent needs real files, so existence is
    // asked first. For two existing files it also sees through symbolic and hard links.
    if (fs::exists(b, ec) && fs::equivalent(a, b, ec))
        return true;
    // Otherwise the resolved paths are compared, so "a/../hero.fbx" and "hero.fbx" count as the
    // same file. weakly_canonical accepts a path whose last parts do not exist.
    return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
}

// The output must be a scene document, and never the file being imported.
bool CheckImportOutput(const std::string& input, const std::string& output) {
    const std::string suffix = ".scene.json";
    // The comparison with <= also refuses a bare ".scene.json", which has no name before the
    // ending. The ending must be in lower case here.
    if (output.size() <= suffix.size() ||
        output.compare(output.size() - suffix.size(), suffix.size(), suffix) != 0) {
        std::cerr << "scenehost: " << output
                  << ": an import writes a scene document, whose name ends in .scene.json; "
                     "try -o "
                  << SceneDocumentName(output) << " (scenehost export writes the other files)\n";
        return false;
    }
    if (SameFile(input, output)) {
        std::cerr << "scenehost: " << output
                  << " is the file being imported; an import never replaces its source\n";
        return false;
    }
    return true;
}

// Prints one line per clip, numbered from 0. A source without clips is a valid answer and returns
// 0, while one that cannot be listed is a usage error.
int ListClips(const std::string& input) {
    std::vector<SourceClip> clips;
    std::string error;
    if (!ListSourceClips(input, &clips, &error)) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitUsage;
    }
    if (clips.empty())
        std::cout << input << " holds no animation clips\n";
    for (std::size_t i = 0; i < clips.size(); ++i)
        std::cout << SourceClipLine(i, clips[i]) << "\n";
    std::cout << std::flush;
    return 0;
}

// Checks the whole request before the source is imported, so a mistyped option costs no import and
// leaves no file behind. Bad input or options return kExitUsage; a document that cannot be saved
// returns kExitFailed.
int RunImport(const ImportRequest& req) {
    if (!InputFileReadable(req.input))
        return kExitUsage;
    // Listing comes before the output check, so --list works without -o.
    if (req.list)
        return ListClips(req.input);
    if (req.output.empty()) {
        std::cerr << "scenehost: import needs -o NAME.scene.json (or --list)\n";
        return kExitUsage;
    }
    if (!CheckImportOutput(req.input, req.output))
        return kExitUsage;
    ImportOptions options;
    LengthUnit unit;
    // The unit name is turned into its length in metres, which is what the importer is given.
    if (!LengthUnitByName(req.units, &unit)) {
        std::cerr << "scenehost: --units: \"" << req.units << "\" is no unit; one of "
                  << LengthUnitNames() << "\n";
        return kExitUsage;
    }
    // Written as a negated comparison so that NaN is refused too; isfinite then refuses infinity.
    if (!(req.scale > 0) || !std::isfinite(req.scale)) {
        std::cerr << "scenehost: --scale takes a positive number\n";
        return kExitUsage;
    }
    // The negation again catches NaN, which fails both comparisons. The ends 0 and 180 are
    // accepted.
    if (!(req.smoothingAngle >= 0 && req.smoothingAngle <= 180)) {
        std::cerr << "scenehost: --smoothing-angle takes degrees from 0 to 180\n";
        return kExitUsage;
    }
    options.unitMeters = unit.meters;
    options.scale = req.scale;
    options.animation = req.animation;
    options.smoothingAngle = req.smoothingAngle;
    // Embedded images are written beside the document, not into the source's folder.
    options.textureDir = fs::absolute(req.output).parent_path().string();
    ImportReport report;
    std::string error;
    // A source the importer cannot read, or a clip it does not hold, is bad input.
    auto scene = ImportSceneFile(req.input, &report, &error, options);
    // Without a scene the importer's reason is in error, and nothing has been saved.
    if (!scene) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitUsage;
    }
    // The report is printed before the save, so what was brought, what was lacking and the
    // warnings are shown even if writing the document fails.
    for (const std::string& line : report.brought)
        std::cout << "imported: " << line << "\n";
    for (const std::string& line : report.lacking)
        std::cout << "not in the source: " << line << "\n";
    for (const std::string& line : report.warnings)
        std::cout << "warning: " << line << "\n";
    if (!SaveSceneDocument(*scene, req.output, &error)) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitFailed;
    }
    std::cout << "wrote " << req.output << "\n";
    return 0;
}

} // namespace

ScenehostCommand AddImportCommand(CLI::App& app) {
    // The option parser keeps references to these fields and fills them when the command line is
    // parsed, after this function has returned. The callback's copy of the shared pointer keeps
    // them alive until the command runs.
    auto options = std::make_shared<ImportRequest>();
    CLI::App* import =
        app.add_subcommand("import", "Import a scene file through Assimp into a scene document");
    import
        ->add_option("input", options->input,
                     "Any file Assimp reads (glTF, FBX, Collada, X, SMD, BVH, ...)")
        ->required();
    import->add_option("-o,--output", options->output,
                       "The scene document to write (*.scene.json; never the input)");
    import->add_option("--units", options->units,
                       "The scene's unit: mm, cm, dm, m, km, in, ft, yd or mi (default cm); "
                       "lengths are converted into it from the unit the source gives");
    import->add_option("--scale", options->scale,
                       "Multiply every length by this on top of the unit conversion, for files "
                       "that lie about their unit (default 1)");
    import->add_option("--animation", options->animation,
                       "The clip to import, by name or index (0 is the first; default the first)");
    import->add_option("--smoothing-angle", options->smoothingAngle,
                       "Degrees up to which neighbouring faces are smoothed together, for "
                       "meshes without normals (default 30)");
    import->add_flag("--list", options->list,
                     "List the input's animation clips with their durations; import nothing");

    return {import, [options] { return RunImport(*options); }};
}
