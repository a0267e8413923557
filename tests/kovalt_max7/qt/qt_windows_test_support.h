// Driving the exporter's windows from a test: steps run from a timer while the windows run their
// own loops (the modal settings window, file dialogs, the progress window's refreshes).
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace qt_windows_test {

// Runs each step on timer ticks until it returns true, then the next one. A step that opens a
// modal dialog must do so from a single-shot timer, so the next step can drive the dialog.
class step_driver {
public:
    using step = std::function<bool()>;
    explicit step_driver(std::deque<step> Steps) : Steps(std::move(Steps)) {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Tick(); });
        Timer.start();
    }
    bool finished() const { return Steps.empty(); }

private:
    void Tick() {
        if (Running || Steps.empty()) {
            return;
        }
        Running = true; // a step may open a dialog whose loop ticks the timer again
        step Next = Steps.front();
        if (Next()) {
            Steps.pop_front();
        }
        Running = false;
    }
    std::deque<step> Steps;
    QTimer Timer;
    bool Running = false;
};

// The visible top-level window with that object name, or null.
template <typename Widget = QWidget> Widget* TopLevel(const char* ObjectName) {
    for (QWidget* Window : QApplication::topLevelWidgets()) {
        if (Window->isVisible() && Window->objectName() == QLatin1String(ObjectName)) {
            return dynamic_cast<Widget*>(Window);
        }
    }
    return nullptr;
}

} // namespace qt_windows_test
