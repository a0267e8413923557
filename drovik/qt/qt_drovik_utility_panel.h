// The utility panel's rollup pages as widgets over the panel's state: each page a titled group
// that is shown while the panel shows it, each control named "drovik_<id>". Clicks, typing and
// chunk choices go to the panel; the widgets are redrawn from its state after every change.
#pragma once

#include "drovik/DrovikUtility.h"

#include <QWidget>

#include <map>

class QAbstractButton;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;

class DrovQt_UtilityPanel : public QWidget {
    Q_OBJECT

public:
    DrovQt_UtilityPanel(DrovikUtility& panel, QWidget* parent);
    // Shows the panel's state.
    void Sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* AddPage(DrovikUtility::Page page, const char* title);
    QAbstractButton* AddButton(QWidget* page, int id, const char* text, bool checkBox);
    void BuildTypes();
    void BuildFlags();
    void BuildSkeleton();
    void BuildChunks();
    void BuildHair();
    void BuildHelm();
    void SkeletonEdited(const QString& text);
    void ChunksChosen();

    DrovikUtility& panel;
    std::map<DrovikUtility::Page, QGroupBox*> pages;
    std::map<int, QAbstractButton*> buttons;
    QLabel* version = nullptr;
    QLabel* selection = nullptr;
    QLineEdit* skeleton = nullptr;
    QListWidget* chunks = nullptr;
    QLabel* chunkText = nullptr;
    bool syncing = false;
};

// Makes the panel's view open in the host's command panel window whenever the panel opens.
void DrovQt_InstallUtilityView();
