/*
 * Reads and changes the exporter settings kept in a scene by calling commands of the loaded
 * plug-ins, looked up by name. RunSettings loads a scene and the plug-ins, makes the requested
 * calls in a fixed order and writes the document only if its text changed. ApplyExportSettings
 * makes the same load and set calls but does not save the scene. Values typed on the command line
 * become script values in SettingValueFromText. No scene is passed to the calls, so one must be
 * current, and the plug-ins loaded, beforehand.
 */
#include "host/cli/settings_command.h"

#include "host/cli/plugin_loading.h"
#include "host/cli/scenehost_commands.h"
#include "host/cli/settings_reference.h"
#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "host/sdk/max.h"
#include "host/sdk/maxscript.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Keeps what a primitive prints so that it can go to standard error when the call fails.
class CapturedListener : public CharStream {
public:
    // Only one may be alive at a time: the destructor sets the listener to null, not back to an
    // earlier one.
    CapturedListener() { SetListenerOutput(this); }
    ~CapturedListener() override { SetListenerOutput(nullptr); }
    void puts(const char* text) override { text_ += text; }
    // Moves the text out, so call it once, when the primitive has finished printing.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// A null result or a value that is not a boolean counts as failure, just like false.
bool IsTrue(const Value* v) {
    return v && v->is_bool() && v->to_bool();
}

// Calls a primitive; true when it returned true. What it printed goes to standard output on
// success, to standard error with the reason otherwise.
bool CallSettingsCommand(const char* name, std::vector<Value*> args, const std::string& what) {
    const Primitive* primitive = Primitive::Find(name);
    if (!primitive) {
        std::cerr << "scenehost: " << what << ": no loaded plug-in offers " << name << "\n";
        return false;
    }
    // Declared outside the try block so that text printed before an exception is still there to
    // show.
    CapturedListener listener;
    bool ok = false;
    std::string reason;
    try {
        ok = IsTrue(primitive->Apply(args.data(), int(args.size())));
    } catch (const MAXScriptException& e) {
        // The reason stays empty when the primitive merely returned something other than true; the
        // message below then ends at "failed".
        reason = e.Message();
    }
    std::string printed = listener.Take();
    // By now the outcome is a plain bool and a string, so nothing below reads a script value.
    CollectValues();
    if (ok) {
        std::cout << printed << std::flush;
        return true;
    }
    std::cerr << printed << "scenehost: " << what << " failed"
              << (reason.empty() ? "" : ": " + reason) << "\n";
    return false;
}

// Splits at the first '=': "Meshes/Bones per vertex=2" gives the path "Meshes/Bones per vertex"
// and the integer 2. Any later '=' stays in the value.
bool ApplySet(const std::string& assignment) {
    std::size_t eq = assignment.find('=');
    std::string what = "--set \"" + assignment + "\"";
    // The slash must come before the '='. Without a slash find gives npos, which is also greater
    // than eq, so "Bones=2" is refused just like "Bones=a/b".
    if (eq == std::string::npos || eq == 0 || eq + 1 == assignment.size() ||
        assignment.find('/') > eq) {
        std::cerr
            << "scenehost: " << what
            << ": expected \"PATH/Label=VALUE\", for instance \"Meshes/Bones per vertex=2\"\n";
        return false;
    }
    return CallSettingsCommand("KovaltSetSetting",
                               {String_intern(assignment.substr(0, eq).c_str()),
                                SettingValueFromText(assignment.substr(eq + 1))},
                               what);
}

bool LoadSettings(const std::string& file) {
    return CallSettingsCommand("KovaltLoadSettings", {String_intern(file.c_str())},
                               "--load " + file);
}

} // namespace

// Tries boolean, whole number, real and then plain text. "2" becomes an integer, "0.5" and "1e3"
// become floats, and "Pakko-1 Compression" stays a string.
Value* SettingValueFromText(const std::string& text) {
    if (EqualsNoCase(text, "on") || EqualsNoCase(text, "true"))
        return &true_value;
    if (EqualsNoCase(text, "off") || EqualsNoCase(text, "false"))
        return &false_value;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old value must
    // be wiped first.
    errno = 0;
    long integer = std::strtol(begin, &end, 10);
    // For "0.5" strtol stops at the '.', so the text falls through to strtod. The range test
    // matters where long has 64 bits: 3000000000 parses but does not fit an int.
    if (!text.empty() && *end == '\0' && errno == 0 && integer >= INT32_MIN && integer <= INT32_MAX)
        return Integer_intern(int(integer));
    double real = std::strtod(begin, &end);
    // Asking for a '.' or an exponent keeps whole numbers too large for an int, and words strtod
    // accepts such as "inf", as text.
    if (!text.empty() && *end == '\0' && text.find_first_of(".eE") != std::string::npos)
        return Float_intern(float(real));
    return String_intern(begin);
}

// The file is loaded before the sets so that a set can override it. A file that fails to load
// gives kExitUsage, a failed set kExitFailed; sets made before the failing one are not undone.
int ApplyExportSettings(const std::string& settingsFile, const std::vector<std::string>& sets) {
    if (!settingsFile.empty() && !LoadSettings(settingsFile))
        return kExitUsage;
    for (const std::string& set : sets)
        if (!ApplySet(set))
            return kExitFailed;
    return kExitOk;
}

int RunSettings(const SettingsRequest& req, const std::string& pluginFolder) {
    std::string error;
    auto scene = LoadSceneDocument(req.scene, &error);
    if (!scene) {
        std::cerr << "scenehost: " << error << "\n";
        return kExitUsage;
    }
    scene->MakeCurrent();
    PluginRegistry registry;
    if (LoadPlugins(registry, pluginFolder) < 0)
        return kExitUsage;
    // Without this check, a request that neither applies nor shows anything would succeed with no
    // plug-in to handle settings.
    if (!Primitive::Find("KovaltSetSetting")) {
        std::cerr << "scenehost: no loaded plug-in keeps exporter settings (plug-ins from "
                  << pluginFolder << ")\n";
        return kExitUsage;
    }
    std::string dir = fs::path(scene->filePath).parent_path().string();
    // Taken after the plug-ins have loaded, so only the requests below count as changes.
    std::string before = SceneDocumentText(*scene, dir);
    // A settings file that cannot be read is bad input (2); a setting that cannot be applied or
    // shown, or a file that cannot be written, is a failure (1).
    auto unchanged = [&](int status) {
        std::cerr << "scenehost: " << req.scene << " was not changed\n";
        return status;
    };
    auto failed = [&]() { return unchanged(kExitFailed); };
    auto unreadable = [&]() { return unchanged(kExitUsage); };
    // The order is log, load, set, save, show: logging is on before the settings are touched, and
    // --save and --show come after both kinds of change. A failure in any of them returns before
    // the document is written.
    if (!req.log.empty() &&
        !CallSettingsCommand("KovaltStartLogging", {String_intern(req.log.c_str())},
                             "--log " + req.log))
        return failed();
    if (!req.load.empty() && !LoadSettings(req.load))
        return unreadable();
    for (const std::string& set : req.sets)
        if (!ApplySet(set))
            return failed();
    if (!req.save.empty() &&
        !CallSettingsCommand("KovaltSaveSettings", {String_intern(req.save.c_str())},
                             "--save " + req.save))
        return failed();
    if (req.show) {
        std::vector<Value*> args;
        if (!req.showPath.empty())
            args.push_back(String_intern(req.showPath.c_str()));
        // The marker separates positional arguments from name and value pairs: `--show Meshes
        // --json` passes "Meshes", the marker, #json and true.
        if (req.json) {
            args.push_back(&keyarg_marker_value);
            args.push_back(Name_intern("json"));
            args.push_back(&true_value);
        }
        if (!CallSettingsCommand("KovaltShowSettings", args, "--show " + req.showPath))
            return failed();
    }
    // Equal text means no write, so a run that only shows settings does not rewrite the file.
    if (SceneDocumentText(*scene, dir) != before) {
        if (!SaveSceneDocument(*scene, scene->filePath, &error)) {
            std::cerr << "scenehost: the settings changed but the scene could not be saved: "
                      << error << "\n";
            return kExitFailed;
        }
        std::cout << "saved the scene's changes to " << scene->filePath << "\n";
    }
    return 0;
}

ScenehostCommand AddSettingsCommand(CLI::App& app) {
    auto req = std::make_shared<SettingsRequest>();
    CLI::App* settings = app.add_subcommand(
        "settings", "Show, set, save or load the exporter settings stored in a scene");
    // Not marked as required, because --reference works without a scene; the run function makes
    // the check itself.
    settings->add_option("scene", req->scene, "A scene document (not needed with --reference)");
    auto reference = std::make_shared<std::string>();
    auto referenceWanted = std::make_shared<bool>(false);
    settings->add_flag("--reference", *referenceWanted,
                       "Print every setting of every category (path, kind, default, range or "
                       "options, help) and the exporters' --option names; no scene needed");
    settings->add_option("--format", *reference, "With --reference: md (the default) or json")
        ->check(CLI::IsMember({"md", "json"}));
    // Takes zero or one value: a bare --show leaves showPath empty, and the command is then called
    // without a path.
    CLI::Option* show = settings
                            ->add_option("--show", req->showPath,
                                         "Print the settings tree with its values, or the part "
                                         "under a path (File, Meshes, Meshes/Box01, ...)")
                            ->expected(0, 1);
    settings->add_option("--save", req->save,
                         "Write the top-level settings to a settings file (.kes)");
    settings->add_option("--load", req->load,
                         "Load a settings file (.kes), push it down to unlocked items and commit "
                         "it into the scene");
    settings->add_option("--set", req->sets,
                         "PATH=VALUE, repeatable: the tree path, then the label, e.g. "
                         "\"File/File compression=Pakko-1 Compression\", \"Meshes/Bones per "
                         "vertex=2\", \"Meshes/Box01/Include tangent vectors=on\"; a category "
                         "value is pushed down to unlocked items");
    settings->add_option("--log", req->log, "Write the exporter's log to this file");
    settings->add_flag("--json", req->json,
                       "With --show: print the tree as JSON ({\"path\", \"settings\": [{\"label\", "
                       "\"value\", \"locked\"}], \"children\"})");
    AddPluginsOption(*settings, req->plugins);
    return {settings, [req, show, referenceWanted, reference] {
                // Ends the run either way, so other requests given along with --reference are not
                // carried out.
                if (*referenceWanted)
                    return RunSettingsReference(reference->empty() ? "md" : *reference,
                                                PluginFolder(req->plugins));
                if (req->scene.empty()) {
                    std::cerr << "scenehost settings: a scene document is needed (or "
                                 "--reference)\n";
                    return kExitUsage;
                }
                // An empty showPath cannot tell a bare --show from none at all, so the option's
                // count decides.
                req->show = show->count() > 0;
                return RunSettings(*req, PluginFolder(req->plugins));
            }};
}
