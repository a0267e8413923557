// Helpers for widget tests: screenshots in the build folder and what a person would see in them.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace qt_test_support {

// Grabs the widget as it is drawn now and saves it as build/screenshots/<name>.png. Returns the
// image, so a test can check what it shows.
inline QImage grabToPng(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(KOVALT_SCREENSHOT_DIR));
    QImage image = widget.grab().toImage();
    image.save(QStringLiteral(KOVALT_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    return image;
}

// The number of distinct colours in the image: a blank or single-colour grab has one or two,
// a window with text and frames has many.
inline int distinctColours(const QImage& image) {
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QList<QRgb> seen;
    for (int y = 0; y < rgb.height(); y += 2) {
        auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2) {
            if (!seen.contains(line[x]))
                seen.append(line[x]);
            if (seen.size() > 64)
                return int(seen.size());
        }
    }
    return int(seen.size());
}

} // namespace qt_test_support
