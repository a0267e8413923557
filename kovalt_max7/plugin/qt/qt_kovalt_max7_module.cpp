// The windows module of the plug-in, loaded only when an export shows prompts. Its start
// function brings up the Qt windows; everything else it uses lives in the plug-in.
#include "kovalt_max7/export/qt/qt_kovalt_windows.h"

extern "C" __attribute__((visibility("default"))) bool KovaltStartQtWindows() {
    return kovalt::StartQtWindows();
}
