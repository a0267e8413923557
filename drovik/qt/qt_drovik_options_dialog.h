// The export options dialog as a window: the controls of its layout at their places, the boxes
// showing and changing the dialog's state.
#pragma once

#include "drovik/Drov_OptionsDialog.h"

#include <QDialog>

class QCheckBox;

class DrovQt_OptionsDialog : public QDialog {
    Q_OBJECT

public:
    DrovQt_OptionsDialog(Drov_OptionsDialog& state, QWidget* parent);

    // Shows the dialog modally; the boxes are read back on either button. 1 OK, 0 Cancel.
    static int Run(Drov_OptionsDialog& state);

private:
    void ReadBack();

    Drov_OptionsDialog& state;
    std::vector<std::pair<int, QCheckBox*>> boxes;
};
