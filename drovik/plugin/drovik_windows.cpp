// The plug-in's windows: installed as the library is loaded, when the host runs a widget
// application (scenehost gui); a headless host loads the plug-in without them.
#include "drovik/qt/qt_drovik_windows.h"

namespace {
[[maybe_unused]] const bool windowsInstalled = DrovQt_InstallWindowsInWidgetHost();
} // namespace
