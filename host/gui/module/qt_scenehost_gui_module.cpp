// The host's window as a module of its own: `scenehost gui` loads it and calls its entry point,
// so that the other commands never load the window toolkit.
#include "host/gui/qt/qt_host_window.h"

extern "C" __attribute__((visibility("default"))) int
ScenehostRunWindow(const char* scene, const char* screenshot, const char* plugins) {
    HostWindowRequest request;
    request.scene = scene ? scene : "";
    request.screenshot = screenshot ? screenshot : "";
    request.plugins = plugins ? plugins : "";
    return RunHostWindow(request);
}
