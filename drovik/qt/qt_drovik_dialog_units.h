// Dialog units of the exporter's window layouts, turned into pixels with the window's font:
// a horizontal unit is a quarter of the font's average character width, a vertical unit an
// eighth of its height.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

class DrovQt_DialogUnits {
public:
    explicit DrovQt_DialogUnits(const QWidget& widget) {
        QFontMetrics metrics(widget.font());
        const QString letters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        baseX = double(metrics.horizontalAdvance(letters)) / letters.size();
        baseY = metrics.height();
    }
    int X(int units) const { return int(units * baseX / 4.0 + 0.5); }
    int Y(int units) const { return int(units * baseY / 8.0 + 0.5); }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

private:
    double baseX = 6, baseY = 13;
};
