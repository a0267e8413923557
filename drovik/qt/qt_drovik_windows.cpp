/*
 * Hands the window functions to the exporter's options, progress, message box and utility panel
 * hooks, but only when the application object is a QApplication; with another kind, or none yet,
 * nothing is registered.
 */
#include "drovik/qt/qt_drovik_windows.h"

#include "drovik/Drov_MessageBox.h"
#include "drovik/Drov_OptionsDialog.h"
#include "drovik/Drov_Progress.h"
#include "drovik/qt/qt_drovik_message_box.h"
#include "drovik/qt/qt_drovik_options_dialog.h"
#include "drovik/qt/qt_drovik_progress_window.h"
#include "drovik/qt/qt_drovik_utility_panel.h"

#include <QApplication>

bool DrovQt_InstallWindowsInWidgetHost() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    Drov_SetOptionsWindow(&DrovQt_OptionsDialog::Run);
    Drov_ProgressDialog::SetWindowOpener(&DrovQt_ProgressWindow::Open);
    Drov_SetBoxWindow(&DrovQt_ShowBox);
    DrovQt_InstallUtilityView();
    return true;
}
