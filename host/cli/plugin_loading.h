// How the scenehost commands load plug-ins: every refusal is said on standard error.
#pragma once

#include <string>

class PluginRegistry;

// Loads every plug-in of folder into registry; returns how many were loaded, or -1 (after
// saying so) when the folder does not exist.
int LoadPlugins(PluginRegistry& registry, const std::string& folder);
