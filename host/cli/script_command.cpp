// scenehost script: a script file run on a scene, with the plug-ins' commands.
#include "host/cli/plugin_loading.h"
#include "host/cli/scene_export.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "host/scene/script_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// Filled by the parser through references the registered options hold, except verbosity, which the
// run function sets after parsing.
struct ScriptOptions {
    std::string scene;
    std::string script;
    // Stays empty unless --plugins is given; PluginFolder then picks the default.
    std::string plugins;
    bool strict = false;
    Verbosity verbosity = Verbosity::Normal;
};

// The commands a script can call, with their arguments: the host's own and those of the
// plug-ins of this build (a test keeps the list complete).
constexpr const char* kScriptCommandHelp =
    R"(Script commands (one call per line, "--" starts a comment):
  print VALUE                                  show a value
  exportFile "FILE" [#noPrompt] [#selectedOnly] export through the exporter FILE's extension
                                               names (.kv2, .mdb); false when nothing was written
  KovaltExport "FILE.kv2"                      export a .kv2 container file
  KovaltExportSelected "FILE.kv2"              the same, selected nodes only
  KovaltSetValue "LABEL" VALUE KEY:OBJECT ... [quiet:true]
                                               set a setting on objects; KEY is bone, boneanim,
                                               mesh, model, modelanim, texture, material or
                                               global ("File", "Meshes", ...)
  KovaltSetSetting "PATH/LABEL" VALUE [quiet:true]
                                               set a setting by its tree path
  KovaltShowSettings ["PATH"]                  print the settings tree, or the part under PATH
  KovaltSettingsReference                      print every setting of every category as JSON
  KovaltLoadSettings "FILE.kes"                load a settings file into the scene
  KovaltSaveSettings "FILE.kes"                write the top-level settings to a file
  KovaltClearSettings OBJECT                   forget the settings stored on a node or material
  KovaltClearAllSettings                       forget every stored setting of the scene
  KovaltTexPack KEY:VALUE ...                  check texture packing keys (cr cg cb ca ct at cf af)
  KovaltCast toMesh:$LOW fromMesh:$HIGH KEY:VALUE ...
                                               cast normal and colour maps (keys: docs/casting.html)
  KovaltProxMap fromMesh:$A toMesh:$B [closestCount:N] [minTolerance:X] [maxTolerance:X]
                                               nearest vertices of A for every vertex of B
  KovaltStartLogging "FILE"                    write the exporter's log to FILE
  KovaltStopLogging                            stop writing the log
  KovaltVersion                                print the exporter's version
Values: "text", numbers, true/false/on/off, undefined, #name, #(1, 2), $node, $'node name',
sceneMaterials["name"] or sceneMaterials[1].
The scene's changes are saved when the script ends; export commands work on a copy, so what an
exporter commits never reaches the document. The run fails (exit 1) when a line raises an error
or an export command returns false; the last line counts the warnings.
)";

// Reads the whole script, loads the scene and the plug-ins, runs the script with the callbacks in
// ScriptHost, then saves the scene if its text changed. Input that cannot be loaded gives
// kExitUsage before any script line runs; an error in the script, a failed export, a failed save
// or a warning under --strict gives kExitFailed.
int RunScriptFile(const ScriptOptions& options) {
    if (!InputFileReadable(options.script))
        return kExitUsage;
    std::ifstream in(options.script, std::ios::binary);
    std::ostringstream text;
    // Inserting the buffer of an empty file sets failbit on `text`, but text.str() still gives an
    // empty string, so an empty script is passed on as empty text.
    text << in.rdbuf();
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    // Plug-ins register their script functions as they load.
    PluginRegistry registry;
    // Only a negative result stops the run; zero is accepted.
    if (LoadPlugins(registry, PluginFolder(options.plugins)) < 0)
        return kExitUsage;
    // The callbacks below capture locals by reference, so the host must not be used after this
    // function returns. The registry is declared earlier and so outlives it.
    ScriptHost host;
    // Turns one call into an ExportJob. The script gets true only for kExitOk; any other exit code
    // becomes false. What is exported is the scene that is current at the time of the call.
    host.exportFile = [&](const std::string& file, bool prompts, bool selectedOnly) {
        ExportJob job;
        job.output = file;
        job.prompts = prompts;
        job.selectedOnly = selectedOnly;
        job.verbosity = options.verbosity;
        return ExportScene(*Scene::Current(), registry, job) == kExitOk;
    };
    // The verbosity is told to the interface of the copy that is about to be exported, not to that
    // of the loaded scene.
    host.prepareExport = [&](Scene& copy) {
        TellVerbosity(copy.GetInterface(), options.verbosity);
    };
    // exportFile's summary line already ends in the time; the plug-ins' commands get a line.
    if (options.verbosity == Verbosity::Verbose)
        host.exportFinished = [](const std::string& where, const std::string& command,
                                 double seconds) {
            if (command == "exportFile")
                return;
            char text[32];
            std::snprintf(text, sizeof text, "%.2f s", seconds);
            std::cerr << "scenehost: " << where << ": " << command << " took " << text << "\n";
        };
    std::string dir = fs::path(scene->filePath).parent_path().string();
    // Taken after the plug-ins have loaded, so only what happens from here on counts as a change.
    // Both snapshots use the same `dir`, so that they differ only when the scene does.
    std::string before = SceneDocumentText(*scene, dir);
    std::string error;
    ScriptReport report;
    bool ok = RunScript(*scene, text.str(), options.script, &error, &host, &report);
    if (!ok)
        std::cerr << "scenehost: " << error << "\n";
    for (const std::string& failure : report.failedExports)
        std::cerr << "scenehost: " << failure << "\n";
    // Both parts are needed: a script can run to its end, with ok true, and still have exports
    // that returned false.
    int status = ok && report.failedExports.empty() ? kExitOk : kExitFailed;
    // What the script changed stays, even when a later line failed: save it.
    if (SceneDocumentText(*scene, dir) != before) {
        std::string saveError;
        if (!SaveSceneDocument(*scene, scene->filePath, &saveError)) {
            std::cerr << "scenehost: the script changed the scene but it could not be saved: "
                      << saveError << "\n";
            // A failed save ends the run here, before the summary line, and overrides a status
            // that was kExitOk.
            return kExitFailed;
        }
        std::cout << "saved the scene's changes to " << scene->filePath << "\n";
    }
    // Checked after the save, so a strict failure still leaves the script's changes in the
    // document.
    if (options.strict && report.warnings > 0)
        status = kExitFailed;
    // With one failed export and two warnings, a script that finished gives "ran to the end, 1
    // failed export, 2 warnings"; a count of zero takes the plural.
    std::cerr << "scenehost: " << options.script << ": "
              << (ok ? "ran to the end" : "stopped at an error") << ", "
              << report.failedExports.size() << " failed export"
              << (report.failedExports.size() == 1 ? "" : "s") << ", " << report.warnings
              << " warning" << (report.warnings == 1 ? "" : "s") << "\n";
    return status;
}
} // namespace

// The options live in a shared_ptr because the parser writes into them after this function has
// returned, and the run function reads them later still. The copy captured in the returned
// function keeps them alive.
ScenehostCommand AddScriptCommand(CLI::App& app) {
    auto options = std::make_shared<ScriptOptions>();
    CLI::App* script =
        app.add_subcommand("script", "Run a script file on a scene (one call per line)");
    script->add_option("scene", options->scene, "A scene document")->required();
    script->add_option("script", options->script, "The script file")->required();
    AddPluginsOption(*script, options->plugins);
    script->add_flag("--strict", options->strict, "Fail (exit 1) when the script warned");
    auto verbosity = AddVerbosityFlags(*script);
    script->footer(std::string(kScriptCommandHelp) + "\n" + tool_cli::kExitCodeHelp);
    return {script, [options, verbosity] {
                // The flags have their counts only after parsing, so the choice is read here and
                // not at registration.
                options->verbosity = verbosity();
                return RunScriptFile(*options);
            }};
}
