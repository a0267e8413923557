// scenehost: the command line of the modelling-host stand-in.
#include "host/cli/plugin_loading.h"
#include "host/cli/scene_info.h"
#include "host/cli/settings_command.h"
#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/scene/script_runner.h"
#include "host/sdk/max.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {
constexpr int kExitFailed = 1; // the operation ran and failed
constexpr int kExitUsage = 2;  // bad arguments or unreadable input

// Prints the reason itself and returns null on failure, so callers only pick an exit code. Making
// the scene current matters to later steps: ApplyExportSettings, for one, is given no scene to
// work on.
std::unique_ptr<Scene> Load(const std::string& path) {
    std::string error;
    auto scene = LoadSceneDocument(path, &error);
    if (!scene)
        std::cerr << "scenehost: " << error << "\n";
    else
        scene->MakeCurrent();
    return scene;
}

// Returns 0 only once the document is written. The report is printed before saving, so it appears
// even when the save then fails.
int RunImport(const std::string& input, const std::string& output) {
    ImportReport report;
    std::string error;
    // Embedded images are written beside the document, not into the source's folder.
    fs::path outDir = fs::absolute(output).parent_path();
    // The output path was made absolute first because a bare name such as "a.scene.json" has an
    // empty parent path, which would name no folder for the images.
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

int RunInfo(const std::string& path) {
    auto scene = Load(path);
    if (!scene)
        return kExitUsage;
    PrintSceneInfo(*scene, std::cout);
    return 0;
}

// An empty string means the option was not given; the build's own folder, fixed at compile time,
// is used then.
std::string PluginFolder(const std::string& given) {
    return given.empty() ? std::string(KOVALT_PLUGIN_DIR) : given;
}

// Refused plug-ins are reported by LoadPlugins and simply missing from the list; the result is 0
// even when none loads.
int RunPlugins(const std::string& folder) {
    PluginRegistry registry;
    LoadPlugins(registry, folder);
    for (const LoadedPlugin& p : registry.Plugins()) {
        std::cout << p.path << ": " << p.description << "\n";
        for (ClassDesc* cd : p.classes) {
            Class_ID id = cd->ClassID();
            std::printf("  %s  super class 0x%lX, class (0x%lX, 0x%lX)\n", cd->ClassName(),
                        cd->SuperClassID(), id.PartA(), id.PartB());
            // Class lines go through printf and plug-in lines through std::cout; flushing keeps
            // the two in order.
            std::fflush(stdout);
        }
    }
    return 0;
}

// Reads the script before touching the scene, so a wrong script path ends the command with nothing
// loaded. The exit code is 0 only if the whole script ran and any changes were saved.
int RunScriptFile(const std::string& scenePath, const std::string& scriptPath,
                  const std::string& plugins) {
    // Binary mode hands the script's bytes to RunScript without newline translation.
    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) {
        std::cerr << "scenehost: " << scriptPath << ": cannot open: " << std::strerror(errno)
                  << "\n";
        return kExitUsage;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto scene = Load(scenePath);
    if (!scene)
        return kExitUsage;
    // Plug-ins register their script functions as they load.
    PluginRegistry registry;
    LoadPlugins(registry, PluginFolder(plugins));
    std::string dir = fs::path(scene->filePath).parent_path().string();
    // The document text serves as the change detector: it is made again after the run and
    // compared. Both texts must use the same folder, or they could differ although the scene does
    // not.
    std::string before = SceneDocumentText(*scene, dir);
    std::string error;
    bool ok = RunScript(*scene, text.str(), scriptPath, &error);
    if (!ok)
        std::cerr << "scenehost: " << error << "\n";
    // What the script changed stays, even when a later line failed: save it.
    if (SceneDocumentText(*scene, dir) != before) {
        std::string saveError;
        if (!SaveSceneDocument(*scene, scene->filePath, &saveError)) {
            std::cerr << "scenehost: the script changed the scene but it could not be saved: "
                      << saveError << "\n";
            return kExitFailed;
        }
        std::cout << "saved the scene's changes to " << scene->filePath << "\n";
    }
    return ok ? 0 : kExitFailed;
}

// The arguments of one export, filled in by the parser. Empty members mean not given: no selected
// names export the whole scene, and an empty plug-in folder means the default one.
struct ExportRequest {
    std::string scene;
    std::string output;
    std::string plugins;
    bool prompts = false;
    std::vector<std::string> selected;
    std::vector<std::string> options;
    std::vector<std::string> sets;
    std::string settingsFile;
};

// Stops at the first malformed option; those before it are already set on the interface. The
// caller then leaves without saving.
bool ApplyOptions(Interface& ip, const std::vector<std::string>& options) {
    for (const std::string& o : options) {
        // The split is at the first "=", and the rest must be exactly "on" or "off" in lower case.
        // "Normals=on" sets Normals to true, while "Normals", "=on" and "A=b=on" are refused.
        std::size_t eq = o.find('=');
        std::string value = eq == std::string::npos ? "" : o.substr(eq + 1);
        if (eq == std::string::npos || eq == 0 || (value != "on" && value != "off")) {
            std::cerr << "scenehost: --option takes NAME=on or NAME=off, not \"" << o << "\"\n";
            return false;
        }
        ip.SetExportOption(o.substr(0, eq).c_str(), value == "on");
    }
    return true;
}

// Runs in a fixed order: options, snapshot, plug-ins, settings, selection, export, then restore
// and save. Each return before DoExport leaves the scene file untouched, since the only save is at
// the end.
int RunExport(const ExportRequest& req) {
    auto scene = Load(req.scene);
    if (!scene)
        return kExitUsage;
    Interface& ip = scene->GetInterface();
    if (!ApplyOptions(ip, req.options))
        return kExitUsage;
    std::string dir = fs::path(scene->filePath).parent_path().string();
    // Taken before the settings are committed, so that they count as a change to save, just like
    // anything the exporter alters.
    std::string before = SceneDocumentText(*scene, dir);
    std::string ext = FileExtension(req.output);
    if (ext.empty()) {
        std::cerr << "scenehost: " << req.output
                  << ": the output needs an extension to pick the exporter\n";
        return kExitUsage;
    }
    PluginRegistry registry;
    LoadPlugins(registry, PluginFolder(req.plugins));
    int extIndex = 0;
    ClassDesc* desc = nullptr;
    // Also fills in the class description, which is used for the messages after the exporter is
    // gone; the registry therefore has to stay alive until the end of the function.
    std::unique_ptr<SceneExport> exporter = registry.CreateExporterFor(ext, &extIndex, &desc);
    if (!exporter) {
        std::cerr << "scenehost: no loaded exporter writes ." << ext << " files (plug-ins from "
                  << PluginFolder(req.plugins) << ")\n";
        return kExitUsage;
    }
    // Settings given on the command line are committed into the scene before the export.
    if (!ApplyExportSettings(req.settingsFile, req.sets)) {
        std::cerr << "scenehost: nothing exported; " << req.scene << " was not changed\n";
        return kExitFailed;
    }
    // The selection given on the command line lasts for this export only.
    std::vector<INode*> nodes = scene->Nodes();
    // Remembers the user's selection by node so that it can be put back before the scene is
    // compared and saved. Without that, --selected would end up in the document as a change.
    std::set<INode*> wasSelected;
    for (INode* n : nodes)
        if (n->Selected())
            wasSelected.insert(n);
    DWORD options = 0;
    if (!req.selected.empty()) {
        ip.ClearNodeSelection();
        for (const std::string& name : req.selected) {
            INode* n = scene->FindNode(name.c_str());
            // One unknown name cancels the export rather than exporting a smaller selection. The
            // cleared selection and any settings already applied exist only in memory and go away
            // with the scene.
            if (!n) {
                std::cerr << "scenehost: --selected: the scene has no node named \"" << name
                          << "\"\n";
                return kExitUsage;
            }
            n->SetSelected(true);
        }
        options |= SCENE_EXPORT_SELECTED;
    }
    // The fourth argument suppresses prompts, so it is the reverse of --prompts: without the flag
    // the exporter is told to ask nothing.
    int result = exporter->DoExport(req.output.c_str(), &scene->GetExpInterface(), &ip,
                                    req.prompts ? FALSE : TRUE, options);
    // The exporter is destroyed before the restore and comparison, so whatever its destructor does
    // to the scene is taken into account too.
    exporter.reset();
    // The node list is fetched again because the exporter may have added or removed nodes. The
    // remembered pointers are only compared, not followed, so one to a deleted node does no harm;
    // nodes that were not selected before, new ones included, end up unselected.
    for (INode* n : scene->Nodes())
        n->SetSelected(wasSelected.count(n) > 0);
    // Just the result 1 counts as success; a cancelled export, like a failed one, gives exit code
    // 1.
    int status = result == 1 ? 0 : kExitFailed;
    if (status == 0)
        std::cout << "exported " << req.output << " with " << desc->ClassName() << "\n";
    else
        std::cerr << "scenehost: " << desc->ClassName() << " reported failure (" << result << ")\n";
    // Changes are saved even after a failed export, and a failed save turns a successful export
    // into exit code 1.
    if (SceneDocumentText(*scene, dir) != before) {
        std::string error;
        if (!SaveSceneDocument(*scene, scene->filePath, &error)) {
            std::cerr << "scenehost: the exporter changed the scene but it could not be saved: "
                      << error << "\n";
            return kExitFailed;
        }
        std::cout << "saved the scene's changes to " << scene->filePath << "\n";
    }
    return status;
}
} // namespace

int main(int argc, char** argv) {
    CLI::App app{"scenehost: the modelling-host stand-in (scene documents, import, export)"};
    // Exactly one subcommand has to be given, which is why the last return of main can take
    // "plugins" for granted.
    app.require_subcommand(1);

    std::string importIn, importOut;
    CLI::App* import =
        app.add_subcommand("import", "Import a scene file through Assimp into a scene document");
    import
        ->add_option("input", importIn,
                     "Any file Assimp reads (glTF, FBX, Collada, X, SMD, BVH, ...)")
        ->required();
    import->add_option("-o,--output", importOut, "The scene document to write (*.scene.json)")
        ->required();

    std::string infoScene;
    CLI::App* info = app.add_subcommand(
        "info", "List a scene: nodes, kinds, materials, modifiers, user properties");
    info->add_option("scene", infoScene, "A scene document")->required();

    // The parser keeps references to this and the other variables bound to options, so they have
    // to live until parsing is done.
    ExportRequest req;
    CLI::App* exp = app.add_subcommand(
        "export", "Export a scene with the plug-in whose extension matches the output");
    exp->add_option("scene", req.scene, "A scene document")->required();
    exp->add_option("-o,--output", req.output,
                    "The file to write; its extension picks the exporter")
        ->required();
    exp->add_option("--plugins", req.plugins,
                    "Plug-in folder (default: the build's plugins folder)");
    exp->add_flag("--prompts", req.prompts,
                  "Let the exporter ask (prompts are suppressed otherwise)");
    exp->add_option("--selected", req.selected, "Select these nodes and export the selection only");
    exp->add_option("--option", req.options,
                    "NAME=on|off, read by exporters in place of their dialogs");
    exp->add_option("--set", req.sets,
                    "PATH=VALUE: set an exporter setting before the export (see settings)");
    exp->add_option("--settings", req.settingsFile,
                    "Load an exporter settings file (.kes) before the export");

    SettingsRequest settingsReq;
    CLI::App* settings = app.add_subcommand(
        "settings", "Show, set, save or load the exporter settings stored in a scene");
    settings->add_option("scene", settingsReq.scene, "A scene document")->required();
    // Takes zero or one value: "--show" alone prints the whole tree, "--show Meshes" one part of
    // it.
    CLI::Option* show = settings
                            ->add_option("--show", settingsReq.showPath,
                                         "Print the settings tree with its values, or the part "
                                         "under a path (File, Meshes, Meshes/Box01, ...)")
                            ->expected(0, 1);
    settings->add_option("--save", settingsReq.save,
                         "Write the top-level settings to a settings file (.kes)");
    settings->add_option("--load", settingsReq.load,
                         "Load a settings file (.kes), push it down to unlocked items and commit "
                         "it into the scene");
    settings->add_option("--set", settingsReq.sets,
                         "PATH=VALUE, repeatable: the tree path, then the label, e.g. "
                         "\"File/File compression=Pakko-1 Compression\", \"Meshes/Bones per "
                         "vertex=2\", \"Meshes/Box01/Include tangent vectors=on\"; a category "
                         "value is pushed down to unlocked items");
    settings->add_option("--log", settingsReq.log, "Write the exporter's log to this file");
    settings->add_option("--plugins", settingsReq.plugins,
                         "Plug-in folder (default: the build's plugins folder)");

    std::string scriptScene, scriptFile, scriptPlugins;
    CLI::App* script =
        app.add_subcommand("script", "Run a script file on a scene (one call per line)");
    script->add_option("scene", scriptScene, "A scene document")->required();
    script->add_option("script", scriptFile, "The script file")->required();
    script->add_option("--plugins", scriptPlugins,
                       "Plug-in folder (default: the build's plugins folder)");

    std::string pluginDir;
    CLI::App* plugins = app.add_subcommand("plugins", "List the plug-ins and their classes");
    plugins->add_option("--plugins", pluginDir,
                        "Plug-in folder (default: the build's plugins folder)");

    // Returns from main by itself on --help or a parse error, with the exit code CLI11 picks.
    CLI11_PARSE(app, argc, argv);
    if (*import)
        return RunImport(importIn, importOut);
    if (*info)
        return RunInfo(infoScene);
    if (*exp)
        return RunExport(req);
    if (*settings) {
        // The path cannot tell a bare --show from no --show, as it is empty in both cases; the
        // option's count can.
        settingsReq.show = show->count() > 0;
        return RunSettings(settingsReq, PluginFolder(settingsReq.plugins));
    }
    if (*script)
        return RunScriptFile(scriptScene, scriptFile, scriptPlugins);
    return RunPlugins(PluginFolder(pluginDir));
}
