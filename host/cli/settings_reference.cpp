/*
 * Builds the settings reference from what the loaded plug-ins report and prints it as JSON or
 * Markdown. RunSettingsReference loads the plug-ins first, because the script primitive that
 * CollectSettingsReference looks up comes from them. That primitive prints JSON to the script
 * listener, where it is captured and parsed into the "kv2" part; the "exporterOptions" part comes
 * from asking exporter objects directly. Both output formats are made from this one tree, and the
 * Write functions read its fields by name without checking that they exist, so a field renamed in
 * the tree has to be renamed in them too.
 */
#include "host/cli/settings_reference.h"

#include "host/cli/plugin_loading.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/plugin_registry.h"
#include "host/sdk/maxscript.h"

#include <cctype>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Receives listener output for as long as the object lives, so leaving the scope ends the capture
// even when a primitive throws. The destructor sets the output to null rather than to an earlier
// stream, so a capture must not be placed inside another one.
class CapturedListener : public CharStream {
public:
    CapturedListener() { SetListenerOutput(this); }
    ~CapturedListener() override { SetListenerOutput(nullptr); }
    void puts(const char* text) override { text_ += text; }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string Lowercase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Options can only be asked of a live exporter, so one is created for each class and destroyed at
// the end of its loop pass. Exporters without options get no entry, and the array is empty when
// none has any.
nlohmann::ordered_json ExporterOptions(const PluginRegistry& registry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (ClassDesc* desc : registry.ClassesOf(SCENE_EXPORT_CLASS_ID)) {
        std::unique_ptr<SceneExport> exporter(static_cast<SceneExport*>(desc->Create(FALSE)));
        if (!exporter || exporter->ExportOptionCount() == 0)
            continue;
        nlohmann::ordered_json entry = {{"exporter", desc->ClassName()}};
        nlohmann::ordered_json extensions = nlohmann::ordered_json::array();
        for (int i = 0; i < exporter->ExtCount(); ++i)
            if (const char* ext = exporter->Ext(i))
                extensions.push_back(Lowercase(ext));
        entry["extensions"] = extensions;
        nlohmann::ordered_json options = nlohmann::ordered_json::array();
        // An option without a name is left out, since --option could not address it. A missing
        // label or default becomes an empty string, so the "label" and "default" that WriteOptions
        // reads are there for each entry.
        for (int i = 0; i < exporter->ExportOptionCount(); ++i) {
            const char* name = exporter->ExportOptionName(i);
            const char* label = exporter->ExportOptionLabel(i);
            const char* fallback = exporter->ExportOptionDefault(i);
            if (name)
                options.push_back({{"name", name},
                                   {"label", label ? label : ""},
                                   {"default", fallback ? fallback : ""}});
        }
        entry["options"] = options;
        out.push_back(entry);
    }
    return out;
}

// A value as --set takes it.
std::string ValueText(const nlohmann::ordered_json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? "on" : "off";
    // Strings are returned raw because dump() would put them in quotes. Numbers do go through
    // dump(), so 0.5 gives 0.5, while true has already become "on".
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "(none)";
    return value.dump();
}

// Tries the named options first, then the checkbox, then the numeric range. A minimum of 1 and a
// maximum of 64 with display "power of two" give "1 to 64, powers of two". A setting with
// "minimum" must also have "maximum". An empty result makes WriteSetting leave the line out.
std::string RangeText(const nlohmann::ordered_json& setting) {
    if (setting.contains("options")) {
        std::string text;
        for (const auto& option : setting["options"])
            text += (text.empty() ? "" : ", ") + ("`" + option["name"].get<std::string>() + "`");
        return text;
    }
    if (!setting.contains("minimum"))
        return setting["kind"] == "checkbox" ? "on, off" : "";
    std::string text = setting["minimum"].dump() + " to " + setting["maximum"].dump();
    if (setting.value("display", "") == "power of two")
        text += ", powers of two";
    return text;
}

void WriteSetting(std::ostream& out, const nlohmann::ordered_json& setting,
                  const nlohmann::ordered_json& category) {
    std::string label = setting["label"].get<std::string>();
    // The path is not a string when --set cannot address this setting by a path of its own. The
    // label then serves as heading, and the note on reaching it is written only if the category
    // itself has a path.
    if (setting["path"].is_string()) {
        out << "### " << setting["path"].get<std::string>() << "\n\n";
    } else {
        out << "### " << label << "\n\n";
        if (category.is_string())
            out << "- Path: none of its own; `" << category.get<std::string>() << "/" << label
                << "` reaches the first setting of the category with this label\n";
    }
    out << "- Kind: " << setting["kind"].get<std::string>() << "\n";
    out << "- Default: `" << ValueText(setting["default"]) << "`\n";
    // The title is picked by the same tests, in the same order, as RangeText uses to pick the
    // text; a new kind of range has to be added in both places.
    if (std::string range = RangeText(setting); !range.empty())
        out << (setting.contains("options")     ? "- Options: "
                : setting["kind"] == "checkbox" ? "- Values: "
                                                : "- Range: ")
            << range << "\n";
    if (setting.contains("enabledBy"))
        out << "- Enabled by: " << setting["enabledBy"].get<std::string>() << "\n";
    if (setting.contains("shownWhen"))
        out << "- Shown when: " << setting["shownWhen"].get<std::string>() << "\n";
    out << "\n" << setting["help"].get<std::string>() << "\n\n";
    if (!setting.contains("options"))
        return;
    for (const auto& option : setting["options"]) {
        std::string help = option["help"].get<std::string>();
        if (!help.empty())
            out << "- `" << option["name"].get<std::string>() << "`: " << help << "\n";
    }
    // The blank line ends the bullet list, so the heading of the next setting starts a block of
    // its own.
    out << "\n";
}

void WriteCategory(std::ostream& out, const nlohmann::ordered_json& category) {
    out << "## " << category["name"].get<std::string>() << "\n\n"
        << category["help"].get<std::string>() << "\n\n";
    // A category whose "category" is not a string has no path for --set, so the reader is sent to
    // the settings window instead. The same value is handed to WriteSetting below, which then
    // leaves out its path note.
    if (category["category"].is_string()) {
        out << "Set with `--set \"" << category["category"].get<std::string>() << "/LABEL=VALUE\"`";
        for (const auto& item : category["itemPaths"])
            out << ", or for one item `--set \"" << item.get<std::string>() << "/LABEL=VALUE\"`";
        out << ".\n\n";
    } else {
        out << "These are kept in the scene and in settings files, and edited in the settings "
               "window (`scenehost export SCENE -o OUT.kv2 --prompts`); --set does not reach "
               "them.\n\n";
    }
    for (const auto& setting : category["settings"])
        WriteSetting(out, setting, category["category"]);
}

void WriteOptions(std::ostream& out, const nlohmann::ordered_json& exporter) {
    // Extensions "abc" and "xyz" become ".abc, .xyz". The sample command cuts this at the first
    // comma and shows OUT.abc; with a single extension no comma is found and substr keeps the
    // whole text.
    std::string extensions;
    for (const auto& ext : exporter["extensions"])
        extensions += (extensions.empty() ? "." : ", .") + ext.get<std::string>();
    out << "## Options of " << exporter["exporter"].get<std::string>() << " (" << extensions
        << ")\n\n"
        << "Set with `scenehost export SCENE -o OUT" << extensions.substr(0, extensions.find(','))
        << " --option NAME=on|off`, "
        << "whether or not prompts are shown.\n\n"
        << "| Option | Stands for | Default |\n|---|---|---|\n";
    for (const auto& option : exporter["options"])
        out << "| `" << option["name"].get<std::string>() << "` | "
            << option["label"].get<std::string>() << " | " << option["default"].get<std::string>()
            << " |\n";
    out << "\n";
}

} // namespace

// Writes to the reference only after the primitive was found, ran and printed valid JSON, so on
// failure the caller's object keeps its old content.
bool CollectSettingsReference(const PluginRegistry& registry, nlohmann::ordered_json* reference) {
    const Primitive* primitive = Primitive::Find("KovaltSettingsReference");
    if (!primitive) {
        std::cerr << "scenehost: no loaded plug-in offers KovaltSettingsReference\n";
        return false;
    }
    std::string printed;
    // The text is copied out while the listener still exists. If the primitive throws, the
    // listener is destroyed before the handler runs, so the capture has ended by the time the
    // message is printed.
    try {
        CapturedListener listener;
        primitive->Apply(nullptr, 0);
        printed = listener.Text();
    } catch (const MAXScriptException& e) {
        std::cerr << "scenehost: --reference failed: " << e.Message() << "\n";
        return false;
    }
    CollectValues();
    // The last argument turns parse exceptions off: bad JSON, empty output included, comes back as
    // a discarded value, which the next test catches.
    nlohmann::ordered_json kv2 = nlohmann::ordered_json::parse(printed, nullptr, false);
    if (kv2.is_discarded()) {
        std::cerr << "scenehost: --reference: the exporter printed no settings reference\n";
        return false;
    }
    *reference = {{"kv2", kv2}, {"exporterOptions", ExporterOptions(registry)}};
    return true;
}

std::string SettingsReferenceMarkdown(const nlohmann::ordered_json& reference) {
    std::ostringstream out;
    out << "# Exporter settings\n\n"
        << "Every setting of the `.kv2` exporter, by category, and the options of the exporters "
           "with an options dialog. This page is printed by `scenehost settings --reference` "
           "(`make docs` writes it again); the help paragraphs are the pop-up help of the "
           "settings window.\n\n"
        << "A setting is set with `scenehost settings SCENE --set \"PATH=VALUE\"` (kept in the "
           "scene), `scenehost export ... --set \"PATH=VALUE\"` (for one export) or the script "
           "command `KovaltSetSetting \"PATH\" VALUE`. Checkboxes take `on` or `off`, choices "
           "the name of an option. A value set on a category is pushed down to its items unless "
           "they lock it; an item's path puts its name (as `scenehost settings SCENE --show` "
           "prints it) between the category and the label. In the paths below, TEXTURE, MATERIAL, "
           "MESH, MODEL, BONE and ANIMATION stand for those names; an animation is named after "
           "the scene document, without its last extension (`example.scene`).\n\n";
    for (const auto& category : reference["kv2"])
        WriteCategory(out, category);
    for (const auto& exporter : reference["exporterOptions"])
        WriteOptions(out, exporter);
    return out.str();
}

// A format other than "json" gives Markdown; the name is not checked here.
int RunSettingsReference(const std::string& format, const std::string& pluginFolder) {
    PluginRegistry registry;
    if (LoadPlugins(registry, pluginFolder) < 0)
        return kExitUsage;
    nlohmann::ordered_json reference;
    if (!CollectSettingsReference(registry, &reference))
        return kExitUsage;
    if (format == "json")
        std::cout << reference.dump(2) << "\n";
    else
        std::cout << SettingsReferenceMarkdown(reference);
    return 0;
}
