/*
 * Supplies the Qt side of message boxes, file dialogs and opening documents, installed as two
 * function tables. The dialogs take an opaque owner handle, which OwnerWidget turns into a Qt
 * parent by searching the registered windows and then the top-level widgets. Help texts are kept
 * as dynamic properties on the widgets and found by climbing the parents. A QApplication must
 * exist before a dialog or widget is made, which EnsureQtApplication sees to.
 */
#include "kovalt_max7/shared/qt/qt_kovalt_window_utils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <cstring>
#include <vector>

#include "kovalt_max7/shared/kovalt_window_utils.h"

namespace kovalt {

namespace {

// A QPointer becomes null when its widget is destroyed, so a stale entry cannot match a handle.
std::vector<QPointer<QWidget>> Owners;

const char* const HelpTitleProperty = "kovaltHelpTitle";
const char* const HelpTextProperty = "kovaltHelpText";

void ShowBox(void* Owner, const char* Caption, const char* Text, bool IsError) {
    QMessageBox Box(IsError ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromUtf8(Caption), QString::fromUtf8(Text), QMessageBox::Ok,
                    OwnerWidget(Owner));
    // Blocks all windows of the application, even when no owner was found. exec() returns once the
    // box is dismissed.
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

bool AskBox(void* Owner, const char* Caption, const char* Text) {
    QMessageBox Box(QMessageBox::Question, QString::fromUtf8(Caption), QString::fromUtf8(Text),
                    QMessageBox::Yes | QMessageBox::No, OwnerWidget(Owner));
    Box.setDefaultButton(QMessageBox::No);
    Box.setWindowModality(Qt::ApplicationModal);
    // Anything other than Yes counts as no, and No is also the default button.
    return Box.exec() == QMessageBox::Yes;
}

// "Description;;All Files (*)", the description naming its own pattern ("... (*.kes)").
QString Filter(const char* Description, const char* Extension) {
    QString Text = QString::fromUtf8(Description);
    // "Scene" with "kes" becomes "Scene (*.kes)"; a description that already has a bracket is left
    // as it is.
    if (!Text.contains(QLatin1Char('('))) {
        Text += QStringLiteral(" (*.%1)").arg(QString::fromUtf8(Extension));
    }
    return Text + QStringLiteral(";;All Files (*)");
}

// Buffer holds the suggested name on entry and the chosen path in UTF-8 on success. When the
// result is false it is unchanged.
bool AskFileName(void* Owner, bool Save, const char* Title, int BufferSize, char* Buffer,
                 const char* FilterDescription, const char* Extension) {
    QFileDialog Dialog(OwnerWidget(Owner), QString::fromUtf8(Title),
                       QFileInfo(QString::fromUtf8(Buffer)).absoluteFilePath(),
                       Filter(FilterDescription, Extension));
    Dialog.setObjectName(QStringLiteral("KovaltFileDialog"));
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a new file; opening accepts only an existing one. The default suffix is
    // added to a name typed without one.
    Dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    Dialog.setDefaultSuffix(QString::fromUtf8(Extension));
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) {
        return false;
    }
    QByteArray Chosen = Dialog.selectedFiles().first().toUtf8();
    // BufferSize counts bytes including the end mark: with 260, a path of 259 bytes fits and one
    // of 260 is refused.
    if (Chosen.size() >= BufferSize) {
        return false; // a name that does not fit is not cut short into another file's name
    }
    // The extra byte copies the zero that QByteArray keeps after its data.
    std::memcpy(Buffer, Chosen.constData(), size_t(Chosen.size()) + 1);
    return true;
}

bool OpenWithDesktop(const char* PathOrAddress) {
    return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromUtf8(PathOrAddress)));
}

const kovalt_message_box_view QtMessageBoxes = {ShowBox, AskBox};
const kovalt_file_dialog_view QtFileDialogs = {AskFileName, OpenWithDesktop};

} // namespace

bool EnsureQtApplication() {
    if (QApplication::instance()) {
        // An application object without widget support may already exist; widgets cannot be used
        // with it, so the answer is false.
        return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
    }
    // QApplication keeps references to these arguments for as long as it lives, so they must be
    // static.
    static int Argc = 1;
    static char Name[] = "kovalt";
    static char* Argv[] = {Name, nullptr};
    new QApplication(Argc, Argv); // lives as long as the process
    return true;
}

void InstallQtWindowUtils() {
    SetMessageBoxView(&QtMessageBoxes);
    SetFileDialogView(&QtFileDialogs);
}

void RegisterOwnerWindow(QWidget* Window) {
    Owners.push_back(Window);
}

void UnregisterOwnerWindow(QWidget* Window) {
    // Also sweeps out entries whose widgets are already gone.
    std::erase_if(Owners, [Window](const QPointer<QWidget>& Owner) {
        return Owner.isNull() || Owner.data() == Window;
    });
}

// Owner is only compared as an address, never dereferenced, so a native window handle can be
// passed. An unknown handle gives null, and the dialog then has no parent.
QWidget* OwnerWidget(void* Owner) {
    if (!Owner) {
        return nullptr;
    }
    for (const QPointer<QWidget>& Known : Owners) {
        if (Known && static_cast<void*>(Known.data()) == Owner) {
            return Known.data();
        }
    }
    for (QWidget* Window : QApplication::topLevelWidgets()) {
        if (static_cast<void*>(Window) == Owner) {
            return Window; // a host whose window handle is its top-level widget
        }
        // For a host that marks its window: the property holds the native handle as a number, so
        // it is compared as one.
        QVariant Handle = Window->property(HostWindowProperty);
        if (Handle.isValid() && Handle.value<quintptr>() == reinterpret_cast<quintptr>(Owner)) {
            return Window;
        }
    }
    return nullptr;
}

QRect ToQRect(const kovalt_rect& Rect) {
    // Right and Bottom are exclusive, so their differences are the size: Left 10 and Right 30 give
    // a width of 20, and Qt's right() is then 29.
    return QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
}

QFont StandardFont() {
    return QApplication::font(); // the desktop's font, measured with its own metrics
}

void SetControlHelp(QWidget* Control, const char* Title, const char* Text) {
    // A null title is still stored as a string, so the property exists and ControlHelpOf stops at
    // this control.
    Control->setProperty(HelpTitleProperty, QString::fromUtf8(Title ? Title : ""));
    Control->setProperty(HelpTextProperty, QString::fromUtf8(Text ? Text : ""));
    Control->setWhatsThis(QString::fromUtf8(Text ? Text : ""));
}

bool ControlHelpOf(const QWidget* Control, QString* Title, QString* Text) {
    // Climbs from the control to its nearest ancestor with help, so a part of a compound control
    // finds the help of the whole. The window itself is still checked before the search ends;
    // Title and Text are untouched when nothing is found.
    for (; Control; Control = Control->parentWidget()) {
        QVariant HelpTitle = Control->property(HelpTitleProperty);
        if (HelpTitle.isValid()) {
            *Title = HelpTitle.toString();
            *Text = Control->property(HelpTextProperty).toString();
            return true;
        }
        if (Control->isWindow()) {
            break;
        }
    }
    return false;
}

} // namespace kovalt
