/*
 * Shows the state of a running operation in a Qt window and writes the user's clicks back into
 * that same state. Callers reach it through a table of four functions: the first refresh, log line
 * or wait creates the window and keeps it in State->ViewData, and the destroy function deletes it.
 * Painting and resizing both work out the layout afresh from the window's size, so the child
 * widgets and the painted parts agree. Clicks and animation ticks arrive only while events are
 * handled, which Refresh and WaitForClose do. The constructor disables the host window and the
 * destructor enables it again.
 */
#include "kovalt_max7/shared/qt/qt_kovalt_progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "kovalt_max7/shared/qt/qt_kovalt_window_utils.h"

namespace kovalt {

namespace {

constexpr int FigureSegments = 100;

// The animation figure: 100 cubic segments in the unit square, tracing a five-petalled rose
// whose radius breathes; each segment's control points follow the curve's tangents.
struct figure_segment {
    // Start, two control points and end, as fractions of the drawing area.
    QPointF Points[4];
};

// The radius runs from 0.10 to 0.46, so the curve stays between 0.04 and 0.96 on both axes. At
// angle 0 the radius is 0.46 and the point is (0.96, 0.5).
QPointF RosePoint(double Angle) {
    double Radius = 0.28 + 0.18 * std::cos(5.0 * Angle);
    return {0.5 + Radius * std::cos(Angle), 0.5 + Radius * std::sin(Angle)};
}

const std::vector<figure_segment>& Figure() {
    // Built on the first call and then shared by all windows.
    static const std::vector<figure_segment> Segments = [] {
        std::vector<figure_segment> Out(FigureSegments);
        const double Step = 2.0 * M_PI / FigureSegments;
        for (int Index = 0; Index < FigureSegments; ++Index) {
            double A = Index * Step, B = A + Step;
            QPointF Start = RosePoint(A), End = RosePoint(B);
            // The slopes are central differences over 2e-4. A cubic takes on a curve's end slopes
            // when its control points lie a third of the step along the tangents, hence Step / 3
            // below.
            QPointF TangentA = (RosePoint(A + 1e-4) - RosePoint(A - 1e-4)) / 2e-4;
            QPointF TangentB = (RosePoint(B + 1e-4) - RosePoint(B - 1e-4)) / 2e-4;
            Out[Index] = {{Start, Start + TangentA * (Step / 3), End - TangentB * (Step / 3), End}};
        }
        return Out;
    }();
    return Segments;
}

int LabelWidth(const QWidget* Control, const QString& Text) {
    return Control->fontMetrics().horizontalAdvance(Text);
}

// With Create set, a missing window is made on demand, which also shows it and disables the host.
// Without it the result may be null.
QtProgressWindow* WindowOf(kovalt_progress_window* State, bool Create) {
    if (!State->ViewData && Create) {
        State->ViewData = new QtProgressWindow(State, OwnerWidget(State->Parent));
    }
    return static_cast<QtProgressWindow*>(State->ViewData);
}

void ViewRefresh(kovalt_progress_window* State) {
    WindowOf(State, true)->Refresh();
}

void ViewAppendLog(kovalt_progress_window* State, const char* Line) {
    WindowOf(State, true)->AppendLog(Line);
}

void ViewWaitForClose(kovalt_progress_window* State) {
    WindowOf(State, true)->WaitForClose();
}

void ViewDestroy(kovalt_progress_window* State) {
    // Create is false so that no window is made just to be deleted; deleting null does nothing.
    // Clearing ViewData lets a later call make a new window.
    delete WindowOf(State, false);
    State->ViewData = nullptr;
}

// The address of this table also marks a state as shown by Qt; QtProgressWindowOf compares against
// it.
const kovalt_progress_view View = {ViewRefresh, ViewAppendLog, ViewWaitForClose, ViewDestroy};

} // namespace

// The host is not made the Qt parent, so it does not own this window; ViewDestroy deletes it.
// HostWindow is a plain pointer that the destructor still uses, so the host must outlive the
// window.
QtProgressWindow::QtProgressWindow(kovalt_progress_window* State, QWidget* Parent)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint),
      State(State), HostWindow(Parent) {
    setObjectName(QStringLiteral("KovaltProgressWindow"));
    setFont(StandardFont());
    setMinimumSize(500, 300);
    // Lets OwnerWidget find this window when its address is passed as a dialog's owner.
    RegisterOwnerWindow(this);
    LogBox = new QPlainTextEdit(this);
    LogBox->setReadOnly(true);
    LogBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette White = LogBox->palette();
    White.setColor(QPalette::Base, Qt::white);
    White.setColor(QPalette::Text, Qt::black);
    LogBox->setPalette(White);
    CloseWhenComplete = new QCheckBox(QStringLiteral("Close when complete"), this);
    Minimize = new QPushButton(QStringLiteral("Minimize until complete"), this);
    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Set before the signal is connected, so the starting value is not written back to the state.
    CloseWhenComplete->setChecked(State->CloseWhenComplete);
    // this->State is spelled out because the constructor's parameter of the same name hides the
    // member.
    connect(CloseWhenComplete, &QCheckBox::toggled,
            [this](bool Checked) { this->State->CloseWhenComplete = Checked; });
    connect(Cancel, &QPushButton::clicked, [this] { PressCancel(); });
    connect(Minimize, &QPushButton::clicked, [this] { PressMinimize(); });
    connect(&Ticks, &QTimer::timeout, [this] {
        TickProgressAnimation(this->State);
        update();
    });
    Ticks.start(100);

    if (HostWindow) {
        HostWindow->setEnabled(false);
    }
    resize(600, 400);
    QRect Around = HostWindow ? HostWindow->frameGeometry()
                              : QGuiApplication::primaryScreen()->availableGeometry();
    // Half of the 600 by 400 size, which centres the window on the host or, without one, on the
    // primary screen.
    move(Around.center() - QPoint(300, 200));
    show();
}

QtProgressWindow::~QtProgressWindow() {
    UnregisterOwnerWindow(this);
    if (HostWindow) {
        HostWindow->setEnabled(true);
    }
}

kovalt_progress_layout QtProgressWindow::Layout() const {
    int H = fontMetrics().height();
    return LayoutProgressWindow(
        {0, 0, width(), height()}, H, LabelWidth(CloseWhenComplete, CloseWhenComplete->text()),
        LabelWidth(Minimize, Minimize->text()), LabelWidth(Cancel, Cancel->text()));
}

void QtProgressWindow::resizeEvent(QResizeEvent*) {
    kovalt_progress_layout L = Layout();
    LogBox->setGeometry(ToQRect(L.Log));
    CloseWhenComplete->setGeometry(ToQRect(L.CloseWhenComplete));
    Minimize->setGeometry(ToQRect(L.Minimize));
    Cancel->setGeometry(ToQRect(L.Cancel));
}

void QtProgressWindow::closeEvent(QCloseEvent* Event) {
    Event->ignore(); // the window goes only when the operation destroys it
}

void QtProgressWindow::DrawFigure(QPainter& Painter, const QRect& Area) const {
    QColor Caption = palette().color(QPalette::Highlight);
    // Counts above FigureSegments are cut off at the last segment. Points are rounded to whole
    // pixels: with an area starting at 10 and 80 wide, x = 0.96 gives 86.8 and is drawn at 87.
    auto Draw = [&](int Count, Qt::PenStyle Style) {
        Painter.setPen(QPen(Caption, 1, Style));
        for (int Index = 0; Index < Count && Index < FigureSegments; ++Index) {
            const figure_segment& Segment = Figure()[Index];
            QPointF P[4];
            for (int Corner = 0; Corner < 4; ++Corner) {
                P[Corner] =
                    QPointF(std::lround(Area.left() + Segment.Points[Corner].x() * Area.width()),
                            std::lround(Area.top() + Segment.Points[Corner].y() * Area.height()));
            }
            QPainterPath Path(P[0]);
            Path.cubicTo(P[1], P[2], P[3]);
            Painter.drawPath(Path);
        }
    };
    // Dotted first, so that the solid segments cover the dotted ones they share.
    Draw(State->DottedCount, Qt::DotLine);
    Draw(State->SolidCount, Qt::SolidLine);
}

void QtProgressWindow::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    QColor Face = palette().color(QPalette::Window);
    Painter.fillRect(rect(), Face);
    kovalt_progress_layout L = Layout();
    int H = fontMetrics().height();
    double Fraction = ProgressFraction(State);

    QRect Text = ToQRect(L.Text);
    const char* Lines[3] = {State->Title, State->Stage, State->Step};
    Painter.setPen(Qt::black);
    for (int Line = 0; Line < 3; ++Line) {
        QRect LineRect(Text.left(), Text.top() + Line * H, Text.width(), H);
        Painter.drawText(LineRect, Qt::AlignHCenter | Qt::AlignVCenter,
                         fontMetrics().elidedText(QString::fromUtf8(Lines[Line]), Qt::ElideMiddle,
                                                  LineRect.width()));
    }

    QRect Bar = ToQRect(L.Bar);
    Painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel outline reaches one pixel past the given width and height, so both are cut by
    // one to stay inside Bar.
    Painter.drawRect(Bar.adjusted(0, 0, -1, -1));
    // One pixel of outline and one of gap on each side: a bar 204 wide leaves 200 to fill. The
    // filled and unfilled parts together cover all of it.
    QRect Inner = Bar.adjusted(2, 2, -2, -2);
    int Filled = ProgressFilledWidth(Fraction, Inner.width());
    Painter.fillRect(QRect(Inner.left(), Inner.top(), Filled, Inner.height()),
                     palette().color(QPalette::Highlight));
    Painter.fillRect(
        QRect(Inner.left() + Filled, Inner.top(), Inner.width() - Filled, Inner.height()), Face);
    QString Percent = QStringLiteral("%1%").arg(ProgressPercent(Fraction));
    QRect PercentRect(Text.left(), Bar.top(), Text.width(), Bar.height());
    Painter.setPen(Qt::black);
    // Black text one pixel down and right, then white on top, keeps the figure readable over both
    // bar colours.
    Painter.drawText(PercentRect.translated(1, 1), Qt::AlignCenter, Percent);
    Painter.setPen(Qt::white);
    Painter.drawText(PercentRect, Qt::AlignCenter, Percent);

    DrawFigure(Painter, ToQRect(L.Animation));
}

void QtProgressWindow::Refresh() {
    setWindowTitle(QString::fromUtf8(State->Title));
    // repaint() draws before returning, where update() would wait for the event loop. The event
    // handling after it can run the button handlers, so State->Cancelled may have changed when
    // this returns.
    repaint();
    QApplication::processEvents();
}

void QtProgressWindow::AppendLog(const char* Line) {
    LogBox->appendPlainText(QString::fromUtf8(Line));
}

void QtProgressWindow::PressCancel() {
    // This only raises the flag; nothing here stops the operation. The same flag ends the loop in
    // WaitForClose.
    State->Cancelled = true;
    // During the operation the button reads "Cancel" and goes grey after one press. Once
    // WaitForClose has renamed it, it stays enabled.
    Cancel->setEnabled(Cancel->text() == QStringLiteral("Close"));
    CloseWhenComplete->setEnabled(false);
}

void QtProgressWindow::PressMinimize() {
    if (HostWindow) {
        // Read before minimizing, for WaitForClose to choose how to show the host again.
        HostWasMaximized = HostWindow->isMaximized();
        HostWindow->showMinimized();
    }
    showMinimized();
}

// Turns the Cancel button into "Close" and blocks until it is pressed. The "Close when complete"
// box is not consulted here, so a caller that honours it must decide before calling. The window
// stays until ViewDestroy.
void QtProgressWindow::WaitForClose() {
    CloseWhenComplete->setEnabled(false);
    Minimize->setEnabled(false);
    Cancel->setText(QStringLiteral("Close"));
    Cancel->setEnabled(true);
    if (HostWindow) {
        HostWindow->setEnabled(true);
        HostWasMaximized ? HostWindow->showMaximized() : HostWindow->showNormal();
        HostWindow->setEnabled(false);
    }
    if (isMinimized()) {
        showNormal();
    }
    // Returns at once if Cancelled was already set during the operation. The wait sleeps between
    // events, and the animation timer keeps waking it.
    while (!State->Cancelled) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

const kovalt_progress_view* QtProgressView() {
    return &View;
}

QtProgressWindow* QtProgressWindowOf(const kovalt_progress_window* State) {
    // ViewData is cast only when the state uses this view, since another view may keep another
    // type there. It is null until the window has been made.
    return State && State->View == &View ? static_cast<QtProgressWindow*>(State->ViewData)
                                         : nullptr;
}

} // namespace kovalt
