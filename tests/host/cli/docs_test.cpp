// The settings reference: docs/settings.md is what the program prints, every path it gives is
// one that --set takes, and its defaults are what a fresh scene holds.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace {

using cli_test::ToolRun;
using cli_test::Workspace;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Compares three views of the settings: the committed page, the reference the program prints, and
// what scenehost accepts or shows for a real scene. Reference fetches the JSON form and
// CategorySettings flattens it to the settings with a path. One test turns those paths and values
// into --set arguments, another looks the paths up in the shown tree and compares the defaults.
// Each test has a workspace of its own name, so none depends on another having run.
json Reference(const Workspace& ws) {
    ToolRun run = ws.Scenehost("settings --reference --format json");
    EXPECT_EQ(run.status, 0) << run.err;
    // The last argument turns parse exceptions off, so output that is not JSON comes back as a
    // discarded value instead of throwing here.
    return json::parse(run.out, nullptr, false);
}

// Settings of a top-level category (File, Meshes, ...) that have a path of their own.
std::vector<json> CategorySettings(const json& reference) {
    std::vector<json> out;
    for (const json& category : reference["kv2"]) {
        // A slash marks a nested category, which the path test reaches through its item paths
        // instead, and a category whose name is not a string is skipped too.
        if (!category["category"].is_string() ||
            category["category"].get<std::string>().find('/') != std::string::npos)
            continue;
        for (const json& setting : category["settings"])
            if (setting["path"].is_string())
                out.push_back(setting);
    }
    return out;
}

// Writes a value the way --set expects it: true becomes on, a string loses the quotes dump() would
// add, and a number such as 16 stays 16.
std::string ValueText(const json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? "on" : "off";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

// Makes one shell word of any text, since Tool passes its arguments through a shell. A quote
// inside closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'";
}

// Numbers compare as the floats the settings hold.
bool SameValue(const json& shown, const json& reference) {
    // Narrowing both sides drops digits a float cannot hold, so 0.1 and 0.10000000149 count as
    // equal. Everything else compares as --set text.
    if (shown.is_number() && reference.is_number())
        return float(shown.get<double>()) == float(reference.get<double>());
    return ValueText(shown) == ValueText(reference);
}

// Compares the page byte for byte, so a change to a setting's text or default needs the page
// generated again. The formatless call must equal --format md, while an unknown format, or
// settings with no further argument, exits with 2.
TEST(SettingsReference, CommittedPageIsWhatTheProgramPrints) {
    Workspace ws("reference_page");
    ToolRun run = ws.Scenehost("settings --reference");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string committed = cli_test::ReadFile(fs::path(KOVALT_SOURCE_DIR) / "docs/settings.md");
    EXPECT_TRUE(committed == run.out)
        << "docs/settings.md differs from `scenehost settings --reference`: run `make docs`";
    EXPECT_EQ(ws.Scenehost("settings --reference --format md").out, run.out);
    EXPECT_EQ(ws.Scenehost("settings --reference --format xml").status, 2);
    EXPECT_EQ(ws.Scenehost("settings").status, 2);
}

// Category paths with every option of every choice, and item paths with a real item of the
// example in place of their placeholders.
TEST(SettingsReference, EveryPathAndOptionIsOneThatSetTakes) {
    Workspace ws("reference_paths");
    json reference = Reference(ws);
    std::vector<json> settings = CategorySettings(reference);
    // Guards against a reference that came out nearly empty, which would let the loops below pass
    // without testing much.
    ASSERT_GT(settings.size(), 50u);
    std::string sets;
    auto add = [&](const json& setting, const std::string& value) {
        sets += " --set " + Quoted(setting["path"].get<std::string>() + "=" + value);
    };
    for (const json& setting : settings) {
        // A choice contributes one --set for each option and then its default, so the last value
        // given for every path here is the default.
        if (setting.contains("options"))
            for (const json& option : setting["options"])
                add(setting, option["name"].get<std::string>());
        add(setting, ValueText(setting["default"]));
    }
    // One item of the example for each placeholder of the item paths.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"TEXTURE", "hero_d"},  {"MATERIAL", "hero_skin"}, {"MESH", "hero_body"},
        {"MODEL", "hero_root"}, {"BONE", "Pelvis"},        {"ANIMATION", "example.scene"}};
    // The word boundaries keep a placeholder from matching inside a longer word: MESH is replaced
    // in X/MESH but not in X/MESHES. None of the inserted names contains a placeholder, so the
    // order of the replacements does not matter.
    auto named = [&](std::string path) {
        for (const auto& [placeholder, name] : items)
            path = std::regex_replace(path, std::regex("\\b" + placeholder + "\\b"), name);
        return path;
    };
    int itemSets = 0;
    for (const json& category : reference["kv2"]) {
        if (!category["category"].is_string())
            continue;
        std::vector<std::string> prefixes;
        for (const json& item : category["itemPaths"])
            prefixes.push_back(item.get<std::string>());
        // A nested category is also addressed by its own name, in addition to the item paths it
        // lists.
        if (category["category"].get<std::string>().find('/') != std::string::npos)
            prefixes.push_back(category["category"].get<std::string>());
        for (const std::string& prefix : prefixes)
            for (const json& setting : category["settings"])
                if (setting["path"].is_string()) {
                    // The path is built from the prefix and the label, because the setting's own
                    // path is not tied to a particular item.
                    sets += " --set " +
                            Quoted(named(prefix) + "/" + setting["label"].get<std::string>() + "=" +
                                   ValueText(setting["default"]));
                    ++itemSets;
                }
    }
    EXPECT_GT(itemSets, 100);
    // All the assignments go into one run. The exit status alone is not relied on: the output must
    // also be free of warnings and errors.
    ToolRun run = ws.Scenehost("settings " + ws.Example().string() + sets);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;

    ASSERT_FALSE(reference["exporterOptions"].empty());
    const json& mdb = reference["exporterOptions"][0];
    EXPECT_EQ(mdb["extensions"][0], "mdb");
    std::string options;
    // The remaining options are all switched on in one export, so they have to work together and
    // not just one by one.
    for (const json& option : mdb["options"])
        if (option["name"] != "cancel" && option["name"] != "selected")
            options += " --option " + option["name"].get<std::string>() + "=on";
    ToolRun exported = ws.Scenehost("export " + ws.Example().string() + " -o hero.mdb" + options);
    EXPECT_EQ(exported.status, 0) << exported.err;
}

// The defaults are those of a scene that never stored a setting.
TEST(SettingsReference, DefaultsAreWhatAFreshSceneShows) {
    Workspace ws("reference_defaults");
    fs::path scene = ws.Import("OBJ/box.obj", "box");
    ASSERT_FALSE(scene.empty());
    ToolRun shown = ws.Scenehost("settings " + scene.string() + " --show --json");
    ASSERT_EQ(shown.status, 0) << shown.err;
    json tree = json::parse(shown.out);
    std::map<std::string, json> values;
    // A std::function, because the lambda calls itself for settings nested under another setting.
    std::function<void(const std::string&, const json&)> collect = [&](const std::string& path,
                                                                       const json& list) {
        for (const json& setting : list) {
            std::string full = path + "/" + setting["label"].get<std::string>();
            values.emplace(full, setting["value"]);
            // Nested settings keep the category's path and do not gain the parent's label: B
            // nested under A in File is stored as File/B, not File/A/B.
            if (setting.contains("settings"))
                collect(path, setting["settings"]);
        }
    };
    for (const json& category : tree["children"])
        collect(category["path"].get<std::string>(), category["settings"]);
    // Settings missing from the shown tree are skipped, so this count proves that enough of them
    // were really compared.
    int compared = 0;
    for (const json& setting : CategorySettings(Reference(ws))) {
        auto found = values.find(setting["path"].get<std::string>());
        if (found == values.end())
            continue; // in an option that is not selected
        ++compared;
        EXPECT_TRUE(SameValue(found->second, setting["default"]))
            << setting["path"].get<std::string>() << ": shown " << found->second << ", reference "
            << setting["default"];
    }
    EXPECT_GT(compared, 50);
}

} // namespace
