#include "drovik/qt/qt_drovik_progress_window.h"

#include "drovik/qt/qt_drovik_dialog_units.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <memory>

DrovQt_ProgressWindow::DrovQt_ProgressWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Drovik Export Progress.."));
    setObjectName(QStringLiteral("drovik_progress_window"));
    DrovQt_DialogUnits units(*this);
    setFixedSize(units.X(246), units.Y(86));
    struct Line {
        int id, x, y, width;
    };
    const Line layout[3] = {{1007, 7, 7, 176}, {1006, 27, 25, 167}, {1005, 49, 45, 152}};
    for (int i = 0; i < 3; ++i) {
        lines[i] = new QLabel(this);
        lines[i]->setObjectName(QStringLiteral("drovik_progress_%1").arg(layout[i].id));
        lines[i]->setGeometry(units.Rect(layout[i].x, layout[i].y, layout[i].width, 10));
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setDefault(true);
    cancel->setGeometry(units.Rect(189, 65, 50, 14));
    // Once the options are taken the export has no point at which it could stop.
    cancel->setToolTip(QStringLiteral("The export cannot be stopped once it runs"));
}

void DrovQt_ProgressWindow::ShowLine(int line, const std::string& text) {
    lines[line - 1]->setText(QString::fromStdString(text));
    // The export runs on this thread: let the window paint its new line.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

Drov_ProgressDialog::Sink DrovQt_ProgressWindow::Open() {
    auto* window = new DrovQt_ProgressWindow(QApplication::activeWindow());
    window->show();
    // Deleted when the export ends, not later: the host may unload the plug-in before then.
    std::shared_ptr<DrovQt_ProgressWindow> owner(window,
                                                 [](DrovQt_ProgressWindow* w) { delete w; });
    return [owner](int line, const std::string& text) { owner->ShowLine(line, text); };
}
