// scenehost settings --reference: every setting of every category of the loaded exporters,
// with the path --set takes, its kind, default, range or options and help, and the run options
// (--option) of exporters that have an options dialog.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

class PluginRegistry;

// {"kv2": the KovaltSettingsReference tree, "exporterOptions": [{"exporter", "extensions",
// "options": [{"name", "label", "default"}]}]}. False, after saying why, when the reference cannot
// be had.
bool CollectSettingsReference(const PluginRegistry& registry, nlohmann::ordered_json* reference);

// The reference as the Markdown page docs/settings.md.
std::string SettingsReferenceMarkdown(const nlohmann::ordered_json& reference);

// Loads the plug-ins and prints the reference as "md" or "json". Exit status 0, 2 when the
// plug-ins cannot be loaded or have no settings.
int RunSettingsReference(const std::string& format, const std::string& pluginFolder);
