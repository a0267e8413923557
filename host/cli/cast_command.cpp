// scenehost cast and scenehost proxmap: the texture tools of the .kv2 exporter for people who
// do not write scripts. Both call the exporter's script commands (KovaltCast, KovaltProxMap)
// with the same keyed arguments a script would give them.
#include "host/cli/plugin_loading.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/plugin_registry.h"
#include "host/sdk/max.h"
#include "host/sdk/maxscript.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

// Shared by both commands: keys is filled only for cast, while closest, minimum, maximum and json
// serve only proxmap.
struct ToolCommandOptions {
    std::string scene;
    std::vector<std::string> to;
    std::vector<std::string> from;
    std::string plugins;
    std::vector<std::string> keys; // --key=value of the cast
    int closest = 1;
    float minimum = 0.001f;
    float maximum = 1.0f;
    bool json = false;
};

// A value as a script literal would give it: booleans, integers, floats, else text.
Value* ValueOfText(const std::string& text) {
    // The order of the tests decides the type: "4" becomes an integer, "0.5" stops strtol at the
    // point and becomes a float, and "object" fails both and stays text. "1" is an integer, not a
    // boolean.
    if (text == "true" || text == "on" || text == "yes")
        return &true_value;
    if (text == "false" || text == "off" || text == "no")
        return &false_value;
    char* end = nullptr;
    long integer = std::strtol(text.c_str(), &end, 10);
    // Both number tests need the whole text consumed, so "4x" stays text. Empty text also leaves
    // end at its terminator, hence the separate test for it; it ends up as an empty string value.
    if (!text.empty() && *end == 0)
        return Integer_intern(int(integer));
    float real = std::strtof(text.c_str(), &end);
    if (!text.empty() && *end == 0)
        return Float_intern(real);
    return String_intern(text.c_str());
}

// Keyed arguments: the marker, then (key, value) pairs.
class keyed_arguments {
public:
    // The marker has to be the first element, so it goes in before a caller can add a pair.
    keyed_arguments() { values.push_back(&keyarg_marker_value); }
    void Add(const std::string& key, Value* value) {
        values.push_back(Name_intern(key.c_str()));
        values.push_back(value);
    }
    // False after saying so when a node is missing.
    bool AddNodes(const char* key, const std::vector<std::string>& names) {
        // One pair is added per node under the same key, so two names give two toMesh pairs, in
        // the order of the command line. An empty list adds nothing and succeeds. The search stops
        // at the first missing name, leaving the earlier pairs in place; callers then return
        // without calling the command.
        for (const std::string& name : names) {
            INode* node = GetCOREInterface()->GetINodeByName(name.c_str());
            if (!node) {
                std::cerr << "scenehost: the scene has no node named \"" << name << "\"\n";
                return false;
            }
            Add(key, MAXNode_intern(node));
        }
        return true;
    }
    Value* Call(const char* command) {
        // Looked up by name at the time of the call, so the plug-in that registers the command
        // must have been loaded before this.
        const Primitive* primitive = Primitive::Find(command);
        if (!primitive)
            throw RuntimeError("No such command (is the .kv2 exporter plug-in loaded?)");
        // The count includes the marker: one node and one key make 1 + 2 + 2 = 5 values.
        return primitive->Apply(values.data(), int(values.size()));
    }

private:
    std::vector<Value*> values;
};

// "--key=value" or "--key" (true) of the cast's keys.
bool AddCastKeys(keyed_arguments& arguments, const std::vector<std::string>& keys) {
    for (const std::string& given : keys) {
        std::string text = given;
        // One or two leading dashes are accepted. "--ss=4" leaves "ss=4", and 4 + 2 is not below
        // 6; "---ss" leaves "ss", and 2 + 2 is below 5, so it is refused. A word without a dash,
        // or dashes alone, is refused too.
        while (!text.empty() && text[0] == '-')
            text.erase(0, 1);
        if (text.empty() || text.size() + 2 < given.size() || given.rfind("-", 0) != 0) {
            std::cerr << "scenehost: \"" << given << "\" is not a --key=value pair\n";
            return false;
        }
        // Only the first equals sign splits, so a value may contain more of them. "--ss=" passes
        // an empty text, whereas "--ss" passes true.
        size_t equals = text.find('=');
        if (equals == std::string::npos)
            arguments.Add(text, &true_value);
        else
            arguments.Add(text.substr(0, equals), ValueOfText(text.substr(equals + 1)));
    }
    return true;
}

// Loads the scene and the plug-ins and runs the command; exit code.
int RunToolCommand(const ToolCommandOptions& options,
                   const std::function<int(keyed_arguments&)>& body) {
    // The scene is declared before the registry and so outlives it, since locals are destroyed in
    // reverse order. Either load failing ends the command before the body runs.
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    PluginRegistry registry;
    if (LoadPlugins(registry, PluginFolder(options.plugins)) < 0)
        return kExitUsage;
    int code = kExitFailed;
    try {
        // The arguments live inside the try block, so their raw value pointers are gone before
        // CollectValues runs below, whether the body returned or threw.
        keyed_arguments arguments;
        code = body(arguments);
    } catch (const MAXScriptException& error) {
        std::cerr << "scenehost: " << error.Message() << "\n";
        code = kExitFailed;
    }
    CollectValues();
    return code;
}

// The result of the call is not looked at: a cast that returns without throwing counts as done.
// Missing nodes and malformed keys are usage errors, found before the exporter's command is
// called.
int RunCast(const ToolCommandOptions& options) {
    return RunToolCommand(options, [&](keyed_arguments& arguments) {
        if (!arguments.AddNodes("toMesh", options.to) ||
            !arguments.AddNodes("fromMesh", options.from) || !AddCastKeys(arguments, options.keys))
            return kExitUsage;
        arguments.Call("KovaltCast");
        return kExitOk;
    });
}

// Unlike the cast, this needs the returned value: anything but an array means failure. The array
// is then printed as one text line per vertex or as a single JSON object.
int RunProxMap(const ToolCommandOptions& options) {
    return RunToolCommand(options, [&](keyed_arguments& arguments) {
        if (!arguments.AddNodes("fromMesh", options.from) ||
            !arguments.AddNodes("toMesh", options.to))
            return kExitUsage;
        arguments.Add("closestCount", Integer_intern(options.closest));
        arguments.Add("minTolerance", Float_intern(options.minimum));
        arguments.Add("maxTolerance", Float_intern(options.maximum));
        Value* result = arguments.Call("KovaltProxMap");
        const Array* pairs =
            result && result->is_array() ? static_cast<const Array*>(result) : nullptr;
        if (!pairs)
            return kExitFailed;
        // The array is flat, with an index and a weight for each slot and perVertex slots for each
        // vertex. With two slots, 40 elements make 40 / 4 = 10 vertices. A closest count of 0
        // would divide by zero, so it gives no vertices: an empty JSON list, or no text at all.
        const int perVertex = options.closest;
        const int vertices = perVertex > 0 ? pairs->size() / (2 * perVertex) : 0;
        nlohmann::json json = {{"from", options.from[0]},
                               {"to", options.to[0]},
                               {"closestCount", perVertex},
                               {"vertices", nlohmann::json::array()}};
        for (int v = 0; v < vertices; ++v) {
            nlohmann::json slots = nlohmann::json::array();
            std::ostringstream line;
            line << v << ":";
            for (int k = 0; k < perVertex; ++k) {
                // With two slots per vertex, slot 1 of vertex 3 starts at 2 * (3 * 2 + 1) = 14:
                // the index is element 14 and its weight element 15.
                int at = 2 * (v * perVertex + k);
                int index = int((*pairs)[at]->to_float());
                float weight = (*pairs)[at + 1]->to_float();
                slots.push_back({{"index", index}, {"weight", weight}});
                line << " " << index << " " << weight;
            }
            json["vertices"].push_back(slots);
            if (!options.json)
                std::cout << line.str() << "\n";
        }
        if (options.json)
            std::cout << json.dump(2) << "\n";
        return kExitOk;
    });
}

} // namespace

// The parser keeps references to the option fields and fills them after this function has
// returned, so the options are held by a shared pointer that the returned action also captures.
ScenehostCommand AddCastCommand(CLI::App& app) {
    auto options = std::make_shared<ToolCommandOptions>();
    CLI::App* cast = app.add_subcommand(
        "cast", "Cast normal and colour maps from high-resolution meshes onto low-resolution ones");
    cast->add_option("scene", options->scene, "A scene document")->required();
    cast->add_option("--to", options->to, "A low-resolution mesh node (repeatable)")->required();
    cast->add_option("--from", options->from, "A high-resolution mesh node (repeatable)");
    AddPluginsOption(*cast, options->plugins);
    // Unknown options are collected instead of refused, because the keys belong to KovaltCast and
    // are not declared here.
    cast->allow_extras();
    cast->footer(std::string("Every other option is a key of KovaltCast, long or short, as "
                             "--key=value, for instance --outputFormat=object --ss=4 --u=1024 "
                             "--v=1024 --overwrite=true. The keys are listed in the project's "
                             "docs/casting.html (KovaltCast opens it on a wrong key).\n\n") +
                 tool_cli::kExitCodeHelp);
    return {cast, [options, cast] {
                // The extras exist only once the command line has been parsed, so they are fetched
                // when the action runs, not when the command is set up.
                options->keys = cast->remaining();
                return RunCast(*options);
            }};
}

// The options are shared with the returned action for the same reason as in AddCastCommand. No
// extras are allowed here, so a misspelt option is an error of the parser.
ScenehostCommand AddProxMapCommand(CLI::App& app) {
    auto options = std::make_shared<ToolCommandOptions>();
    CLI::App* prox = app.add_subcommand(
        "proxmap", "For every vertex of one mesh, the nearest vertices of another and weights");
    prox->add_option("scene", options->scene, "A scene document")->required();
    prox->add_option("--from", options->from, "The mesh whose vertices are found")->required();
    prox->add_option("--to", options->to, "The mesh whose every vertex looks for them")->required();
    prox->add_option("--closest", options->closest, "Vertices found per vertex (0 to 16)")
        ->default_val(1);
    prox->add_option("--min", options->minimum, "A vertex this near is the only one that counts")
        ->default_val(0.001f);
    prox->add_option("--max", options->maximum, "Vertices farther away do not count")
        ->default_val(1.0f);
    prox->add_flag("--json", options->json, "The result as JSON");
    AddPluginsOption(*prox, options->plugins);
    prox->footer(tool_cli::kExitCodeHelp);
    return {prox, [options] { return RunProxMap(*options); }};
}
