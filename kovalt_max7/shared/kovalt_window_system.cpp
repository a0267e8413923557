/*
 * Keeps the window views' state for the process and brings the windows module up on demand;
 * OpenWindowSystem tries the cheap checks first and loads the module last.
 */
#include "kovalt_max7/shared/kovalt_window_system.h"

#include <cstdlib>

#include "kovalt_max7/rt/kovalt_log.h"

namespace kovalt {

namespace {

bool ViewsInstalled = false;
const kovalt_progress_view* ProgressView = nullptr;

bool IsSet(const char* Name) {
    const char* Value = std::getenv(Name);
    // A variable set to an empty string counts as unset.
    return Value && *Value;
}

} // namespace

bool HasDisplay() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

void SetWindowProgressView(const kovalt_progress_view* View) {
    ProgressView = View;
}

const kovalt_progress_view* WindowProgressView() {
    return ProgressView;
}

void MarkWindowViewsInstalled() {
    ViewsInstalled = true;
}

bool WindowViewsInstalled() {
    return ViewsInstalled;
}

bool OpenWindowSystem() {
    if (ViewsInstalled) {
        return true;
    }
    if (!HasDisplay()) {
        KOVALT_LOG_ERROR(LogCategoryExport,
                         "No display to open windows on (DISPLAY and WAYLAND_DISPLAY are unset).");
        return false;
    }
    // The flag is read again after loading: a module that started without calling
    // MarkWindowViewsInstalled still counts as a failure.
    return LoadWindowModule() && ViewsInstalled;
}

} // namespace kovalt
