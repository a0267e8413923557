#pragma once
// The settings window on Qt: a view of the toolkit-free settings window state. The window shows
// the contents list, the panel, navigation and the Files menu, and gives pop-up help on F1 for
// every control and menu item.

#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "kovalt_max7/export/kovalt_settings_window.h"
#include "kovalt_max7/shared/qt/qt_kovalt_requester_panel.h"

namespace kovalt {

class QtSettingsWindow : public QWidget {
public:
    QtSettingsWindow(kovalt_settings_window* State, QWidget* Parent);
    ~QtSettingsWindow() override;

    QTreeWidget* list() const { return List; }
    QtRequesterPanel* panel() const { return Panel; }
    QLabel* emptyPanel() const { return EmptyText; }
    QPushButton* backButton() const { return Back; }
    QLabel* location() const { return Location; }
    QPushButton* exportButton() const { return Export; }
    QPushButton* cancelButton() const { return Cancel; }
    QCheckBox* closeWhenCompleteBox() const { return CloseWhenComplete; }
    QMenu* filesMenu() const { return Files; }
    kovalt_settings_window* state() const { return State; }
    // The client area below the menu bar, as the layout sees it.
    QRect clientArea() const;

    // The help a person gets on F1 with the pointer at a position of the window; false when the
    // position has none. Opens the pop-up when Show is set.
    bool helpAt(QPoint WindowPosition, kovalt_help_text* Help, bool Show);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FillList();
    void RebuildPanel();
    void UpdateRows();
    void SelectionChanged();
    // The list's item of a node, and the state's row of a node (-1 when absent).
    QTreeWidgetItem* ItemOf(const kovalt_settings_node* Node) const;
    int RowOf(const kovalt_settings_node* Node) const;
    void ApplyChange(const kovalt_requester_change& Change);
    void LayOut();
    void UpdateLocation();
    void BuildMenu();
    bool ShowHelpAtPointer(QWidget* Under, QPoint Global);
    bool ListHelp(QPoint ListViewportPosition, bool OnHeader, kovalt_help_text* Help) const;
    kovalt_settings_layout CurrentLayout() const;

    kovalt_settings_window* State;
    QWidget* HostWindow;
    QMenuBar* Menu;
    QMenu* Files;
    QTreeWidget* List;
    QtRequesterPanel* Panel = nullptr;
    QLabel* EmptyText;
    QPushButton* Back;
    QLabel* Location;
    QPushButton* Export;
    QPushButton* Cancel;
    QCheckBox* CloseWhenComplete;
    bool Filling = false;
};

// The view that runs a QtSettingsWindow, modal, over the state.
const kovalt_settings_window_view* QtSettingsWindowView();
// The window open now, or null (for tests and the host).
QtSettingsWindow* OpenQtSettingsWindow();

} // namespace kovalt
