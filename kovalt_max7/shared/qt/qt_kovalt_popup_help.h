#pragma once
// The pop-up help window: a borderless window with a title and a paragraph, opened at a screen
// position and gone at the next key press or mouse button press.

#include <QPoint>
#include <QString>
#include <QWidget>

namespace kovalt {

class QtPopupHelp : public QWidget {
public:
    QtPopupHelp(const QString& Title, const QString& Text);
    const QString& title() const { return Title; }
    const QString& text() const { return Text; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    QRect TextRect() const;
    QString Title, Text;
};

// Opens the pop-up at Position (screen coordinates); returns at once.
QtPopupHelp* ShowPopupHelp(QPoint Position, const QString& Title, const QString& Text);

} // namespace kovalt
