/*
 * Starts the Qt side in a fixed order: the application comes first, since widgets need one, and if
 * that fails no view is installed and the caller gets false.
 */
#include "kovalt_max7/export/qt/qt_kovalt_windows.h"

#include "kovalt_max7/export/qt/qt_kovalt_settings_window.h"
#include "kovalt_max7/shared/kovalt_window_system.h"
#include "kovalt_max7/shared/qt/qt_kovalt_progress_window.h"
#include "kovalt_max7/shared/qt/qt_kovalt_window_utils.h"

namespace kovalt {

bool StartQtWindows() {
    if (!EnsureQtApplication()) {
        return false;
    }
    InstallQtWindowUtils();
    SetSettingsWindowView(QtSettingsWindowView());
    SetWindowProgressView(QtProgressView());
    MarkWindowViewsInstalled();
    return true;
}

} // namespace kovalt
