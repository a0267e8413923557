/*
 * Turns the control tree computed by the requester layout into Qt widgets and keeps the two in
 * step. Build makes the widgets once and pairs each with its control. A user's edit goes through a
 * setting function to Report, which tells the owner and then calls refresh; that copies the
 * settings into the widgets and ends in relayout. Scrolling and resizing also end in relayout,
 * which computes all positions from Scroll.Y and moves the widgets. The pairs point into Controls,
 * so that vector must not grow, shrink or be rebuilt while they exist.
 */
#include "kovalt_max7/shared/qt/qt_kovalt_requester_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QToolTip>
#include <cstring>

#include "kovalt_max7/shared/qt/qt_kovalt_window_utils.h"

namespace kovalt {

namespace {

// The layout's text measuring callback; Data must point to a QFontMetrics.
int32_t MeasureText(const char* Text, void* Data) {
    return static_cast<QFontMetrics*>(Data)->horizontalAdvance(QString::fromUtf8(Text));
}

// A number field rewrites its text from the stored value when it loses the focus.
class NumberField : public QLineEdit {
public:
    NumberField(kovalt_requester_item* Setting, QWidget* Parent)
        : QLineEdit(Parent), Setting(Setting) {
        setText(QString::fromStdString(NumberFieldText(Setting)));
    }

protected:
    void focusOutEvent(QFocusEvent* Event) override {
        QLineEdit::focusOutEvent(Event);
        // setText does not emit textEdited, so this rewrite is not reported as an edit.
        setText(QString::fromStdString(NumberFieldText(Setting)));
    }

private:
    kovalt_requester_item* Setting;
};

// The scheme's paddings widened to what the style needs around a box and a button's text.
kovalt_layout_scheme SchemeFor(const QWidget* Widget) {
    kovalt_layout_scheme Scheme;
    const QStyle* Style = Widget->style();
    int Indicator = Style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Widget) +
                    Style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, Widget);
    // Uses ButtonPadX before it is widened below, so the extra is never too small for the wider
    // padding. With an indicator and spacing of 20 and a padding of 5, it is at least 20 + 4 - 10
    // = 14.
    Scheme.CheckboxExtra = std::max(Scheme.CheckboxExtra, Indicator + 4 - 2 * Scheme.ButtonPadX);
    Scheme.ButtonPadX =
        std::max(Scheme.ButtonPadX, Style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, Widget));
    Scheme.ButtonPadY = std::max(Scheme.ButtonPadY, 4);
    // A temporary combo box is asked for its preferred height, as the style decides it.
    Scheme.ComboHeight = QComboBox().sizeHint().height();
    return Scheme;
}

} // namespace

QtRequesterPanel::QtRequesterPanel(kovalt_requester* Shown, change_handler OnChange,
                                   QWidget* Parent)
    : QAbstractScrollArea(Parent), Shown(Shown), OnChange(std::move(OnChange)) {
    setObjectName(QStringLiteral("KovaltRequesterPanel"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setFont(StandardFont());
    viewport()->setBackgroundRole(QPalette::Window);
    // The scheme and the viewport's font must be set before the controls are built, since both go
    // into their sizes.
    Scheme = SchemeFor(this);
    QFontMetrics Metrics(viewport()->font());
    // Metrics is a local, so this callback data is valid only while the constructor runs.
    kovalt_text_metrics Text = {MeasureText, Metrics.height(), &Metrics};
    Controls = BuildRequesterControls(Shown, Scheme, Text);
    Build(Controls, viewport());
    verticalScrollBar()->setSingleStep(ScrollLinePixels);
    refresh();
}

QWidget* QtRequesterPanel::MakeWidget(kovalt_layout_control& Control, QWidget* Parent) {
    kovalt_requester_item* Setting = Control.Setting;
    QString Label = QString::fromUtf8(Setting && Setting->Label ? Setting->Label : "");
    switch (Control.Kind) {
    case LayoutLockToggle: {
        auto* Lock = new QPushButton(QStringLiteral("Lock"), Parent);
        Lock->setCheckable(true);
        // The setting function runs first, as Report's argument; Report then decides whether the
        // owner hears of it.
        connect(Lock, &QPushButton::toggled,
                [this, Setting](bool Locked) { Report(ToggleLock(Shown, Setting, Locked)); });
        return Lock;
    }
    case LayoutCheckbox: {
        auto* Box = new QCheckBox(Label, Parent);
        connect(Box, &QCheckBox::toggled,
                [this, Setting](bool Checked) { Report(SetCheckbox(Shown, Setting, Checked)); });
        return Box;
    }
    case LayoutLabel:
        return new QLabel(Label, Parent);
    case LayoutNumberField: {
        auto* Field = new NumberField(Setting, Parent);
        // textEdited comes only from the user's typing, not from setText. Each keystroke is passed
        // on.
        connect(Field, &QLineEdit::textEdited, [this, Setting](const QString& Text) {
            Report(EditNumberText(Shown, Setting, Text.toUtf8().constData()));
        });
        return Field;
    }
    case LayoutSlider: {
        auto* Slider = new QSlider(Qt::Horizontal, Parent);
        // The range is set before the signals are connected, so a value moved by it is not taken
        // for an edit.
        Slider->setRange(Setting->Slider.Minimum, Setting->Slider.Maximum);
        Slider->setPageStep(SliderPageSize(Setting));
        Slider->setTickInterval(SliderPageSize(Setting));
        Slider->setTickPosition(QSlider::TicksBothSides);
        // While the handle is dragged, only the tooltip follows; the setting changes on release.
        connect(Slider, &QSlider::sliderMoved, [Slider, Setting](int Position) {
            QToolTip::showText(Slider->mapToGlobal(QPoint(0, Slider->height())),
                               QString::fromStdString(SliderToolTipText(Setting, Position)),
                               Slider);
        });
        // A move ends when the handle is let go, or at once for keys and page clicks.
        connect(Slider, &QSlider::valueChanged, [this, Slider, Setting](int Position) {
            if (!Slider->isSliderDown()) {
                Report(MoveSlider(Shown, Setting, Position));
            }
        });
        connect(Slider, &QSlider::sliderReleased,
                [this, Slider, Setting] { Report(MoveSlider(Shown, Setting, Slider->value())); });
        return Slider;
    }
    case LayoutSeparator:
        return new QWidget(Parent);
    case LayoutChoiceList: {
        auto* List = new QComboBox(Parent);
        List->setMaxVisibleItems(8);
        // activated is emitted only for user choices, so filling the list in Refresh does not
        // reach this. It also comes when the current option is picked again, which the comparison
        // filters out.
        connect(List, &QComboBox::activated, [this, List, Setting](int Index) {
            // Read before Report, whose refresh clears and refills the list.
            int32_t OptionId = List->itemData(Index).toInt();
            if (OptionId != SelectedOptionId(Setting)) {
                Report(SelectChoiceOption(Shown, Setting, OptionId));
                relayout();
            }
        });
        return List;
    }
    case LayoutGroupFrame:
    case LayoutOptionFrame: {
        auto* Frame = new QFrame(Parent);
        Frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Frame->setLineWidth(Scheme.FrameBorder);
        // Children are added to Widgets before the frame itself, because Build appends a control
        // only after MakeWidget returns. They become Qt children of the frame and move and hide
        // with it.
        Build(Control.Children, Frame);
        return Frame;
    }
    }
    // A kind the switch does not name gets a plain widget, so Build always has something to bind.
    return new QWidget(Parent);
}

void QtRequesterPanel::Build(std::vector<kovalt_layout_control>& List, QWidget* Parent) {
    for (kovalt_layout_control& Control : List) {
        QWidget* Widget = MakeWidget(Control, Parent);
        Widgets.push_back({Widget, &Control});
    }
}

void QtRequesterPanel::Report(const kovalt_requester_change& Change) {
    // Refreshing sets check boxes and sliders, and their signals come back here. Without this test
    // each would notify the owner and start another refresh.
    if (Refreshing || !Change.Setting) {
        return;
    }
    if (OnChange) {
        OnChange(Change);
    }
    // Runs after the owner's handler, so the widgets also show what the handler changed.
    refresh();
}

void QtRequesterPanel::Refresh(kovalt_layout_control& Control, QWidget* Widget) {
    const kovalt_requester_item* Setting = Control.Setting;
    switch (Control.Kind) {
    case LayoutLockToggle:
        static_cast<QPushButton*>(Widget)->setChecked(Setting->Locked);
        break;
    case LayoutCheckbox:
        static_cast<QCheckBox*>(Widget)->setChecked(Setting->Checkbox.Value != 0);
        break;
    case LayoutSlider:
        static_cast<QSlider*>(Widget)->setValue(Setting->Slider.Position);
        break;
    case LayoutChoiceList: {
        auto* List = static_cast<QComboBox*>(Widget);
        List->clear();
        for (kovalt_requester* Option : ChoiceListOptions(Setting)) {
            // The option's id travels as item data, which the activated handler reads back.
            List->addItem(QString::fromUtf8(Option->Name ? Option->Name : ""), Option->Id);
            if (Option == Setting->Choice.Selected) {
                List->setCurrentIndex(List->count() - 1);
            }
        }
        // A combo box selects its first item by itself when it is filled, so having no selection
        // must be set explicitly.
        if (!Setting->Choice.Selected) {
            List->setCurrentIndex(-1);
        }
        break;
    }
    default:
        break; // number fields keep what the user typed
    }
    Widget->setEnabled(Control.Enabled);
}

void QtRequesterPanel::refresh() {
    Refreshing = true;
    // Runs first because the loop copies each control's Enabled flag to its widget.
    RefreshRequesterControls(Controls);
    for (const bound_widget& Bound : Widgets) {
        Refresh(*Bound.Control, Bound.Widget);
    }
    Refreshing = false;
    relayout();
}

void QtRequesterPanel::Place() {
    for (const bound_widget& Bound : Widgets) {
        const kovalt_layout_control& Control = *Bound.Control;
        // A control with no width is hidden even if it is marked visible. This local flag hides
        // the member Shown.
        bool Shown = Control.Visible && Control.Rect.Right > Control.Rect.Left;
        Bound.Widget->setVisible(Shown);
        if (Shown) {
            QRect Rect = ToQRect(Control.Rect);
            // Widgets inside a frame are placed relative to the frame, so they are shifted past
            // its border: with a border of 1, (0, 0) becomes (1, 1).
            if (Bound.Widget->parentWidget() != viewport()) {
                Rect.translate(Scheme.FrameBorder, Scheme.FrameBorder);
            }
            Bound.Widget->setGeometry(Rect);
        }
    }
}

void QtRequesterPanel::relayout() {
    int Width = viewport()->width();
    // The first pass finds the content height, from which the scroll state is updated. If Y was
    // 300 and the content now allows only 200, rows placed from -300 are placed again from -200.
    int32_t Content = LayoutRequesterControls(Controls, Scheme, Width, -Scroll.Y);
    UpdateScrollAfterLayout(Scroll, Width, viewport()->height(), Content);
    // A position pulled back by the layout: place the rows again from it.
    LayoutRequesterControls(Controls, Scheme, Width, -Scroll.Y);
    Place();
    QScrollBar* Bar = verticalScrollBar();
    // With its signals blocked, the bar cannot call scrollContentsBy, which would enter relayout
    // again.
    Bar->blockSignals(true);
    Bar->setRange(0, LargestScrollY(Scroll));
    Bar->setPageStep(std::max(1, Scroll.PageHeight));
    Bar->setValue(Scroll.Y);
    Bar->blockSignals(false);
}

void QtRequesterPanel::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    relayout();
}

void QtRequesterPanel::scrollContentsBy(int, int) {
    // The distances Qt passes are ignored; the position is read from the bar and all widgets are
    // placed anew instead of shifting the viewport.
    Scroll.Y = std::clamp(verticalScrollBar()->value(), 0, LargestScrollY(Scroll));
    relayout();
}

const kovalt_layout_control* QtRequesterPanel::controlOf(const QWidget* Widget) const {
    for (const bound_widget& Bound : Widgets) {
        if (Bound.Widget == Widget) {
            return Bound.Control;
        }
    }
    return nullptr;
}

// Label must not be null and is compared byte for byte. Widgets lists a frame's children before
// the frame.
QWidget* QtRequesterPanel::findControl(const char* Label, kovalt_layout_control_kind Kind) const {
    for (const bound_widget& Bound : Widgets) {
        const kovalt_layout_control& Control = *Bound.Control;
        if (Control.Kind == Kind && Control.Setting && Control.Setting->Label &&
            std::strcmp(Control.Setting->Label, Label) == 0) {
            return Bound.Widget;
        }
    }
    return nullptr;
}

bool QtRequesterPanel::helpFor(const QWidget* Widget, kovalt_help_text* Help) const {
    // Climbs from the widget under the pointer to the nearest one bound to a control. It stops at
    // the panel and returns false with Help left as it was.
    for (; Widget && Widget != this; Widget = Widget->parentWidget()) {
        if (const kovalt_layout_control* Control = controlOf(Widget)) {
            if (Control->Kind == LayoutOptionFrame) {
                continue; // the frame's own area: the help of what it is in
            }
            *Help = ControlHelp(*Control);
            return true;
        }
    }
    return false;
}

} // namespace kovalt
