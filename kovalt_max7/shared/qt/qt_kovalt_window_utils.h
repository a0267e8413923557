#pragma once
// The window utilities on Qt: message boxes, file dialogs, opening documents, the standard font
// and the owner windows of dialogs.

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include "kovalt_max7/shared/kovalt_progress_window.h"

namespace kovalt {

// A QApplication exists (one the host made, or one made here); false when none can start.
bool EnsureQtApplication();

// Installs the message box and file dialog views.
void InstallQtWindowUtils();

// Owners: the windows of these views register themselves, so an owner handle that is one of
// them is used as the Qt parent. A host with Qt windows of its own gives its top-level widget
// as its handle (GetMAXHWnd), or marks a top-level widget with the property HostWindowProperty
// holding the handle as a quintptr.
constexpr const char* HostWindowProperty = "kovaltHostWindow";
void RegisterOwnerWindow(QWidget* Window);
void UnregisterOwnerWindow(QWidget* Window);
QWidget* OwnerWidget(void* Owner);

// A layout rectangle (right and bottom exclusive) as a Qt rectangle.
QRect ToQRect(const kovalt_rect& Rect);

// The font of every control and of pop-up help, shared by all windows.
QFont StandardFont();

// Help shown on F1 (or in the toolkit's "What's This?" mode) over a control.
void SetControlHelp(QWidget* Control, const char* Title, const char* Text);
bool ControlHelpOf(const QWidget* Control, QString* Title, QString* Text);

} // namespace kovalt
