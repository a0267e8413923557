// Installs the exporter's windows (options dialog, progress window, message boxes, utility
// panel) when the plug-in is loaded into a host that runs a widget application. Headless hosts
// get none, so the exporter keeps its terminal forms there.
#pragma once

// True when the windows were installed.
bool DrovQt_InstallWindowsInWidgetHost();
