// How the scenehost commands load plug-ins: every refusal is said on standard error.
#pragma once

#include <string>

class PluginRegistry;

// Loads every plug-in of folder into registry; returns how many were loaded.
int LoadPlugins(PluginRegistry& registry, const std::string& folder);
