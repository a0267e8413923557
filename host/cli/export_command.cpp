// scenehost export: a scene written through the exporter plug-in its output's extension names.
// The scene document is left as it was unless --save asks to keep what the export committed.
#include "host/cli/child_process.h"
#include "host/cli/export_options.h"
#include "host/cli/plugin_loading.h"
#include "host/cli/scene_export.h"
#include "host/cli/scenehost_commands.h"
#include "host/cli/settings_command.h"
#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "host/sdk/max.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {
// A batch works from scenes, outDir and format; a single export works from scene and output, with
// scene copied from the first of scenes by RunExportCommand.
struct ExportRequest {
    std::vector<std::string> scenes; // one, or a batch
    std::string scene;               // the one being exported
    std::string output;
    std::string outDir; // a batch: DIR/NAME.FORMAT for each NAME.scene.json
    std::string format;
    int jobs = 0; // parallel exports of a batch; 0: one per core
    std::string plugins;
    bool prompts = false;
    bool save = false;
    std::vector<std::string> selected;
    std::vector<std::string> options;
    std::vector<std::string> sets;
    std::string settingsFile;
    Verbosity verbosity = Verbosity::Normal;
};

// Selects the named nodes in place of the scene's selection; false when one is missing.
// The selection given on the command line lasts for this export only.
bool SelectNodes(Scene& scene, const std::vector<std::string>& names) {
    scene.GetInterface().ClearNodeSelection();
    for (const std::string& name : names) {
        INode* n = scene.FindNode(name.c_str());
        if (!n) {
            std::cerr << "scenehost: --selected: the scene has no node named \"" << name << "\"\n";
            return false;
        }
        n->SetSelected(true);
    }
    return true;
}

// Keeps what the export committed into the scene, when asked to.
int SaveIfChanged(Scene& scene, const std::string& before) {
    // The folder has to be the one the earlier text was written for, as RunExport does; otherwise
    // the two texts could differ without any change to the scene. Equal texts leave the file
    // untouched and count as success.
    std::string dir = fs::path(scene.filePath).parent_path().string();
    if (SceneDocumentText(scene, dir) == before)
        return kExitOk;
    std::string error;
    if (!SaveSceneDocument(scene, scene.filePath, &error)) {
        std::cerr << "scenehost: the scene's changes could not be saved: " << error << "\n";
        return kExitFailed;
    }
    std::cout << "saved the scene's changes to " << scene.filePath << "\n";
    return kExitOk;
}

// Windows need a display; options given on the command line answer an options dialog instead.
bool PromptsCanShow(const ExportRequest& req) {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // Without --prompts this is always true. With it, one --option or one non-empty display
    // variable is enough; a variable set to nothing does not count.
    return !req.prompts || !req.options.empty() || set("DISPLAY") || set("WAYLAND_DISPLAY") ||
           set("QT_QPA_PLATFORM");
}

// Runs one export in this process. What can be refused early is checked first: the display, the
// scene, the extension, the plug-ins and the options. Then the settings and the selection are put
// into the loaded scene, the export runs, the selection is put back, and the document is saved
// only after success and only with --save.
int RunExport(const ExportRequest& req) {
    if (!PromptsCanShow(req)) {
        std::cerr << "scenehost: --prompts needs a display (DISPLAY or WAYLAND_DISPLAY); nothing "
                     "was exported\n";
        return kExitUsage;
    }
    auto scene = LoadSceneForCommand(req.scene);
    if (!scene)
        return kExitUsage;
    Interface& ip = scene->GetInterface();
    std::string ext = FileExtension(req.output);
    if (ext.empty()) {
        std::cerr << "scenehost: " << req.output
                  << ": the output needs an extension to pick the exporter\n";
        return kExitUsage;
    }
    PluginRegistry registry;
    if (LoadPlugins(registry, PluginFolder(req.plugins)) < 0)
        return kExitUsage;
    ClassDesc* desc = nullptr;
    // This exporter serves only to apply the options. It is released before ExportScene, which is
    // given the registry and the output name, not this instance.
    std::unique_ptr<SceneExport> exporter = registry.CreateExporterFor(ext, nullptr, &desc);
    if (!exporter) {
        std::cerr << "scenehost: no loaded exporter writes ." << ext << " files (plug-ins from "
                  << PluginFolder(req.plugins) << ")\n";
        return kExitUsage;
    }
    std::string optionError;
    if (!ApplyExportOptions(*exporter, desc->ClassName(), ext, req.options, ip, &optionError)) {
        std::cerr << "scenehost: " << optionError << "\n";
        return kExitUsage;
    }
    exporter.reset();
    // Taken before the settings of the command line go in, so that with --save a setting that
    // alters the document counts as a change and is saved with it. Without --save the text stays
    // empty and is never compared.
    std::string before =
        req.save ? SceneDocumentText(*scene, fs::path(scene->filePath).parent_path().string())
                 : std::string();
    // Settings given on the command line go into the loaded scene for this export.
    if (int applied = ApplyExportSettings(req.settingsFile, req.sets); applied != kExitOk) {
        std::cerr << "scenehost: " << req.output
                  << " was not written: a setting could not be applied\n";
        return applied;
    }
    // Remembered before SelectNodes clears the scene's own selection.
    std::set<INode*> wasSelected;
    for (INode* n : scene->Nodes())
        if (n->Selected())
            wasSelected.insert(n);
    if (!req.selected.empty() && !SelectNodes(*scene, req.selected))
        return kExitUsage;
    ExportJob job;
    job.output = req.output;
    job.prompts = req.prompts;
    job.selectedOnly = !req.selected.empty();
    job.verbosity = req.verbosity;
    int status = ExportScene(*scene, registry, job);
    // The selection is put back before SaveIfChanged, so that --selected neither counts as a
    // change nor reaches the saved document. This also happens after a failed export. A node that
    // was not in the scene before ends up unselected.
    for (INode* n : scene->Nodes())
        n->SetSelected(wasSelected.count(n) > 0);
    if (status != kExitOk || !req.save)
        return status;
    return SaveIfChanged(*scene, before);
}
// "hero.scene.json" and "hero.json" give "hero".
std::string SceneName(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // The longer suffix must be tried first: with ".json" first, "hero.scene.json" would give
    // "hero.scene". A name that is nothing but a suffix is not cut to an empty one, and a name
    // with another extension, such as "hero.txt", loses it through stem.
    for (const char* suffix : {".scene.json", ".json"}) {
        std::size_t n = std::strlen(suffix);
        if (name.size() > n && EqualsNoCase(name.substr(name.size() - n), suffix))
            return name.substr(0, name.size() - n);
    }
    return fs::path(name).stem().string();
}

// The command line that exports one scene of a batch in a process of its own.
std::vector<std::string> ChildCommand(const ExportRequest& req, const std::string& scene,
                                      const std::string& output) {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // RunBatch reads the output name back as element 4, so these five must keep their places. The
    // child gets one scene with -o and no --out-dir, which makes RunExportCommand take the single
    // export path there instead of starting another batch.
    std::vector<std::string> argv = {self.string(), "export", scene, "-o", output};
    // Option and value are separate arguments and no shell is involved, so spaces and quotes in a
    // value need no escaping.
    auto add = [&](const char* option, const std::string& value) {
        argv.push_back(option);
        argv.push_back(value);
    };
    if (!req.plugins.empty())
        add("--plugins", req.plugins);
    for (const std::string& n : req.selected)
        add("--selected", n);
    for (const std::string& o : req.options)
        add("--option", o);
    for (const std::string& s : req.sets)
        add("--set", s);
    if (!req.settingsFile.empty())
        add("--settings", req.settingsFile);
    if (req.save)
        argv.push_back("--save");
    // Normal verbosity also becomes --quiet in the children; only --verbose is passed on as it is.
    argv.push_back(req.verbosity == Verbosity::Verbose ? "--verbose" : "--quiet");
    return argv;
}

// Every scene exported by a process of its own, several at a time; each one's lines are shown
// together, in the order of the scenes, whatever order they finish in.
int RunBatch(const ExportRequest& req) {
    // Every check of the request comes before the first child starts, so a usage error leaves
    // nothing half exported.
    if (req.outDir.empty() || req.format.empty() || !req.output.empty()) {
        std::cerr << "scenehost: several scenes are exported with --out-dir DIR and --format "
                     "kv2|mdb (not -o)\n";
        return kExitUsage;
    }
    if (req.prompts) {
        std::cerr << "scenehost: --prompts cannot be used for a batch\n";
        return kExitUsage;
    }
    std::error_code error;
    if (!fs::is_directory(req.outDir, error)) {
        std::cerr << "scenehost: --out-dir " << req.outDir << ": no such folder\n";
        return kExitUsage;
    }
    std::vector<std::vector<std::string>> commands;
    std::set<std::string> outputs;
    for (const std::string& scene : req.scenes) {
        std::string output =
            (fs::path(req.outDir) / (SceneName(scene) + "." + req.format)).string();
        // "a/hero.scene.json" and "b/hero.json" would both become "hero.kv2" in the output folder,
        // where parallel processes would write over each other. The paths are compared as text.
        if (!outputs.insert(output).second) {
            std::cerr << "scenehost: two scenes would both be exported to " << output << "\n";
            return kExitUsage;
        }
        commands.push_back(ChildCommand(req, scene, output));
    }
    // hardware_concurrency may return 0 when the number is not known, so at least one worker is
    // asked for. RunChildren lowers the number to that of the scenes.
    int workers = req.jobs > 0 ? req.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    int failed = 0;
    // RunChildren calls this from the calling thread, one result at a time, so the counter and the
    // streams need no lock.
    RunChildren(commands, workers, [&](std::size_t i, const ChildResult& result) {
        std::cout << result.out << std::flush;
        std::cerr << result.err << std::flush;
        if (result.status != kExitOk) {
            ++failed;
            // A child that has already said its output was not written is not reported twice. The
            // test looks for the wording RunExport uses, so the two must change together. A child
            // that could not start or was killed has status -1 and gets its line here.
            if (result.err.find(" was not written") == std::string::npos)
                std::cerr << "scenehost: " << commands[i][4] << " was not written ("
                          << req.scenes[i] << ")\n";
        }
    });
    // With five scenes and two failures this reads "3 of 5". One failure is enough for the exit
    // code of the whole batch to be a failure, though the other scenes are still exported.
    std::cerr << "scenehost: " << req.scenes.size() - std::size_t(failed) << " of "
              << req.scenes.size() << " scenes exported\n";
    return failed == 0 ? kExitOk : kExitFailed;
}

// One scene with --out-dir is a batch too, and then needs --format. Without --out-dir a single
// scene needs -o. Taking the first scene relies on the option being required, so that the list is
// never empty here.
int RunExportCommand(ExportRequest& req) {
    if (req.scenes.size() > 1 || !req.outDir.empty())
        return RunBatch(req);
    if (req.output.empty()) {
        std::cerr << "scenehost: export needs -o FILE (or --out-dir DIR --format kv2|mdb)\n";
        return kExitUsage;
    }
    req.scene = req.scenes.front();
    return RunExport(req);
}
} // namespace

// The request is shared between the parser, which fills its fields, and the returned action, which
// runs after parsing.
ScenehostCommand AddExportCommand(CLI::App& app) {
    auto req = std::make_shared<ExportRequest>();
    CLI::App* exp = app.add_subcommand(
        "export", "Export a scene with the plug-in whose extension matches the output; the "
                  "scene document is not changed unless --save is given");
    exp->add_option("scenes", req->scenes,
                    "A scene document, or several with --out-dir and --format")
        ->required();
    exp->add_option("-o,--output", req->output,
                    "The file to write; its extension picks the exporter");
    exp->add_option("--out-dir", req->outDir,
                    "A batch: write each NAME.scene.json to DIR/NAME.FORMAT, one process per "
                    "scene, one summary line each; exit 1 when any failed");
    exp->add_option("--format", req->format, "The format of a batch")
        ->check(CLI::IsMember({"kv2", "mdb"}));
    // Only positive numbers are accepted, so the 0 that stands for one per core comes from leaving
    // the option out.
    exp->add_option("-j,--jobs", req->jobs,
                    "Exports of a batch run at once (default: one per core)")
        ->check(CLI::PositiveNumber);
    AddPluginsOption(*exp, req->plugins);
    exp->add_flag("--prompts", req->prompts,
                  "Let the exporter ask (prompts are suppressed otherwise)");
    exp->add_option("--selected", req->selected,
                    "Select these nodes and export the selection only");
    exp->add_option("--option", req->options,
                    "NAME=on|off: a box of the exporter's options dialog, set whether or not "
                    "prompts are shown");
    exp->add_option("--set", req->sets,
                    "PATH=VALUE: set an exporter setting for this export (see settings)");
    exp->add_option("--settings", req->settingsFile,
                    "Load an exporter settings file (.kes) for this export");
    exp->add_flag("--save", req->save,
                  "Save what the export committed (settings, the exporter's edits) into the "
                  "scene document after a successful export");
    auto verbosity = AddVerbosityFlags(*exp);
    return {exp, [req, verbosity] {
                // The flags have their final values only after parsing, so the verbosity is asked
                // for here and not during set-up.
                req->verbosity = verbosity();
                return RunExportCommand(*req);
            }};
}
