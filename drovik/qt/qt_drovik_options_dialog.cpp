/*
 * Builds the options window from the control table of Drov_OptionsDialog and carries the check
 * marks both ways. The constructor turns each table entry into a widget and sets the boxes from
 * the state; ReadBack, run when the dialog finishes, writes them back; Run wraps this in one modal
 * call. The state is held by reference, so it must outlive the dialog.
 */
#include "drovik/qt/qt_drovik_options_dialog.h"

#include "drovik/qt/qt_drovik_dialog_units.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

DrovQt_OptionsDialog::DrovQt_OptionsDialog(Drov_OptionsDialog& dialogState, QWidget* parent)
    : QDialog(parent), state(dialogState) {
    setWindowTitle(QString::fromUtf8(kDrovOptionsTitle));
    setObjectName(QStringLiteral("drovik_options_dialog"));
    DrovQt_DialogUnits units(*this);
    setFixedSize(units.X(kDrovOptionsWidth), units.Y(kDrovOptionsHeight));
    for (const Drov_Control& control : Drov_OptionsDialog::Controls()) {
        QString text = QString::fromUtf8(control.text);
        QRect place = units.Rect(control.x, control.y, control.width, control.height);
        QWidget* widget = nullptr;
        switch (control.kind) {
        case Drov_ControlKind::GroupBox:
            widget = new QGroupBox(text, this);
            // A group box goes under its siblings, so it cannot cover controls that were created
            // before it.
            widget->lower();
            break;
        case Drov_ControlKind::CheckBox: {
            auto* box = new QCheckBox(text, this);
            box->setChecked(state.IsChecked(control.id));
            boxes.emplace_back(control.id, box);
            widget = box;
            break;
        }
        case Drov_ControlKind::DefaultButton:
        case Drov_ControlKind::Button: {
            auto* button = new QPushButton(text, this);
            bool ok = control.id == kDrovOptionsOk;
            button->setDefault(ok);
            connect(button, &QPushButton::clicked, this, ok ? &QDialog::accept : &QDialog::reject);
            widget = button;
            break;
        }
        }
        widget->setObjectName(QStringLiteral("drovik_option_%1").arg(control.id));
        // Texts wider than the layout's box keep their full width rather than being cut.
        place.setWidth(std::max(place.width(), widget->sizeHint().width()));
        widget->setGeometry(place);
    }
    // The finished signal also comes when the window is closed or Escape is pressed, and it is
    // sent before exec returns, so Run's caller finds the state already updated.
    connect(this, &QDialog::finished, this, &DrovQt_OptionsDialog::ReadBack);
}

void DrovQt_OptionsDialog::ReadBack() {
    for (const auto& [id, box] : boxes)
        state.SetChecked(id, box->isChecked());
}

int DrovQt_OptionsDialog::Run(Drov_OptionsDialog& state) {
    DrovQt_OptionsDialog dialog(state, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}
