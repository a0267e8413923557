#pragma once
// The window utilities on Qt: message boxes, file dialogs, opening documents, the standard font
// and the owner windows of dialogs.

#include <QFont>
#include <QString>
#include <QWidget>

namespace kovalt {

// A QApplication exists (one the host made, or one made here); false when none can start.
bool EnsureQtApplication();

// Installs the message box and file dialog views.
void InstallQtWindowUtils();

// Owners: the windows of these views register themselves, so an owner handle that is one of
// them is used as the Qt parent. A host with Qt windows of its own marks its main window with
// the property HostWindowProperty holding its handle (GetMAXHWnd) as a quintptr.
constexpr const char* HostWindowProperty = "kovaltHostWindow";
void RegisterOwnerWindow(QWidget* Window);
void UnregisterOwnerWindow(QWidget* Window);
QWidget* OwnerWidget(void* Owner);

// The font of every control and of pop-up help, shared by all windows.
QFont StandardFont();

// Help shown on F1 (or in the toolkit's "What's This?" mode) over a control.
void SetControlHelp(QWidget* Control, const char* Title, const char* Text);
bool ControlHelpOf(const QWidget* Control, QString* Title, QString* Text);

} // namespace kovalt
