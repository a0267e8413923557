/*
 * Builds the main window and keeps its views in step with the session, which owns the scene and
 * the selection. Menu actions pass through ChooseAndRun to a file operation, which calls the
 * session and logs the result. Scene changes come back through the session's onSceneChanged into
 * RefreshScene, which rebuilds the tree and reloads the other views. Selection changes start in
 * the tree or the viewport, go to the session first and then to the remaining views. The
 * updatingTree flag keeps the window's own tree changes from being taken for the user's.
 */
#include "host/gui/qt/qt_main_window.h"

#include "host/gui/node_properties.h"
#include "host/gui/qt/qt_viewport_widget.h"
#include "host/gui/scene_tree.h"
#include "host/scene/plugin_registry.h"
#include "host/sdk/max.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Each tree item carries its node's pointer under this role in column 0; RefreshScene writes it
// and NodeOf reads it back.
constexpr int kNodeRole = Qt::UserRole + 1;

// The pointer is borrowed from the scene, so it is good only while that scene lives. Once the
// session has replaced the scene, the tree must be rebuilt before items are read again.
INode* NodeOf(const QTreeWidgetItem* item) {
    return static_cast<INode*>(item->data(0, kNodeRole).value<void*>());
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Returns an empty string when the user cancels, which ChooseAndRun takes as "do nothing". Only
// the two export requests use the formats.
QString DefaultFileDialog(QWidget* parent, QtMainWindow::FileRequest request,
                          const std::vector<std::pair<std::string, std::string>>& formats) {
    using R = QtMainWindow::FileRequest;
    const QString documents = QStringLiteral("Scene documents (*.scene.json)");
    switch (request) {
    case R::Open:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open Scene"), QString(),
                                            documents);
    case R::Import:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Import"), QString(),
                                            QStringLiteral("Scene files (*.*)"));
    case R::SaveAs:
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Scene As"), QString(),
                                            documents);
    case R::Export:
    case R::ExportSelected: {
        // One filter for each exporter: extension "mdb" with description "Model" becomes "Model
        // (*.mdb)", and ";;" separates the entries as the file dialog expects.
        QStringList filters;
        for (const auto& [ext, description] : formats)
            filters << Text(description) + QStringLiteral(" (*.") + Text(ext) + QStringLiteral(")");
        return QFileDialog::getSaveFileName(
            parent,
            request == R::Export ? QStringLiteral("Export") : QStringLiteral("Export Selected"),
            QString(), filters.join(QStringLiteral(";;")));
    }
    }
    return QString();
}
} // namespace

// The order of steps matters. BuildDocks makes the utility dock that BuildMenus takes an action
// from, and the log that refused plug-ins are written to. BuildMenus makes the menu that
// ShowRecentFiles fills. The session must have its window handles before OpenUtilities, because
// the panels open inside commandPanel.
QtMainWindow::QtMainWindow(GuiSession& guiSession, QWidget* parent)
    : QMainWindow(parent), session(guiSession) {
    setObjectName(QStringLiteral("scenehost_main_window"));
    // The formats are asked for at each call, not stored. Assigning another function here replaces
    // the dialogs for all File menu requests.
    chooseFile = [this](FileRequest request) {
        return DefaultFileDialog(this, request, session.ExportFormats());
    };
    viewport = new QtViewportWidget(this);
    setCentralWidget(viewport);
    connect(viewport, &QtViewportWidget::nodePicked, this, &QtMainWindow::Picked);
    BuildDocks();
    BuildMenus();
    session.recent.Load(RecentFilesPath().toStdString());
    ShowRecentFiles();
    session.SetWindows(reinterpret_cast<HWND>(this), reinterpret_cast<HWND>(commandPanel));
    // The .kv2 exporter's windows find their parent by the handle they were given.
    setProperty("kovaltHostWindow", QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    // Opening, importing and listener lines refresh the views through this callback, which is why
    // their handlers do not call RefreshScene themselves.
    session.onSceneChanged = [this] { RefreshScene(); };
    session.OpenUtilities();
    // The filter sits on the application because the widgets inside the utility panels are made by
    // plug-ins; this way their events are seen without knowing the widgets.
    qApp->installEventFilter(this);
    for (const std::string& problem : session.PluginProblems())
        Log(QStringLiteral("Plug-in refused: ") + Text(problem));
    RefreshScene();
    statusBar()->showMessage(QStringLiteral("Left drag orbits, middle or shift drag pans, the "
                                            "wheel zooms, F frames the selection"));
}

// The session outlives the window, so whatever points back here is undone: the event filter, the
// callback that captured this, and the panels. The panels are closed while commandPanel still
// exists, since child widgets are deleted only later, by the base class destructor.
QtMainWindow::~QtMainWindow() {
    qApp->removeEventFilter(this);
    session.onSceneChanged = nullptr;
    session.CloseUtilities();
}

QString QtMainWindow::RecentFilesPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/scenehost/recent-files");
}

void QtMainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Makes one menu entry. The object name lets an action be found by name, an empty key sequence
    // means no shortcut, and passing this as context ends the connection with the window.
    auto add = [&](QMenu* menu, const char* name, const QString& text, QKeySequence keys,
                   auto slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromUtf8(name));
        if (!keys.isEmpty())
            action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(file, "actionOpen", QStringLiteral("&Open Scene..."), QKeySequence::Open,
        [this] { ChooseAndRun(FileRequest::Open); });
    add(file, "actionImport", QStringLiteral("&Import..."), QKeySequence(),
        [this] { ChooseAndRun(FileRequest::Import); });
    file->addSeparator();
    add(file, "actionSave", QStringLiteral("&Save"), QKeySequence::Save, [this] {
        // A new or imported scene has no path yet, so Save has to ask for one as Save As does.
        if (session.DocumentPath().empty())
            ChooseAndRun(FileRequest::SaveAs);
        else
            SaveDocument();
    });
    add(file, "actionSaveAs", QStringLiteral("Save &As..."), QKeySequence::SaveAs,
        [this] { ChooseAndRun(FileRequest::SaveAs); });
    file->addSeparator();
    add(file, "actionExport", QStringLiteral("&Export..."), QKeySequence(),
        [this] { ChooseAndRun(FileRequest::Export); });
    add(file, "actionExportSelected", QStringLiteral("Export Se&lected..."), QKeySequence(),
        [this] { ChooseAndRun(FileRequest::ExportSelected); });
    file->addSeparator();
    recentMenu = file->addMenu(QStringLiteral("&Recent Files"));
    recentMenu->setObjectName(QStringLiteral("menuRecentFiles"));
    file->addSeparator();
    add(file, "actionQuit", QStringLiteral("&Quit"), QKeySequence::Quit, [this] { close(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, "actionFrameSelected", QStringLiteral("&Frame Selected"), QKeySequence(Qt::Key_F),
        [this] { viewport->FrameSelected(); });
    add(view, "actionFrameAll", QStringLiteral("Frame &All"), QKeySequence(),
        [this] { viewport->FrameAll(); });

    QMenu* utilities = menuBar()->addMenu(QStringLiteral("&Utilities"));
    // The dock supplies this action itself, so its check mark follows the dock even when the user
    // closes it by its own button.
    QAction* panel = utilityDock->toggleViewAction();
    panel->setObjectName(QStringLiteral("actionUtilityPanel"));
    utilities->addAction(panel);
}

void QtMainWindow::BuildDocks() {
    // Wraps a widget in a dock and places it. The dock takes ownership of the content, and its
    // object name is what the findChild calls below look it up by.
    auto dock = [&](const char* name, const QString& title, QWidget* content,
                    Qt::DockWidgetArea area) {
        auto* d = new QDockWidget(title, this);
        d->setObjectName(QString::fromUtf8(name));
        d->setWidget(content);
        addDockWidget(area, d);
        return d;
    };

    tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("sceneTree"));
    tree->setHeaderLabels(
        {QStringLiteral("Node"), QStringLiteral("Kind"), QStringLiteral("MDB type")});
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Deep hierarchies must not push the kind and the tag out of sight.
    tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tree->setColumnWidth(0, 210);
    // Also fires when code selects items or clears the tree; TreeSelectionChanged sorts those out
    // by updatingTree.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &QtMainWindow::TreeSelectionChanged);
    dock("sceneTreeDock", QStringLiteral("Scene"), tree, Qt::LeftDockWidgetArea);

    auto* propertiesPane = new QWidget;
    auto* propertiesLayout = new QVBoxLayout(propertiesPane);
    properties = new QTreeWidget;
    properties->setObjectName(QStringLiteral("properties"));
    properties->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    properties->setRootIsDecorated(false);
    properties->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    propertiesLayout->addWidget(properties, 3);
    propertiesLayout->addWidget(new QLabel(QStringLiteral("User properties:")));
    userProperties = new QPlainTextEdit;
    userProperties->setObjectName(QStringLiteral("userProperties"));
    propertiesLayout->addWidget(userProperties, 1);
    auto* applyProperties = new QPushButton(QStringLiteral("Apply"));
    applyProperties->setObjectName(QStringLiteral("applyUserProperties"));
    connect(applyProperties, &QPushButton::clicked, this, &QtMainWindow::ApplyUserProperties);
    propertiesLayout->addWidget(applyProperties);
    QDockWidget* propertiesDock = dock("propertiesDock", QStringLiteral("Properties"),
                                       propertiesPane, Qt::LeftDockWidgetArea);
    // Splitting needs the scene tree's dock already placed; it puts the properties below the tree
    // in the same area.
    splitDockWidget(findChild<QDockWidget*>(QStringLiteral("sceneTreeDock")), propertiesDock,
                    Qt::Vertical);

    // The session receives this widget as the handle plug-ins open their pages in, and eventFilter
    // uses it to recognise events that come from those pages.
    commandPanel = new QWidget;
    commandPanel->setObjectName(QStringLiteral("commandPanel"));
    auto* panelLayout = new QVBoxLayout(commandPanel);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    auto* scroll = new QScrollArea;
    // The panel follows the width of the scroll area, so with the horizontal bar off only its
    // height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(commandPanel);
    scroll->setMinimumWidth(250);
    utilityDock = dock("utilityDock", QStringLiteral("Utilities"), scroll, Qt::RightDockWidgetArea);

    auto* listener = new QWidget;
    auto* listenerLayout = new QVBoxLayout(listener);
    listenerOutput = new QPlainTextEdit;
    listenerOutput->setObjectName(QStringLiteral("listenerOutput"));
    listenerOutput->setReadOnly(true);
    listenerInput = new QLineEdit;
    listenerInput->setObjectName(QStringLiteral("listenerInput"));
    listenerInput->setPlaceholderText(QStringLiteral("Script line, e.g. print $crate"));
    connect(listenerInput, &QLineEdit::returnPressed, this, &QtMainWindow::RunListenerLine);
    listenerLayout->addWidget(listenerOutput);
    listenerLayout->addWidget(listenerInput);
    QDockWidget* listenerDock =
        dock("listenerDock", QStringLiteral("Script Listener"), listener, Qt::BottomDockWidgetArea);

    log = new QPlainTextEdit;
    log->setObjectName(QStringLiteral("log"));
    log->setReadOnly(true);
    QDockWidget* logDock = dock("logDock", QStringLiteral("Log"), log, Qt::BottomDockWidgetArea);
    splitDockWidget(listenerDock, logDock, Qt::Horizontal);
    // The sizes are wishes that the layout weighs against minimum sizes and the window's real
    // size, so they act as proportions rather than exact pixels.
    resizeDocks({findChild<QDockWidget*>(QStringLiteral("sceneTreeDock")), utilityDock}, {400, 280},
                Qt::Horizontal);
    resizeDocks({listenerDock}, {170}, Qt::Vertical);
    resizeDocks({findChild<QDockWidget*>(QStringLiteral("sceneTreeDock")), propertiesDock},
                {420, 300}, Qt::Vertical);

    // Slider and label share one parent so that RefreshScene can hide the whole bar for a scene
    // without animation.
    timeBar = new QWidget;
    auto* timeLayout = new QHBoxLayout(timeBar);
    timeLayout->setContentsMargins(6, 0, 6, 0);
    timeSlider = new QSlider(Qt::Horizontal);
    timeSlider->setObjectName(QStringLiteral("timeSlider"));
    timeLabel = new QLabel;
    timeLabel->setMinimumWidth(90);
    timeLayout->addWidget(new QLabel(QStringLiteral("Time")));
    timeLayout->addWidget(timeSlider, 1);
    timeLayout->addWidget(timeLabel);
    connect(timeSlider, &QSlider::valueChanged, this, &QtMainWindow::TimeChanged);
    statusBar()->addPermanentWidget(timeBar, 1);
}

void QtMainWindow::Log(const QString& line) {
    log->appendPlainText(line);
}

// Rebuilds the menu from the session's list and writes that list to disk, so a caller that changed
// the list needs just this one call. The folder of the file is the user's generic configuration
// location.
void QtMainWindow::ShowRecentFiles() {
    recentMenu->clear();
    for (const std::string& path : session.recent.Paths()) {
        QAction* action = recentMenu->addAction(Text(path));
        // The path is captured by value because opening a file changes the list this loop runs
        // over.
        connect(action, &QAction::triggered, this, [this, path] { OpenDocument(Text(path)); });
    }
    recentMenu->setEnabled(!session.recent.Paths().empty());
    session.recent.Save(RecentFilesPath().toStdString());
}

// The single way from a menu entry to a file operation. The operations themselves take a path and
// never ask for one, so they can also be called directly, as the start of the program does with a
// scene given on the command line.
void QtMainWindow::ChooseAndRun(FileRequest request) {
    QString path = chooseFile(request);
    if (path.isEmpty())
        return;
    switch (request) {
    case FileRequest::Open:
        OpenDocument(path);
        break;
    case FileRequest::Import:
        ImportFile(path);
        break;
    case FileRequest::SaveAs:
        SaveDocumentAs(path);
        break;
    case FileRequest::Export:
    case FileRequest::ExportSelected:
        ExportTo(path, request == FileRequest::ExportSelected);
        break;
    }
}

// On failure the session keeps its scene, so the views stay right and only the log changes. On
// success framing comes last, when the viewport already holds the new scene from the
// onSceneChanged callback.
bool QtMainWindow::OpenDocument(const QString& path) {
    std::string error;
    if (!session.Open(path.toStdString(), &error)) {
        Log(QStringLiteral("Could not open: ") + Text(error));
        return false;
    }
    Log(QStringLiteral("Opened ") + path);
    ShowRecentFiles();
    viewport->FrameAll();
    return true;
}

// Works like OpenDocument, but also logs what the importer brought and what the source lacked. The
// recent files stay as they are: an imported scene has no document path until it is saved.
bool QtMainWindow::ImportFile(const QString& path) {
    std::string error;
    ImportReport report;
    if (!session.Import(path.toStdString(), &error, &report)) {
        Log(QStringLiteral("Could not import: ") + Text(error));
        return false;
    }
    Log(QStringLiteral("Imported ") + path);
    for (const std::string& line : report.brought)
        Log(QStringLiteral("  imported: ") + Text(line));
    for (const std::string& line : report.lacking)
        Log(QStringLiteral("  not in the source: ") + Text(line));
    viewport->FrameAll();
    return true;
}

bool QtMainWindow::SaveDocument() {
    std::string error;
    if (!session.Save(&error)) {
        Log(QStringLiteral("Could not save: ") + Text(error));
        return false;
    }
    Log(QStringLiteral("Saved ") + Text(session.DocumentPath()));
    // Saving clears the difference between scene and document, so the title's modified mark has to
    // be worked out again.
    UpdateTitle();
    return true;
}

bool QtMainWindow::SaveDocumentAs(const QString& path) {
    std::string error;
    if (!session.SaveAs(path.toStdString(), &error)) {
        Log(QStringLiteral("Could not save: ") + Text(error));
        return false;
    }
    Log(QStringLiteral("Saved ") + path);
    // Unlike a plain save, this gives the document a new path, so the recent files are shown and
    // stored again.
    ShowRecentFiles();
    UpdateTitle();
    return true;
}

bool QtMainWindow::ExportTo(const QString& path, bool selectedOnly) {
    Log((selectedOnly ? QStringLiteral("Exporting the selection to ")
                      : QStringLiteral("Exporting to ")) +
        path);
    // The exporter shows its own prompts (its settings or options dialog, progress and boxes).
    ExportOutcome outcome = session.Export(path.toStdString(), selectedOnly, true);
    Log(Text(outcome.message));
    // Done whether or not the export succeeded, so that anything an exporter changed on the nodes
    // shows in the tree, the properties and the title.
    RefreshTags();
    UpdateTitle();
    return outcome.ok;
}

// Rebuilds every view from the scene. The old items may point to nodes of a scene that is gone, so
// the tree is cleared before anything reads it.
void QtMainWindow::RefreshScene() {
    Scene& scene = session.GetScene();
    updatingTree = true;
    tree->clear();
    std::vector<QTreeWidgetItem*> items;
    for (const SceneTreeRow& row : SceneTreeRows(scene)) {
        QStringList columns{Text(row.name), Text(row.kind), Text(row.mdbType)};
        // A row names its parent by index into the rows, with a negative index for the top level.
        // items grows in step with the rows, so a parent must come before its children: rows
        // "crate" (-1) and "lid" (0) put lid under items[0].
        auto* item = row.parent < 0 ? new QTreeWidgetItem(tree, columns)
                                    : new QTreeWidgetItem(items[std::size_t(row.parent)], columns);
        item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(row.node)));
        // The item has to be in the tree already for this to take effect, which the constructors
        // above see to. The signal it raises is ignored while updatingTree is set; otherwise a
        // half-built tree would overwrite the session's selection.
        item->setSelected(row.node->Selected() != 0);
        items.push_back(item);
    }
    tree->expandAll();
    updatingTree = false;

    // The last condition also guards the divisions by ticksPerFrame below.
    bool animated =
        SceneHasAnimation(scene) && scene.animRange.Duration() > 0 && scene.ticksPerFrame > 0;
    timeBar->setVisible(animated);
    if (animated) {
        // Without the blocker, setRange and setValue would call TimeChanged and snap the scene's
        // time to a whole frame: at 160 ticks per frame, time 250 shows as frame 1 and would be
        // set back to 160.
        QSignalBlocker block(timeSlider);
        timeSlider->setRange(scene.animRange.Start() / scene.ticksPerFrame,
                             scene.animRange.End() / scene.ticksPerFrame);
        timeSlider->setValue(scene.currentTime / scene.ticksPerFrame);
        timeLabel->setText(QStringLiteral("frame %1").arg(timeSlider->value()));
    }
    viewport->SetScene(CollectViewportScene(scene, scene.currentTime));
    viewport->SetSelection(session.Selection());
    ShowProperties();
    UpdateTitle();
}

// Rewrites only the third column and keeps the items, so expansion, selection and scroll position
// survive. It relies on the scene having the same nodes as at the last RefreshScene.
void QtMainWindow::RefreshTags() {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setText(2, Text(MdbTypeTag(NodeOf(*it))));
    ShowProperties();
    UpdateTitle();
}

// The session goes first because the loop reads each node's own selected state, which that call
// sets. The flag stops the tree from reporting a partly updated selection back.
void QtMainWindow::SelectNodes(const std::vector<INode*>& nodes) {
    session.SetSelection(nodes);
    updatingTree = true;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setSelected(NodeOf(*it)->Selected() != 0);
    updatingTree = false;
    viewport->SetSelection(nodes);
    ShowProperties();
}

// Handles selections made by the user in the tree. The tree already shows them, so only the
// session, the viewport and the properties are told.
void QtMainWindow::TreeSelectionChanged() {
    if (updatingTree)
        return;
    std::vector<INode*> nodes;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->isSelected())
            nodes.push_back(NodeOf(*it));
    session.SetSelection(nodes);
    viewport->SetSelection(nodes);
    ShowProperties();
}

// Without toggle the list starts empty, so a pick replaces the selection and a click on nothing
// clears it. With toggle the pick is added or removed: with crate and lid selected, toggling lid
// leaves crate, and a click on nothing changes nothing.
void QtMainWindow::Picked(INode* node, bool toggle) {
    std::vector<INode*> nodes = toggle ? session.Selection() : std::vector<INode*>{};
    if (node) {
        auto found = std::find(nodes.begin(), nodes.end(), node);
        if (found == nodes.end())
            nodes.push_back(node);
        else
            nodes.erase(found);
    }
    SelectNodes(nodes);
}

void QtMainWindow::ShowProperties() {
    properties->clear();
    std::vector<INode*> selected = session.Selection();
    // Details are shown for exactly one node. With none or several, node is null, the text field
    // is emptied and disabled, and several nodes give just a count.
    INode* node = selected.size() == 1 ? selected[0] : nullptr;
    userProperties->setEnabled(node != nullptr);
    if (!node) {
        userProperties->setPlainText(QString());
        if (selected.size() > 1)
            new QTreeWidgetItem(properties, {QStringLiteral("Selection"),
                                             QStringLiteral("%1 nodes").arg(selected.size())});
        return;
    }
    for (const auto& [label, value] : NodeProperties(node, session.GetScene().currentTime))
        new QTreeWidgetItem(properties, {Text(label), Text(value)});
    QString text = Text(UserPropertiesText(node));
    // Setting the text resets the cursor and the undo history, so equal text is left alone. The
    // comparison works because both sides use bare line feeds.
    if (userProperties->toPlainText() != text)
        userProperties->setPlainText(text);
}

// The selection is checked again here because the button stays enabled when the text field is not.
void QtMainWindow::ApplyUserProperties() {
    std::vector<INode*> selected = session.Selection();
    if (selected.size() != 1)
        return;
    SetUserPropertiesText(selected[0], userProperties->toPlainText().toStdString());
    // The utility panels show the new tags.
    session.SetSelection(selected);
    RefreshTags();
}

// Echoes the line, runs it and shows what it printed. Errors arrive in that same text, so the
// success flag is not asked for.
void QtMainWindow::RunListenerLine() {
    QString line = listenerInput->text();
    if (line.trimmed().isEmpty())
        return;
    listenerOutput->appendPlainText(line);
    std::string printed = session.RunListenerLine(line.toStdString());
    // One trailing line end is removed because appendPlainText starts a new paragraph by itself;
    // keeping it would leave a blank line.
    if (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    if (!printed.empty())
        listenerOutput->appendPlainText(Text(printed));
    listenerInput->clear();
}

// The slider counts frames and the scene counts ticks: frame 10 at 160 ticks per frame is time
// 1600. The time is set first because the viewport and the properties below read it from the
// scene.
void QtMainWindow::TimeChanged(int frame) {
    Scene& scene = session.GetScene();
    session.GetInterface().SetTime(frame * scene.ticksPerFrame);
    timeLabel->setText(QStringLiteral("frame %1").arg(frame));
    viewport->SetScene(CollectViewportScene(scene, scene.currentTime));
    ShowProperties();
}

void QtMainWindow::UpdateTitle() {
    QString name = session.DocumentPath().empty()
                       ? QStringLiteral("Untitled")
                       : QFileInfo(Text(session.DocumentPath())).fileName();
    // Qt replaces "[*]" with its modified mark or with nothing, according to setWindowModified, so
    // the placeholder must stay in the title.
    setWindowTitle(name + QStringLiteral("[*] - scenehost"));
    setWindowModified(session.Modified());
}

// Sees every event of the application's objects and passes them all on. The zero timer delays the
// refresh until the panel has handled the event, since its tags are written only then. The widget
// type check must come before the cast.
bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // After a click or a key in a utility panel its tags may have changed.
    if ((event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease) &&
        watched->isWidgetType() && commandPanel->isAncestorOf(static_cast<QWidget*>(watched)))
        QTimer::singleShot(0, this, &QtMainWindow::RefreshTags);
    return QMainWindow::eventFilter(watched, event);
}

// Quit in the File menu calls close(), so it asks the same question as the window's close button.
// Any answer but Yes keeps the window open, and saving is left to the user.
void QtMainWindow::closeEvent(QCloseEvent* event) {
    if (session.Modified()) {
        auto answer =
            QMessageBox::question(this, QStringLiteral("scenehost"),
                                  QStringLiteral("The scene has unsaved changes. Close anyway?"));
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    event->accept();
}
