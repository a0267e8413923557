// The windows module of the plug-in, loaded by it only when windows may open. Its start function
// installs the Qt views when the host runs a widget application; everything else it uses lives
// in the plug-in.
#include "drovik/qt/qt_drovik_windows.h"

extern "C" __attribute__((visibility("default"))) bool DrovQt_StartWindows() {
    return DrovQt_InstallWindowsInWidgetHost();
}
