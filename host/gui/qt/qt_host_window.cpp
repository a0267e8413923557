/*
 * Runs the host's window either interactively or as a one-shot screenshot, chosen by whether a
 * screenshot path was given. The order is fixed: the platform is settled before the application
 * object, which comes before the session, which comes before the window. The exit code is 2 for a
 * missing display or an unreadable scene in screenshot mode, 1 for a picture that could not be
 * written.
 */
#include "host/gui/qt/qt_host_window.h"

#include "host/gui/gui_session.h"
#include "host/gui/qt/qt_main_window.h"
#include "host/gui/qt/qt_viewport_widget.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QScreen>

#include <cstdlib>
#include <iostream>

namespace {
// Tests only that one of the variables is set, not that a display answers.
bool HasDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

bool IsSceneDocument(const std::string& path) {
    return QString::fromStdString(path).endsWith(QStringLiteral(".scene.json"),
                                                 Qt::CaseInsensitive);
}
} // namespace

int RunHostWindow(const HostWindowRequest& request) {
    if (!HasDisplay()) {
        if (request.screenshot.empty()) {
            std::cerr << "scenehost gui: no display (set DISPLAY, or use --screenshot, which "
                         "draws without one)\n";
            return 2;
        }
        // A screenshot needs no screen: draw off screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // QApplication keeps references to argc and argv, so they must stay valid as long as it lives.
    static int argc = 1;
    static char name[] = "scenehost";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("scenehost"));

    // Plug-ins are loaded after the application exists, so they install their windows.
    GuiSession session(request.plugins);
    // Declared after the session so that it is destroyed first: its destructor still calls the
    // session.
    QtMainWindow window(session);
    window.resize(1280, 800);
    if (!request.scene.empty()) {
        QString path = QString::fromStdString(request.scene);
        bool opened =
            IsSceneDocument(request.scene) ? window.OpenDocument(path) : window.ImportFile(path);
        // Without a screenshot a failed open is not fatal: the window stays up with the reason in
        // its log.
        if (!opened && !request.screenshot.empty()) {
            std::cerr << "scenehost gui: could not open " << request.scene << "\n";
            return 2; // input that cannot be read
        }
    }
    window.show();
    if (request.screenshot.empty())
        return app.exec();

    // Pending show and layout events run first, so that framing uses the viewport's final size;
    // the second call lets the framed view be processed before the grab.
    QApplication::processEvents();
    window.Viewport()->FrameAll();
    QApplication::processEvents();
    QImage picture = window.grab().toImage();
    if (!picture.save(QString::fromStdString(request.screenshot), "PNG")) {
        std::cerr << "scenehost gui: could not write " << request.screenshot << "\n";
        return 1;
    }
    std::cout << "wrote " << request.screenshot << " (" << picture.width() << " x "
              << picture.height() << ")\n";
    return 0;
}
