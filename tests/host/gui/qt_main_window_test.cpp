// The host's window under the offscreen platform, with the real plug-ins loaded (their options
// dialog, progress window and utility panel included): the example scene opened, selected in
// the tree and in the viewport, tagged through the utility panel, exported through the File
// menu, a listener line run, saved and loaded again, and a real character shown.
#include "host/gui/gui_session.h"
#include "host/gui/node_properties.h"
#include "host/gui/qt/qt_main_window.h"
#include "host/gui/qt/qt_viewport_widget.h"
#include "host/gui/viewport_renderer.h"

#include "drovik/MDB_Reader.h"
#include "kovalt2/lib/kovalt2.h"

#include "tests/qt/qt_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {
// The source examples are only read; init() copies them into a temporary folder, and the tests
// open and change the copy.
const fs::path kExample = fs::path(KOVALT_SOURCE_DIR) / "examples";
// An installed test model, which may be absent; the test that needs it then skips itself.
const fs::path kCharacter = "/usr/share/assimp/models/X/BCN_Epileptic.X";

std::vector<std::string> PacketTypes(const std::string& path) {
    MDBReadFile file;
    // A file that cannot be read gives one marker entry instead of an empty list. The marker
    // matches no packet type, so a check that a type is absent would pass on it; such a check
    // needs a second one for a type that is present.
    if (!MDB_ReadFile(path, file))
        return {"(unreadable)"};
    std::vector<std::string> types;
    for (const MDBReadPacket& packet : file.packets)
        types.push_back(packet.type);
    return types;
}

bool Has(const std::vector<std::string>& types, const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Runs `act` on the next modal window as soon as it is shown (the caller then opens it).
void WhenModalOpens(std::function<void(QWidget*)> act) {
    // A modal dialog blocks the code that opens it, so the action has to be armed beforehand. The
    // dialog's own event loop keeps the timer firing every 10 ms until a modal window is found.
    // Arm it only when one is about to open, because the timer stays alive until then.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before `act` runs, since `act` may process events or open another window,
            // and a second tick would run it again. The timer is in the middle of its own signal
            // here, so it is deleted later, not at once.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(10);
}

// Hidden windows stay in the list of top-level widgets, so the name alone is not enough to tell
// that a window is up.
QWidget* VisibleTopLevel(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(name) && window->isVisible())
            return window;
    return nullptr;
}

// Matches the complete button text, and gives null when the window has no such button yet, which
// PressInTurn takes as a reason to wait.
QPushButton* ButtonNamed(QWidget* window, const char* text) {
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == QLatin1String(text))
            return button;
    return nullptr;
}

// Presses the buttons, one step after the other, as their windows come up.
void PressInTurn(std::vector<std::pair<const char*, const char*>> steps) {
    auto* timer = new QTimer;
    // The list is shared with the lambda because the timer goes on after this function has
    // returned. `steps` must not be empty, as each tick reads its front element.
    auto remaining = std::make_shared<std::vector<std::pair<const char*, const char*>>>(steps);
    QObject::connect(timer, &QTimer::timeout, [timer, remaining] {
        QWidget* window = VisibleTopLevel(remaining->front().first);
        QPushButton* button = window ? ButtonNamed(window, remaining->front().second) : nullptr;
        // The window or its button is not there yet, so the step stays at the front and the next
        // tick tries again.
        if (!button)
            return;
        QTest::mouseClick(button, Qt::LeftButton);
        remaining->erase(remaining->begin());
        // Once the last step is done the timer has to stop, or the next tick would read the front
        // of an empty list.
        if (remaining->empty()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

void Click(QWidget* widget) {
    // Aims near the left edge at mid height, where a check box or radio button has its indicator;
    // the centre of a wide one can lie outside the part that reacts to clicks.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}
} // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it, so every
// test starts with a new folder, session and window and with the example scene open. The helpers
// look nodes and widgets up by name at the moment of the call. The tests act through clicks, keys
// and menu actions, then check the result in the session, in the widgets or in the files written.
class QtMainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<GuiSession> session;
    std::unique_ptr<QtMainWindow> window;
    // The working folder from before the test, put back by cleanup().
    fs::path previous;

    INode* Node(const char* name) { return session->GetScene().FindNode(name); }
    QString InDir(const char* name) const { return dir->filePath(QString::fromUtf8(name)); }

    void Trigger(const char* action) {
        QAction* found = window->findChild<QAction*>(QString::fromUtf8(action));
        // When the action is missing, the macro marks the test as failed but returns only from
        // this helper, so the calling test goes on.
        QVERIFY2(found, action);
        found->trigger();
    }

    QTreeWidgetItem* TreeItem(const char* name) {
        auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("sceneTree"));
        // The search goes through all levels of the tree and compares the first column, the node
        // name. The first match wins, and a missing node gives null.
        auto found =
            tree->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }

    // The centre of a node's projected bounds, in viewport pixels.
    QPoint CentreOf(INode* node) {
        QtViewportWidget* viewport = window->Viewport();
        ViewportRect r = ProjectedBounds(viewport->Scene().BoundsOf({node}), viewport->Camera(),
                                         viewport->width(), viewport->height());
        // The middle between opposite edges, cut to whole pixels: a box from 100 to 201 gives 150.
        return QPoint(int((r.left + r.right) / 2), int((r.top + r.bottom) / 2));
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Set before the session and the window exist, so that settings they read or write under
        // this folder start empty for each test. The count in the recent files test relies on
        // that.
        qputenv("XDG_CONFIG_HOME", dir->filePath(QStringLiteral("config")).toUtf8());
        fs::copy(kExample, fs::path(dir->path().toStdString()) / "examples",
                 fs::copy_options::recursive);
        // The exporter writes its side files into the current folder.
        previous = fs::current_path();
        fs::current_path(dir->path().toStdString());
        // The session comes first because the window is built on a reference to it.
        session = std::make_unique<GuiSession>(KOVALT_PLUGIN_DIR);
        window = std::make_unique<QtMainWindow>(*session);
        window->resize(1280, 800);
        window->show();
        // Clicks and grabs need a window that is really on screen, which show() alone does not
        // guarantee.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->OpenDocument(InDir("examples/example.scene.json")));
    }

    void cleanup() {
        // The window goes before the session it refers to. The working folder is restored before
        // the temporary one is deleted, so the process is not left standing in a folder being
        // removed.
        window.reset();
        session.reset();
        fs::current_path(previous);
        dir.reset();
    }

    void selectsInTheTreeAndByClickingInTheViewport() {
        QTreeWidgetItem* crate = TreeItem("crate");
        QVERIFY(crate);
        // The third column of the tree shows the node's type tag.
        QCOMPARE(crate->text(2), QStringLiteral("rigid"));
        auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("sceneTree"));
        // An item scrolled out of view has no usable rectangle to click, so it is brought into
        // view first.
        tree->scrollToItem(crate);
        // visualItemRect() counts from the tree's inner viewport, which is also the widget that
        // receives the mouse events.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(crate).center());
        QCOMPARE(session->Selection(), std::vector<INode*>{Node("crate")});
        auto* properties = window->findChild<QTreeWidget*>(QStringLiteral("properties"));
        QCOMPARE(properties->topLevelItem(0)->text(1), QStringLiteral("crate"));
        auto* panelSelection = window->findChild<QWidget*>(QStringLiteral("drovik_1059"));
        QVERIFY(panelSelection);
        // Reading "text" as a property works for whatever widget class the panel uses here.
        QCOMPARE(panelSelection->property("text").toString(), QStringLiteral("crate"));

        // A click on the floor's middle picks the floor; on empty sky, nothing.
        QtViewportWidget* viewport = window->Viewport();
        // A plain click replaces the selection, and the tree follows: hero_body becomes selected
        // there and crate does not stay so.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, CentreOf(Node("hero_body")));
        QCOMPARE(session->Selection(), std::vector<INode*>{Node("hero_body")});
        QVERIFY(TreeItem("hero_body")->isSelected());
        QVERIFY(!TreeItem("crate")->isSelected());
        // With Ctrl the crate is added to hero_body, which makes two.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, CentreOf(Node("crate")));
        QCOMPARE(session->Selection().size(), std::size_t(2));
        // Three pixels below the top edge there is no node to hit, and a plain click there clears
        // the selection.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, 3));
        QVERIFY(session->Selection().empty());
    }

    void tagsANodeThroughTheUtilityPanel() {
        window->SelectNodes({Node("crate")});
        auto* asCollision = window->findChild<QAbstractButton*>(QStringLiteral("drovik_1016"));
        auto* noShadows = window->findChild<QAbstractButton*>(QStringLiteral("drovik_1062"));
        QVERIFY(asCollision && noShadows);
        // Checked before the panel is touched: the selected crate has to show its present state
        // first, so that the changes below come from the clicks.
        QVERIFY(window->findChild<QAbstractButton*>(QStringLiteral("drovik_1031"))->isChecked());
        Click(asCollision);
        Click(noShadows);
        QVERIFY(asCollision->isChecked());
        QVERIFY(noShadows->isChecked());
        // Read from the node itself, to show that the clicks went past the buttons into the user
        // properties.
        std::string props = UserPropertiesText(Node("crate"));
        QVERIFY2(props.find("type = col3") != std::string::npos, props.c_str());
        QVERIFY2(props.find("nocast = 1") != std::string::npos, props.c_str());
        // The tree may catch up with the new tag a little later, so this check runs the event loop
        // and repeats until the text matches or the time is up.
        QTRY_COMPARE(TreeItem("crate")->text(2), QStringLiteral("col3"));
        qt_test_support::grabToPng(*window, QStringLiteral("scenehost_gui_tagging"));
        // The skin's page shows its skeleton file.
        window->SelectNodes({Node("hero_body")});
        auto* skeleton = window->findChild<QLineEdit*>(QStringLiteral("drovik_1045"));
        QVERIFY(skeleton && skeleton->isVisible());
        QCOMPARE(skeleton->text(), QStringLiteral("hero_root"));
    }

    void exportsThroughTheFileMenuWithTheOptionsDialog() {
        // Answers the request for a file name directly, so no file dialog opens and the first
        // modal window to appear is the exporter's own.
        window->chooseFile = [this](QtMainWindow::FileRequest) { return InDir("all.mdb"); };
        // Armed before the export is triggered, because the options dialog blocks until its button
        // drovik_option_1 is pressed.
        WhenModalOpens([](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Drovik Export Options"));
            Click(dialog->findChild<QAbstractButton*>(QStringLiteral("drovik_option_1")));
        });
        Trigger("actionExport");
        std::vector<std::string> all = PacketTypes(InDir("all.mdb").toStdString());
        QVERIFY(Has(all, "RIGD"));
        QVERIFY(Has(all, "SKIN"));

        window->chooseFile = [this](QtMainWindow::FileRequest) { return InDir("norigid.mdb"); };
        // The progress window shows the stages while the export runs.
        QStringList stages;
        // At interval 0 the timer ticks on every pass of the event loop, so it sees the progress
        // window whenever the export lets events through.
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&stages] {
            QWidget* progress = VisibleTopLevel("drovik_progress_window");
            auto* stage = progress
                              ? progress->findChild<QLabel*>(QStringLiteral("drovik_progress_1007"))
                              : nullptr;
            // A stage is noted when its text is new, so one that stays up over many ticks is
            // recorded and grabbed once.
            if (stage && !stages.contains(stage->text())) {
                stages << stage->text();
                qt_test_support::grabToPng(*progress, QStringLiteral("drovik_progress_window"));
            }
        });
        watch.start(0);
        WhenModalOpens([](QWidget* dialog) {
            qt_test_support::grabToPng(*dialog, QStringLiteral("drovik_options_dialog"));
            auto* rigid = dialog->findChild<QAbstractButton*>(QStringLiteral("drovik_option_1010"));
            QCOMPARE(rigid->text(), QStringLiteral("Placeables (rigid)"));
            // The option must start ticked, since the click below toggles it and is meant to leave
            // the rigid nodes out.
            QVERIFY(rigid->isChecked());
            Click(rigid);
            Click(dialog->findChild<QAbstractButton*>(QStringLiteral("drovik_option_1")));
        });
        Trigger("actionExport");
        watch.stop();
        QVERIFY2(stages.contains(QStringLiteral("Processing SKIN data")),
                 qPrintable(stages.join(',')));
        QVERIFY(!VisibleTopLevel("drovik_progress_window")); // closed with the export
        std::vector<std::string> noRigid = PacketTypes(InDir("norigid.mdb").toStdString());
        QVERIFY(!Has(noRigid, "RIGD"));
        // Shows that the file was readable and that only the rigid packets are gone; the line
        // above would also pass on an unreadable file.
        QVERIFY(Has(noRigid, "SKIN"));

        // Cancel: the exporter's error box, and no file.
        window->chooseFile = [this](QtMainWindow::FileRequest) { return InDir("none.mdb"); };
        QString boxText;
        WhenModalOpens([&boxText](QWidget* dialog) {
            Click(dialog->findChild<QAbstractButton*>(QStringLiteral("drovik_option_2")));
            // Armed after the cancel click, so that it waits for the error box and does not catch
            // the options dialog again.
            WhenModalOpens([&boxText](QWidget* box) {
                // qt_msgbox_label is the object name Qt gives to the text label of a message box.
                // The text is kept for the check below because the box is gone once the export
                // returns.
                boxText = box->windowTitle() + QStringLiteral(": ") +
                          box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
                box->close();
            });
        });
        Trigger("actionExport");
        QCOMPARE(boxText, QStringLiteral("Drovik Error: Drovik Cancelled"));
        QVERIFY(!QFile::exists(InDir("none.mdb")));
        auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("log"));
        QVERIFY(log->toPlainText().contains(QStringLiteral("Drovik: export cancelled")));
    }

    void exportsTheSelectionWithExportSelectedTicked() {
        window->SelectNodes({Node("crate")});
        window->chooseFile = [this](QtMainWindow::FileRequest request) {
            // Only a request to export the selection gets a name. If the action asked for any
            // other kind, it would receive an empty one and no crate.mdb would be written.
            return request == QtMainWindow::FileRequest::ExportSelected ? InDir("crate.mdb")
                                                                        : QString();
        };
        bool ticked = false;
        WhenModalOpens([&ticked](QWidget* dialog) {
            // Read before the dialog is accepted, as the state of the box is what this menu entry
            // has to set by itself.
            ticked = dialog->findChild<QAbstractButton*>(QStringLiteral("drovik_option_1036"))
                         ->isChecked();
            Click(dialog->findChild<QAbstractButton*>(QStringLiteral("drovik_option_1")));
        });
        Trigger("actionExportSelected");
        QVERIFY(ticked);
        std::vector<std::string> types = PacketTypes(InDir("crate.mdb").toStdString());
        QCOMPARE(types, (std::vector<std::string>{"RIGD", "RIGD"})); // the crate's two materials
    }

    void exportsAContainerFileThroughItsSettingsWindow() {
        window->chooseFile = [this](QtMainWindow::FileRequest) { return InDir("scene.kv2"); };
        // Two windows follow each other here, so the buttons are found by window name and text,
        // and "Close" is pressed only once the progress window shows it.
        PressInTurn({{"KovaltSettingsWindow", "Export"}, {"KovaltProgressWindow", "Close"}});
        Trigger("actionExport");
        // Reading the file back with the library checks its content as well as its existence. The
        // result belongs to the caller and is given back with KovaltFreeFile below.
        kovalt2::File* read = KovaltReadEntireFile(InDir("scene.kv2").toUtf8().constData());
        QVERIFY2(read, KovaltGetLastError());
        QVERIFY(KovaltGetFileInfo(read)->MeshCount > 0);
        KovaltFreeFile(read);
    }

    void theTimeSliderPosesTheScene() {
        auto* slider = window->findChild<QSlider*>(QStringLiteral("timeSlider"));
        QVERIFY(slider && slider->isVisible());
        QCOMPARE(slider->maximum(), 30); // 4800 ticks at 160 per frame
        // This must be a copy: the reference taken after the slider has moved shows the new pose,
        // and two references would compare the scene with itself.
        ViewportScene before = window->Viewport()->Scene();
        slider->setValue(15);
        // Frame 15 at 160 ticks per frame is tick 2400, half of the 4800.
        QCOMPARE(session->GetScene().currentTime, 15 * 160);
        const ViewportScene& after = window->Viewport()->Scene();
        // A new pose moves triangles but neither adds nor drops any.
        QCOMPARE(after.triangles.size(), before.triangles.size());
        // The skin follows its keyed bones.
        Box3 was = before.BoundsOf({Node("hero_body")}), now = after.BoundsOf({Node("hero_body")});
        // Adds up how far the two corners of the bounds have moved; more than 0.001 in total
        // counts as following the bones.
        QVERIFY((was.pmin - now.pmin).Length() + (was.pmax - now.pmax).Length() > 1e-3f);
    }

    void runsAScriptLineInTheListener() {
        auto* input = window->findChild<QLineEdit*>(QStringLiteral("listenerInput"));
        auto* output = window->findChild<QPlainTextEdit*>(QStringLiteral("listenerOutput"));
        QTest::keyClicks(input, QStringLiteral("print $crate"));
        QTest::keyClick(input, Qt::Key_Return);
        // The listener repeats the line it was given and puts the result on the next one.
        QCOMPARE(output->toPlainText(), QStringLiteral("print $crate\n$crate"));
        QVERIFY(input->text().isEmpty());
    }

    void savesTheSceneAndLoadsItAgain() {
        window->SelectNodes({Node("floor")});
        auto* editor = window->findChild<QPlainTextEdit*>(QStringLiteral("userProperties"));
        QCOMPARE(editor->toPlainText(), QStringLiteral("type = walk\n"));
        editor->setPlainText(QStringLiteral("type = walk\nnolight = 1\n"));
        // Changing the editor's text is not enough; the node takes it when Apply is clicked, and
        // the document then counts as modified.
        Click(window->findChild<QAbstractButton*>(QStringLiteral("applyUserProperties")));
        QVERIFY(window->isWindowModified());
        window->chooseFile = [this](QtMainWindow::FileRequest) {
            return InDir("saved.scene.json");
        };
        Trigger("actionSaveAs");
        QVERIFY(!window->isWindowModified());
        // Opening the first document again shows that Save As left it alone: its floor must still
        // have only the walk tag.
        window->chooseFile = [this](QtMainWindow::FileRequest) {
            return InDir("examples/example.scene.json");
        };
        Trigger("actionOpen");
        QCOMPARE(UserPropertiesText(Node("floor")), std::string("type = walk\n"));
        auto* recent = window->findChild<QMenu*>(QStringLiteral("menuRecentFiles"));
        // Opened, saved elsewhere and opened again makes three steps but two entries. The example
        // moves back to the front instead of being listed twice, so the saved scene is at index 1.
        QCOMPARE(recent->actions().size(), 2);
        QCOMPARE(recent->actions()[1]->text(), InDir("saved.scene.json"));
        recent->actions()[1]->trigger();
        QCOMPARE(UserPropertiesText(Node("floor")), std::string("type = walk\nnolight = 1\n"));
        QCOMPARE(QString::fromStdString(session->DocumentPath()), InDir("saved.scene.json"));
    }

    void showsARealCharacterInTheViewport() {
        if (!fs::exists(kCharacter))
            QSKIP("the assimp-testmodels package is not installed");
        QVERIFY(window->ImportFile(QString::fromStdString(kCharacter.string())));
        // The import is saved and opened again, so the picture below shows a character that went
        // through the scene document.
        QVERIFY(window->SaveDocumentAs(InDir("character.scene.json")));
        QVERIFY(window->OpenDocument(InDir("character.scene.json")));
        window->SelectNodes({Node("Head")});
        // Lets the pending repaints happen before the window is grabbed.
        QApplication::processEvents();
        QImage shot =
            qt_test_support::grabToPng(*window, QStringLiteral("scenehost_gui_character"));

        QtViewportWidget* viewport = window->Viewport();
        // The picture covers the whole window, while the projected box is in viewport pixels; this
        // offset converts from one to the other.
        QPoint origin = viewport->mapTo(window.get(), QPoint(0, 0));
        ViewportRect box = ProjectedBounds(viewport->Scene().bounds, viewport->Camera(),
                                           viewport->width(), viewport->height());
        QVERIFY(!box.empty);
        // Samples are counted inside and outside the box, and for each how many differ from the
        // backdrop. With 40000 samples inside, more than 5000 must show the model.
        int inside = 0, model = 0, outside = 0, modelOutside = 0;
        // Every second pixel in both directions is enough, which is a quarter of the view: 800 by
        // 600 gives 120000 samples.
        for (int y = 0; y < viewport->height(); y += 2) {
            for (int x = 0; x < viewport->width(); x += 2) {
                QRgb pixel = shot.pixel(origin + QPoint(x, y));
                // The alpha is forced to opaque so that only the colour decides. The row is passed
                // along because the backdrop test takes the height in the view into account.
                bool drawn = !ViewportIsBackdrop(pixel | 0xFF000000u, y, viewport->height());
                bool in = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
                (in ? inside : outside) += 1;
                (in ? model : modelOutside) += drawn;
            }
        }
        // The model covers a good part of its box, and next to nothing lies outside it
        // (the view's caption).
        QVERIFY2(model > inside / 8, qPrintable(QStringLiteral("%1 of %2").arg(model).arg(inside)));
        // Some drawn pixels are allowed outside: of 60000 samples there, fewer than 1200 may
        // differ from the backdrop.
        QVERIFY2(modelOutside < outside / 50,
                 qPrintable(QStringLiteral("%1 of %2").arg(modelOutside).arg(outside)));
    }
};

// Supplies main() with the application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(QtMainWindowTest)
#include "qt_main_window_test.moc"
