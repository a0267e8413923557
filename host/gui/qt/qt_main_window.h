// The host's main window: the scene tree, the viewport, the properties of the selected node,
// the File menu, the utility panels' dock, the script listener, the log and the time slider,
// all thin views over the session.
#pragma once

#include "host/gui/gui_session.h"

#include <QMainWindow>

#include <functional>

class INode;
class QAction;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSlider;
class QTreeWidget;
class QtViewportWidget;

class QtMainWindow : public QMainWindow {
    Q_OBJECT

public:
    enum class FileRequest { Open, Import, SaveAs, Export, ExportSelected };

    explicit QtMainWindow(GuiSession& session, QWidget* parent = nullptr);
    ~QtMainWindow() override;

    // What the File menu asks for a file name; a test may answer in place of the file dialog.
    // An empty answer cancels.
    std::function<QString(FileRequest)> chooseFile;

    // The File menu's operations on a given file; each reports to the log and returns success.
    bool OpenDocument(const QString& path);
    bool ImportFile(const QString& path);
    bool SaveDocument();
    bool SaveDocumentAs(const QString& path);
    bool ExportTo(const QString& path, bool selectedOnly);

    void SelectNodes(const std::vector<INode*>& nodes);
    // Re-reads the scene after it changed (tree, viewport, properties, time slider).
    void RefreshScene();
    // Re-reads the tags shown in the tree and the properties (after the utility panel wrote).
    void RefreshTags();

    QtViewportWidget* Viewport() const { return viewport; }
    GuiSession& Session() { return session; }
    void Log(const QString& line);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildDocks();
    void ShowRecentFiles();
    void TreeSelectionChanged();
    void Picked(INode* node, bool toggle);
    void ShowProperties();
    void ApplyUserProperties();
    void RunListenerLine();
    void TimeChanged(int frame);
    void UpdateTitle();
    void ChooseAndRun(FileRequest request);
    QString RecentFilesPath() const;

    GuiSession& session;
    QtViewportWidget* viewport = nullptr;
    QTreeWidget* tree = nullptr;
    QTreeWidget* properties = nullptr;
    QPlainTextEdit* userProperties = nullptr;
    QWidget* commandPanel = nullptr;
    QDockWidget* utilityDock = nullptr;
    QPlainTextEdit* listenerOutput = nullptr;
    QLineEdit* listenerInput = nullptr;
    QPlainTextEdit* log = nullptr;
    QSlider* timeSlider = nullptr;
    QLabel* timeLabel = nullptr;
    QWidget* timeBar = nullptr;
    QMenu* recentMenu = nullptr;
    bool updatingTree = false;
};
