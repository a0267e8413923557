// The export's progress window: three lines naming the stage, the node and the sub-mesh, and a
// Cancel button that has no effect once the export runs.
#pragma once

#include "drovik/Drov_Progress.h"

#include <QDialog>

class QLabel;

class DrovQt_ProgressWindow : public QDialog {
    Q_OBJECT

public:
    explicit DrovQt_ProgressWindow(QWidget* parent);
    void ShowLine(int line, const std::string& text);

    // Opens a window and returns the sink that shows its lines; the window closes when the
    // sink is destroyed.
    static Drov_ProgressDialog::Sink Open();

private:
    QLabel* lines[3] = {};
};
