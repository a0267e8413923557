/*
 * Blocks its caller in a modal box until the user closes it; a caption equal to
 * kDrovWarningCaption gives the warning icon, any other caption the critical one.
 */
#include "drovik/qt/qt_drovik_message_box.h"

#include "drovik/Drov_MessageBox.h"

#include <QApplication>
#include <QMessageBox>

void DrovQt_ShowBox(const std::string& caption, const std::string& text) {
    bool warning = caption == kDrovWarningCaption;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Critical,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("drovik_message_box"));
    box.exec();
}
