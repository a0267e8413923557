#pragma once
// The reference of every exporter setting: each category built fresh from the tables the
// exporter uses, with the path that sets it, its kind, default, range or options and help.

#include <nlohmann/json.hpp>

namespace kovalt {

// [{"category", "name", "help", "itemPaths": [...], "settings": [{"path", "label", "kind",
// "default", "minimum"?, "maximum"?, "display"?, "options"?: [{"name", "help"}], "enabledBy"?,
// "shownWhen"?, "help"}]}]; "path" is null where --set cannot reach the setting (the root
// category's window settings). Null when out of memory.
nlohmann::ordered_json SettingsReferenceJson();

} // namespace kovalt
