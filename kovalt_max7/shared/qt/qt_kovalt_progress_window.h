#pragma once
// The progress window on Qt: a view of the toolkit-free progress state. Each refresh repaints
// at once and handles pending events, so the buttons work while the operation runs.

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "kovalt_max7/shared/kovalt_progress_window.h"

namespace kovalt {

class QtProgressWindow : public QWidget {
public:
    QtProgressWindow(kovalt_progress_window* State, QWidget* Parent);
    ~QtProgressWindow() override;

    kovalt_progress_window* state() const { return State; }
    QPlainTextEdit* logBox() const { return LogBox; }
    QCheckBox* closeWhenCompleteBox() const { return CloseWhenComplete; }
    QPushButton* minimizeButton() const { return Minimize; }
    QPushButton* cancelButton() const { return Cancel; }

    void Refresh();
    void AppendLog(const char* Line);
    void WaitForClose();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    kovalt_progress_layout Layout() const;
    void PressCancel();
    void PressMinimize();
    void DrawFigure(QPainter& Painter, const QRect& Area) const;

    kovalt_progress_window* State;
    QWidget* HostWindow;
    bool HostWasMaximized = false;
    QPlainTextEdit* LogBox;
    QCheckBox* CloseWhenComplete;
    QPushButton* Minimize;
    QPushButton* Cancel;
    QTimer Ticks;
};

// The view that makes a QtProgressWindow for each progress window.
const kovalt_progress_view* QtProgressView();
// The Qt window of a progress window, or null.
QtProgressWindow* QtProgressWindowOf(const kovalt_progress_window* State);

} // namespace kovalt
