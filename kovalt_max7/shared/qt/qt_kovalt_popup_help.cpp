/*
 * Shows a frameless pop-up with a bold title above word-wrapped help text. The constructor sets
 * font and colours, measures the text and fixes the window's height; painting then lays the text
 * out in the same rectangle, taken from the current size. Any key or mouse press that reaches the
 * window closes it.
 */
#include "kovalt_max7/shared/qt/qt_kovalt_popup_help.h"

#include <QKeyEvent>
#include <QPainter>

#include "kovalt_max7/shared/kovalt_requester_layout.h"
#include "kovalt_max7/shared/qt/qt_kovalt_window_utils.h"

namespace kovalt {

namespace {

// The title's strip ends 10 pixels above the help text, which starts at PopupHelpTextTop.
constexpr int TitleTop = 10;
constexpr int TitleBottom = 30;

} // namespace

QtPopupHelp::QtPopupHelp(const QString& Title, const QString& Text)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), Title(Title), Text(Text) {
    setObjectName(QStringLiteral("KovaltPopupHelp"));
    setWindowTitle(QStringLiteral("Kovalt Exporter Pop-up Help"));
    // Closing deletes the object, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // The font must be set before the text is measured below, or the height would be that of
    // another font.
    setFont(StandardFont());
    QPalette Colours = palette();
    Colours.setColor(QPalette::Window, Colours.color(QPalette::ToolTipBase));
    Colours.setColor(QPalette::WindowText, Colours.color(QPalette::ToolTipText));
    setPalette(Colours);
    setAutoFillBackground(true);
    // The height follows the text, measured with word wrap.
    resize(PopupHelpWidth, PopupHelpInitialHeight);
    // TextRect depends on the window's size, hence the resize first: at 320 x 200 it runs from
    // (10, 40) to (310, 190).
    QRect Measured = fontMetrics().boundingRect(TextRect(), Qt::TextWordWrap, Text);
    resize(PopupHelpWidth, PopupHelpHeight(Measured.height()));
}

QRect QtPopupHelp::TextRect() const {
    return QRect(QPoint(PopupHelpInset, PopupHelpTextTop),
                 QPoint(width() - PopupHelpInset, height() - PopupHelpInset));
}

void QtPopupHelp::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setPen(palette().color(QPalette::ToolTipText));
    // A one-pixel pen draws the right and bottom edges at x + width and y + height, so the
    // rectangle is one smaller to stay inside the window.
    Painter.drawRect(rect().adjusted(0, 0, -1, -1));
    QFont Bold = font();
    Bold.setBold(true);
    Painter.setFont(Bold);
    Painter.drawText(
        QRect(QPoint(PopupHelpInset, TitleTop), QPoint(width() - PopupHelpInset, TitleBottom)),
        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, Title);
    Painter.setFont(font());
    Painter.drawText(TextRect(), Qt::TextWordWrap, Text);
}

void QtPopupHelp::keyPressEvent(QKeyEvent*) {
    close();
}

void QtPopupHelp::mousePressEvent(QMouseEvent*) {
    close();
}

// The caller must not delete the result, and the pointer is dangling once the pop-up has closed.
QtPopupHelp* ShowPopupHelp(QPoint Position, const QString& Title, const QString& Text) {
    auto* Popup = new QtPopupHelp(Title, Text);
    Popup->move(Position);
    Popup->show();
    return Popup;
}

} // namespace kovalt
