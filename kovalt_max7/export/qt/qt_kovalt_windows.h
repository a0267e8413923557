#pragma once
// Brings up the exporter's Qt windows: the application (unless the host has one), and the views
// of the settings window, the progress window, message boxes and file dialogs.

namespace kovalt {

// False when no QApplication can run here (for instance a non-GUI core application exists).
bool StartQtWindows();

} // namespace kovalt
