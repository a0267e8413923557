// The settings and progress windows on the example scene, driven through their real widgets
// during real exports: edits reach the scene and the file only on Export, Cancel commits
// nothing, the Files menu saves and loads settings files, pop-up help answers F1, and the
// progress window shows the export and stops it on Cancel.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "host/scene/scene_document.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/export/qt/qt_kovalt_settings_window.h"
#include "kovalt_max7/export/qt/qt_kovalt_windows.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"
#include "kovalt_max7/shared/qt/qt_kovalt_popup_help.h"
#include "kovalt_max7/shared/qt/qt_kovalt_progress_window.h"
#include "tests/kovalt_max7/qt/qt_windows_test_support.h"
#include "tests/qt/qt_test_support.h"

using namespace kovalt;
using qt_windows_test::step_driver;
using qt_windows_test::TopLevel;
namespace fs = std::filesystem;

namespace {

// The File settings as the scene stores them now, read through a fresh parse.
struct stored_file_settings {
    // StoredFileSettings fills this struct by position, so the order of the fields has to match
    // its initialiser list.
    bool ExporterInfo;
    bool Rescale;
    float UnitsPerMeter;
    // The position of the slider, not the alignment it stands for, so one key press on the slider
    // changes it by one.
    int32_t Alignment;
    int32_t Compression;
    int32_t WindowWidth, WindowHeight; // of the settings window, stored when it closed
};

// Opens a tool context and a parse context of its own and copies the values out before both are
// destroyed, so the result outlives them. It takes no scene argument: the values come from the
// scene that init() made current. Calling it before and after an export shows what was really
// committed, independent of the state the window held.
stored_file_settings StoredFileSettings() {
    max_tool_context* Tool = create_max_tool_context(false);
    scene_parse_context* Context = create_scene_parse_context(Tool);
    kovalt_settings_node* File = FindCategoryNode(Context->SettingsRoot, FileSettingsId);
    stored_file_settings Stored = {
        GetSettingBool(File, SettingIncludeExporterInfo),
        GetSettingBool(File, SettingRescaleScene),
        GetSettingReal(File, SettingUnitsPerMeter),
        FindSetting(File, SettingObjectAlignment)->Slider.Position,
        GetChoice(File, SettingFileCompression),
        GetSettingInteger(Context->SettingsRoot, SettingMainWindowWidth),
        GetSettingInteger(Context->SettingsRoot, SettingMainWindowHeight)};
    // Teardown runs in reverse order of creation, because the parse context was built on the tool
    // context. File points into the parsed tree and is not to be used past this line.
    destroy_scene_parse_context(Context);
    destroy_max_tool_context(Tool);
    return Stored;
}

// Gives null until the window is on screen, so a driver step can poll it and return false
// meanwhile. Once a first step has seen it exposed, the later steps use the result without a null
// check, up to the click that closes the window.
QtSettingsWindow* Settings() {
    QtSettingsWindow* Window = OpenQtSettingsWindow();
    return Window && Window->isVisible() ? Window : nullptr;
}

// Finds the row by the exact text of its first column and takes the first match. A failed check in
// here returns from this helper alone: the failure is recorded, but the calling step carries on
// with its next line.
void ClickRow(QTreeWidget* List, const QString& Name, Qt::KeyboardModifiers Keys = {}) {
    QList<QTreeWidgetItem*> Found = List->findItems(Name, Qt::MatchExactly, 0);
    QVERIFY2(!Found.isEmpty(), qPrintable(Name));
    QRect Row = List->visualItemRect(Found.first());
    // visualItemRect() answers in viewport coordinates, so the click goes to the viewport. Sent to
    // the list itself, the same point would be off by the height of the header.
    QTest::mouseClick(List->viewport(), Qt::LeftButton, Keys, Row.center());
}

// Both the label and the kind are needed, because one label can carry several controls: "Include
// exporter info" has a check box and a lock toggle. The result is null while no panel is shown.
QWidget* PanelControl(QtSettingsWindow* Window, const char* Label,
                      kovalt_layout_control_kind Kind) {
    return Window->panel() ? Window->panel()->findControl(Label, Kind) : nullptr;
}

// Check boxes draw their own caption and have no QLabel, so they are collected in a second pass.
// The texts therefore come out as labels first, then check boxes, not in screen order. A control
// that is merely scrolled out of view still counts as visible to Qt and is included.
QStringList LabelTexts(QWidget* Panel) {
    QStringList Texts;
    for (QLabel* Label : Panel->findChildren<QLabel*>()) {
        if (Label->isVisible()) {
            Texts << Label->text();
        }
    }
    for (QCheckBox* Box : Panel->findChildren<QCheckBox*>()) {
        if (Box->isVisible()) {
            Texts << Box->text();
        }
    }
    return Texts;
}

// Chooses the entry of a drop-down list the way a keyboard user does.
void ChooseEntry(QComboBox* List, const QString& Entry) {
    int Target = List->findText(Entry);
    // Without this check a missing entry would give the target -1, which the loop below could
    // never reach with the arrow keys.
    QVERIFY(Target >= 0);
    List->setFocus();
    // Moves one entry per key press, towards the target: from index 0 to index 2 it presses Down
    // twice. The entries in between become current on the way, so the window reacts to them too.
    while (List->currentIndex() != Target) {
        QTest::keyClick(List, List->currentIndex() < Target ? Qt::Key_Down : Qt::Key_Up);
    }
}

} // namespace

// A check inside a driver step (which returns whether the step is done): records a failure.
#define CHECK(Condition)                                                                           \
    QTest::qVerify(static_cast<bool>(Condition), #Condition, "", __FILE__, __LINE__)

// The tests share one pattern. export_scene() blocks while the windows run their loops, so a
// step_driver is built first and its steps act on the widgets from timer ticks. What the steps see
// is stored in locals captured by reference and checked after export_scene() returns.
// Driver.finished() then proves that the last step was reached. A last step that closes the window
// is what lets the blocking call return.
class QtSettingsWindowTest : public QObject {
    Q_OBJECT

    fs::path Folder;
    // Replaced before each test, so settings committed by one test do not leak into the next.
    std::unique_ptr<Scene> TheScene;
    QString FilePath(const char* Name) const {
        return QString::fromStdString((Folder / Name).string());
    }

private slots:
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    void initTestCase() {
        QVERIFY(StartQtWindows());
        Folder = fs::temp_directory_path() / ("kovalt-qt-windows-" + std::to_string(getpid()));
        fs::create_directories(Folder);
    }
    void cleanupTestCase() { fs::remove_all(Folder); }
    // Qt Test calls this before each test function. Making the scene current matters because
    // export_scene() and StoredFileSettings() are not told which scene to use.
    void init() {
        std::string Error;
        TheScene = LoadSceneDocument(KOVALT_SOURCE_DIR "/examples/example.scene.json", &Error);
        QVERIFY2(TheScene, Error.c_str());
        TheScene->MakeCurrent();
    }

    // Follows the edits from the widgets to both places they must reach: the scene, read through a
    // fresh parse, and the exported file, read back from disk.
    void exportCommitsTheEditsMadeThroughTheWidgets() {
        stored_file_settings Before = StoredFileSettings();
        // The steps toggle the boxes by clicking, so the results asserted below hold only from
        // this starting state: exporter info on, rescaling off.
        QVERIFY(Before.ExporterInfo && !Before.Rescale);
        QImage EmptyShot, PanelShot, ProgressShot;
        QStringList PanelTexts;
        QString ProgressLog;
        QSize ClientSeen;
        step_driver Driver({
            [&] { return Settings() && QTest::qWaitForWindowExposed(Settings()); },
            [&] {
                QtSettingsWindow* W = Settings();
                // A size different from the stored one, so the width and height saved on closing
                // can be told apart from those the window opened with.
                W->resize(900, 620);
                // Taken before a row is clicked, while no category is selected.
                EmptyShot = qt_test_support::grabToPng(*W, "settings_window_empty");
                ClickRow(W->list(), "File");
                return true;
            },
            [&] {
                QtSettingsWindow* W = Settings();
                auto* Info = qobject_cast<QCheckBox*>(
                    PanelControl(W, "Include exporter info", LayoutCheckbox));
                auto* Rescale = qobject_cast<QCheckBox*>(
                    PanelControl(W, "Rescale scene on export", LayoutCheckbox));
                auto* Units =
                    qobject_cast<QLineEdit*>(PanelControl(W, "Units per Meter", LayoutNumberField));
                auto* Alignment =
                    qobject_cast<QSlider*>(PanelControl(W, "Object alignment", LayoutSlider));
                auto* Compression =
                    qobject_cast<QComboBox*>(PanelControl(W, "File compression", LayoutChoiceList));
                // Returning false makes the driver run this step again on a later tick. That is
                // harmless here, because nothing has been clicked or typed yet.
                if (!Info || !Rescale || !Units || !Alignment || !Compression) {
                    qWarning("a control of the File settings is missing");
                    return false;
                }
                // A check box reacts on its indicator and caption, not on the empty space to their
                // right. Six pixels from the left edge hits the indicator however wide the panel
                // makes the widget.
                QTest::mouseClick(Info, Qt::LeftButton, {}, QPoint(6, Info->height() / 2));
                CHECK(!Units->isEnabled()); // enabled by "Rescale scene on export"
                QTest::mouseClick(Rescale, Qt::LeftButton, {}, QPoint(6, Rescale->height() / 2));
                CHECK(Units->isEnabled());
                // With the old number selected, the typed text replaces it instead of being
                // inserted into it.
                Units->selectAll();
                QTest::keyClicks(Units, "2.5");
                Alignment->setFocus();
                QTest::keyClick(Alignment, Qt::Key_Right);
                ChooseEntry(Compression, "No compression");
                PanelTexts = LabelTexts(W->panel());
                PanelShot = qt_test_support::grabToPng(*W, "settings_window");
                // Read before the export click, since that click closes the window and this is the
                // size expected in the scene afterwards.
                ClientSeen = W->clientArea().size();
                QTest::mouseClick(W->exportButton(), Qt::LeftButton);
                return true;
            },
            [&] {
                QtProgressWindow* P = TopLevel<QtProgressWindow>("KovaltProgressWindow");
                // The button's text serves as the end signal: the step polls until it reads
                // "Close", by which time the log is complete.
                if (!P || P->cancelButton()->text() != "Close") {
                    return false;
                }
                ProgressLog = P->logBox()->toPlainText();
                // The figure as it stands 16 seconds into a long export: dotted, half solid.
                P->state()->DottedCount = 100;
                P->state()->SolidCount = 60;
                ProgressShot = qt_test_support::grabToPng(*P, "progress_window");
                QTest::mouseClick(P->cancelButton(), Qt::LeftButton);
                return true;
            },
        });
        std::string Output = (Folder / "edited.kv2").string();
        QVERIFY(export_scene(Output.c_str(), true, false));
        QVERIFY(Driver.finished());

        // What a person saw: the instruction text first, then the File settings' labels.
        QVERIFY(qt_test_support::distinctColours(EmptyShot) > 8);
        QVERIFY(qt_test_support::distinctColours(PanelShot) > 8);
        for (const char* Label : {"Include exporter info", "Units per Meter", "Object alignment",
                                  "File compression", "Rescale scene on export"}) {
            QVERIFY2(PanelTexts.contains(Label), Label);
        }
        QVERIFY(ProgressLog.contains("Export Complete"));
        QVERIFY(ProgressLog.contains("Packaging file"));

        // A new parse, so the values come from the scene and not from the closed window.
        stored_file_settings After = StoredFileSettings();
        QVERIFY(!After.ExporterInfo);
        QVERIFY(After.Rescale);
        QCOMPARE(After.UnitsPerMeter, 2.5f);
        // One press of the Right key moved the slider by one position.
        QCOMPARE(After.Alignment, Before.Alignment + 1);
        QCOMPARE(After.Compression, OptionNoCompression);
        QCOMPARE(Before.WindowWidth, 640); // opened at its stored size
        QCOMPARE(After.WindowWidth, ClientSeen.width());
        QCOMPARE(After.WindowHeight, ClientSeen.height());
        // The width is the full 900 of the resize, but the client area is lower than the window's
        // 620, so the stored height is that of the client area and not of the window.
        QVERIFY(ClientSeen.width() == 900 && ClientSeen.height() < 620);

        kovalt2::File* Read = KovaltReadEntireFile(Output.c_str());
        QVERIFY2(Read, KovaltGetLastError());
        kovalt2::file_info* Info = KovaltGetFileInfo(Read);
        // Turning the option off leaves the exporter info out of the file altogether, seen as a
        // null pointer. The art tool info is a separate block and must still be there, with the
        // rescaled units.
        QVERIFY(Info && !Info->ExporterInfo);
        QVERIFY(Info->ArtToolInfo);
        QCOMPARE(Info->ArtToolInfo->UnitsPerMeter, 2.5f);
        QVERIFY(Info->MeshCount > 0);
        KovaltFreeFile(Read);
    }

    void cancelCommitsNothingAndWritesNothing() {
        stored_file_settings Before = StoredFileSettings();
        step_driver Driver({
            [&] { return Settings() && QTest::qWaitForWindowExposed(Settings()); },
            [&] {
                QtSettingsWindow* W = Settings();
                ClickRow(W->list(), "File");
                auto* Info = qobject_cast<QCheckBox*>(
                    PanelControl(W, "Include exporter info", LayoutCheckbox));
                CHECK(Info);
                // Gives Cancel an edit to discard. Without it the comparison with the earlier
                // state would prove nothing.
                QTest::mouseClick(Info, Qt::LeftButton, {}, QPoint(6, Info->height() / 2));
                QTest::mouseClick(W->cancelButton(), Qt::LeftButton);
                return true;
            },
        });
        std::string Output = (Folder / "cancelled.kv2").string();
        QVERIFY(!export_scene(Output.c_str(), true, false));
        QVERIFY(Driver.finished());
        QVERIFY(!fs::exists(Output));
        QCOMPARE(StoredFileSettings().ExporterInfo, Before.ExporterInfo);
    }

    // The box is turned off and saved, turned back on, and then the file is loaded. The box can
    // end up off only if the load really brought the saved value back.
    void filesMenuSavesAndLoadsASettingsFile() {
        QString Saved = FilePath("studio.kes");
        // Builds a step that waits for the file dialog, enters the path and accepts it. The path
        // is captured by value, because the step runs long after this call has returned.
        auto Dialog = [](const QString& Path) {
            return [Path] {
                auto* D = TopLevel<QFileDialog>("KovaltFileDialog");
                if (!D) {
                    return false;
                }
                D->selectFile(Path);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(D, "accept");
                return true;
            };
        };
        // Builds a step that triggers one entry of the Files menu: 0 loads a settings file, 1
        // saves one. The action opens a dialog with its own loop, and running it inside the step
        // would keep the driver marked as running, so the step meant to answer the dialog would
        // not start. The zero timer lets the step return first.
        auto Menu = [](int Item) {
            return [Item] {
                QTimer::singleShot(0,
                                   [Item] { Settings()->filesMenu()->actions()[Item]->trigger(); });
                return true;
            };
        };
        // Starts as true, the opposite of the expected result, so the final check cannot pass by
        // default.
        bool InfoAfterLoad = true;
        step_driver Driver({
            [&] { return Settings() && QTest::qWaitForWindowExposed(Settings()); },
            [&] {
                ClickRow(Settings()->list(), "File");
                auto* Info = qobject_cast<QCheckBox*>(
                    PanelControl(Settings(), "Include exporter info", LayoutCheckbox));
                QTest::mouseClick(Info, Qt::LeftButton, {}, QPoint(6, Info->height() / 2));
                return true;
            },
            Menu(1),
            Dialog(Saved),
            [&] {
                // Accepting the dialog does not mean the file is written yet, so the step polls
                // for it before changing the box again.
                if (!QFileInfo::exists(Saved)) {
                    return false;
                }
                // Back to on, then the saved file (off) again.
                ClickRow(Settings()->list(), "File");
                auto* Info = qobject_cast<QCheckBox*>(
                    PanelControl(Settings(), "Include exporter info", LayoutCheckbox));
                QTest::mouseClick(Info, Qt::LeftButton, {}, QPoint(6, Info->height() / 2));
                return true;
            },
            Menu(0),
            Dialog(Saved),
            [&] {
                ClickRow(Settings()->list(), "File");
                auto* Info = qobject_cast<QCheckBox*>(
                    PanelControl(Settings(), "Include exporter info", LayoutCheckbox));
                InfoAfterLoad = Info->isChecked();
                QTest::mouseClick(Settings()->cancelButton(), Qt::LeftButton);
                return true;
            },
        });
        QVERIFY(!export_scene((Folder / "menu.kv2").c_str(), true, false));
        QVERIFY(Driver.finished());
        QVERIFY(QFileInfo(Saved).size() > 16);
        QVERIFY(!InfoAfterLoad);
    }

    // Covers two ways to the help: asking helpAt() directly for a point of the window, and
    // pressing F1 and reading the pop-up that appears.
    void popUpHelpAnswersForControlsColumnsAndMenuItems() {
        QStringList Titles;
        QImage HelpShot;
        // Used as a step twice. It waits for a pop-up, records its title and closes it. Closing
        // matters, because the second use would otherwise find the first pop-up again. Just the
        // first one is grabbed as an image.
        auto ShownHelp = [&] {
            auto* Popup = TopLevel<QtPopupHelp>("KovaltPopupHelp");
            if (Popup) {
                Titles << Popup->title();
                if (HelpShot.isNull()) {
                    HelpShot = qt_test_support::grabToPng(*Popup, "popup_help");
                }
                Popup->close();
            }
            return Popup != nullptr;
        };
        step_driver Driver({
            [&] { return Settings() && QTest::qWaitForWindowExposed(Settings()); },
            [&] {
                QtSettingsWindow* W = Settings();
                ClickRow(W->list(), "File");
                kovalt_help_text Help;
                CHECK(W->helpAt(W->closeWhenCompleteBox()->geometry().center(), &Help, false));
                // Wrapping one side in std::string compares the characters and not addresses.
                CHECK(Help.Title == std::string("Close when complete"));
                CHECK(Help.Text == std::string(CloseWhenCompleteHelp.Text));
                QHeaderView* Header = W->list()->header();
                // The section position is relative to the header, while helpAt() takes window
                // coordinates, hence the mapping. The offset of five pixels moves the point inside
                // the section.
                QPoint OnIncluded = Header->mapTo(
                    W, QPoint(Header->sectionViewportPosition(ColumnIncluded) + 5, 5));
                CHECK(W->helpAt(OnIncluded, &Help, false));
                CHECK(Help.Title == std::string("Included"));
                // The divider is hit halfway between the list's right edge and the panel's left
                // edge. With edges at 300 and 306, for example, that is x = 303.
                QPoint Divider((W->list()->geometry().right() + W->panel()->geometry().left()) / 2,
                               W->list()->geometry().center().y());
                CHECK(W->helpAt(Divider, &Help, false));
                CHECK(Help.Title == std::string("Contents / Settings divider bar"));
                // F1 over a lock toggle of the panel opens the pop-up.
                QWidget* Lock = PanelControl(W, "Include exporter info", LayoutLockToggle);
                CHECK(Lock);
                // Pointer and focus both go to the lock, so the key press and the position refer
                // to the same control.
                QCursor::setPos(Lock->mapToGlobal(Lock->rect().center()));
                Lock->setFocus();
                QTest::keyClick(Lock, Qt::Key_F1);
                return true;
            },
            ShownHelp,
            [&] {
                QMenu* Files = Settings()->filesMenu();
                // Deferred so that the step has returned before F1 is pressed, which leaves the
                // driver free to run the step that reads the pop-up.
                QTimer::singleShot(0, [Files] {
                    Files->popup(Settings()->mapToGlobal(QPoint(10, 10)));
                    // Makes the first entry the current one, so that F1 has an item to explain.
                    Files->setActiveAction(Files->actions()[0]);
                    QTest::keyClick(Files, Qt::Key_F1);
                });
                return true;
            },
            ShownHelp,
            [&] {
                // An open menu takes the mouse input, so it is closed before the Cancel button is
                // clicked.
                Settings()->filesMenu()->close();
                QTest::mouseClick(Settings()->cancelButton(), Qt::LeftButton);
                return true;
            },
        });
        QVERIFY(!export_scene((Folder / "help.kv2").c_str(), true, false));
        QVERIFY(Driver.finished());
        QCOMPARE(Titles, QStringList({"Lock", "Load top-level settings from file"}));
        QVERIFY(qt_test_support::distinctColours(HelpShot) > 4);
    }

    void listNavigationWithEnterDoubleClickBackAndHeaderSorting() {
        QStringList Locations;
        QString FirstByName;
        step_driver Driver({
            [&] { return Settings() && QTest::qWaitForWindowExposed(Settings()); },
            [&] {
                QtSettingsWindow* W = Settings();
                QHeaderView* Header = W->list()->header();
                QTest::mouseClick(Header->viewport(), Qt::LeftButton, {},
                                  QPoint(Header->sectionViewportPosition(ColumnIncluded) + 2, 4));
                FirstByName = W->list()->topLevelItem(0)->text(0); // "File" has no inclusion
                ClickRow(W->list(), "Models");
                QTest::keyClick(W->list(), Qt::Key_Return);
                Locations << W->location()->text();
                CHECK(W->backButton()->isEnabled());
                CHECK(W->emptyPanel()->isVisible()); // nothing selected on the new level
                QTreeWidgetItem* Row = nullptr;      // a model with bones
                // Stops at the first row whose sub-item count is not "0". Row stays null if there
                // is none, which the check after the loop reports.
                for (int Index = 0; Index < W->list()->topLevelItemCount() && !Row; ++Index) {
                    QTreeWidgetItem* Item = W->list()->topLevelItem(Index);
                    Row = Item->text(ColumnSubItems) != "0" ? Item : nullptr;
                }
                CHECK(Row);
                QApplication::processEvents(); // the new rows get their places
                QPoint At = W->list()->visualItemRect(Row).center();
                QTest::mouseClick(W->list()->viewport(), Qt::LeftButton, {}, At);
                QTest::mouseDClick(W->list()->viewport(), Qt::LeftButton, {}, At);
                Locations << W->location()->text();
                QTest::mouseClick(W->backButton(), Qt::LeftButton);
                // Two levels were entered, one with Enter and one with the double click, so two
                // steps back lead to the top, where the button must be disabled.
                QTest::mouseClick(W->backButton(), Qt::LeftButton);
                Locations << W->location()->text();
                CHECK(!W->backButton()->isEnabled());
                QTest::mouseClick(W->cancelButton(), Qt::LeftButton);
                return true;
            },
        });
        QVERIFY(!export_scene((Folder / "navigation.kv2").c_str(), true, false));
        QVERIFY(Driver.finished());
        QCOMPARE(FirstByName, QStringLiteral("Animations")); // "yes" rows first, in name order
        // Has to come before the indexed checks: it returns on a mismatch, so they do not read
        // past the end of the list.
        QCOMPARE(Locations.size(), 3);
        QCOMPARE(Locations[0], QStringLiteral("Settings\\Models"));
        QVERIFY(Locations[1].startsWith("Settings\\Models\\"));
        QCOMPARE(Locations[2], QStringLiteral("Settings"));
    }

    void choicesShowTheirOptionFrameAndNumberFieldsShowTheStoredValue() {
        // If the counting step did not run, both stay at -1 and the final comparison of -1 with -2
        // fails.
        int SlidersBefore = -1, SlidersAfter = -1;
        QString UnitsShown;
        auto VisibleSliders = [] {
            int Count = 0;
            // Visibility is asked relative to the panel, so the count reflects which option frames
            // are shown and not whether the window itself is on screen.
            for (QSlider* Slider : Settings()->panel()->findChildren<QSlider*>()) {
                Count += Slider->isVisibleTo(Settings()->panel()) ? 1 : 0;
            }
            return Count;
        };
        step_driver Driver({
            [&] {
                // Focus moves only within the active window.
                if (!Settings()) {
                    return false;
                }
                Settings()->activateWindow();
                return QTest::qWaitForWindowActive(Settings());
            },
            [&] {
                QtSettingsWindow* W = Settings();
                ClickRow(W->list(), "Animations");
                qt_test_support::grabToPng(*W, "settings_window_animations");
                ClickRow(W->list(), "Textures");
                auto* Format =
                    qobject_cast<QComboBox*>(PanelControl(W, "No alpha", LayoutChoiceList));
                CHECK(Format);
                ChooseEntry(Format, "Vesk0 still-image compression");
                SlidersBefore = VisibleSliders();
                // Same list and same panel as the count before, so the difference comes from the
                // option frame alone.
                ChooseEntry(Format, "Raw RGB 888");
                SlidersAfter = VisibleSliders();
                qt_test_support::grabToPng(*W, "settings_window_textures");

                ClickRow(W->list(), "File");
                auto* Rescale = qobject_cast<QCheckBox*>(
                    PanelControl(Settings(), "Rescale scene on export", LayoutCheckbox));
                // The units field is disabled while rescaling is off, so this has to be switched
                // on before typing.
                QTest::mouseClick(Rescale, Qt::LeftButton, {}, QPoint(6, Rescale->height() / 2));
                auto* Units = qobject_cast<QLineEdit*>(
                    PanelControl(Settings(), "Units per Meter", LayoutNumberField));
                Units->setFocus();
                Units->selectAll();
                QTest::keyClicks(Units, "5000");
                // The typed 5000 is taken over when the field loses the focus. The field then
                // shows the value actually kept, limited to 1000 and written with six decimals.
                Rescale->setFocus(); // the field loses the focus
                UnitsShown = Units->text();
                // The File settings are taller than the panel: it scrolls to its content's end.
                QtRequesterPanel* Panel = Settings()->panel();
                QScrollBar* Bar = Panel->verticalScrollBar();
                CHECK(Bar->maximum() > 0);
                CHECK(Bar->maximum() == LargestScrollY(Panel->scroll()));
                // Scrolling moves the content up by the bar's value: a field at y = 200 must be at
                // y = 170 after the bar is set to 30.
                int Top = Units->y();
                Bar->setValue(30);
                CHECK(Units->y() == Top - 30);
                QTest::keyClick(Bar, Qt::Key_End);
                // The panel keeps its own scroll position, which has to follow the bar when the
                // bar is moved by the keyboard.
                CHECK(Panel->scroll().Y == Bar->maximum());
                QTest::mouseClick(Settings()->cancelButton(), Qt::LeftButton);
                return true;
            },
        });
        QVERIFY(!export_scene((Folder / "choice.kv2").c_str(), true, false));
        QVERIFY(Driver.finished());
        QCOMPARE(SlidersAfter, SlidersBefore - 1); // the Vesk option's "Compression" slider
        QCOMPARE(UnitsShown, QStringLiteral("1000.000000"));
    }

    void questionsDefaultToNoAndBoxesCarryTheirCaptions() {
        QStringList Captions;
        // Must be called before the box is opened, because the call that opens it does not return
        // until it is answered. The timer fires inside the box's own loop, notes the caption and
        // presses the key. If no message box is up by then, no caption is added and the comparison
        // at the end fails.
        auto Answer = [&](Qt::Key Key) {
            QTimer::singleShot(20, [&Captions, Key] {
                auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (Box) {
                    Captions << Box->windowTitle();
                    QTest::keyClick(Box, Key);
                }
            });
        };
        // Return presses the default button, so the false result below shows that No is the
        // default.
        Answer(Qt::Key_Return);
        QVERIFY(!AskYesNo(nullptr, "Overwrite %s?", "normals.tga"));
        Answer(Qt::Key_Y);
        QVERIFY(AskYesNo(nullptr, "Overwrite %s?", "normals.tga"));
        Answer(Qt::Key_Return);
        ShowNotification(nullptr, "Done");
        Answer(Qt::Key_Return);
        ShowFatalError(nullptr, "Unable to read settings file");
        // Four boxes in the order they were opened, so a box that was missed or carried the wrong
        // caption shows up here.
        QCOMPARE(Captions, QStringList({"Kovalt Query", "Kovalt Query", "Kovalt Notification",
                                        "Kovalt Fatal Error"}));
    }

    void progressCancelStopsTheExportWithNothingWritten() {
        QString LogSeen, StageSeen;
        step_driver Driver({
            [&] { return Settings() && QTest::qWaitForWindowExposed(Settings()); },
            [&] {
                QTest::mouseClick(Settings()->exportButton(), Qt::LeftButton);
                return true;
            },
            [&] {
                QtProgressWindow* P = TopLevel<QtProgressWindow>("KovaltProgressWindow");
                // Two line breaks in the log mean that the export is under way, so Cancel
                // interrupts real work and not a window that has just opened.
                if (!P || P->logBox()->toPlainText().count('\n') < 2) {
                    return false;
                }
                LogSeen = P->logBox()->toPlainText();
                StageSeen = QString::fromUtf8(P->state()->Stage);
                CHECK(LogSeen.contains(StageSeen));
                CHECK(P->windowTitle() == QString::fromUtf8(P->state()->Title));
                QTest::mouseClick(P->cancelButton(), Qt::LeftButton);
                // The button goes grey as soon as it is clicked, while the window is still there,
                // so the request cannot be made twice.
                CHECK(!P->cancelButton()->isEnabled());
                return true;
            },
        });
        std::string Output = (Folder / "stopped.kv2").string();
        QVERIFY(!export_scene(Output.c_str(), true, false));
        QVERIFY(Driver.finished());
        QVERIFY(!fs::exists(Output));
        QVERIFY(LogSeen.startsWith("Textures"));
        QVERIFY(!StageSeen.isEmpty());
        // The folder is shared by all tests, so files such as "edited.kv2" may be present. An
        // entry fails the check only if it has both the stem "stopped" and the extension ".kv2".
        for (const fs::directory_entry& Entry : fs::directory_iterator(Folder)) {
            QVERIFY2(Entry.path().extension() != ".kv2" || Entry.path().stem() != "stopped",
                     Entry.path().c_str());
        }
    }
};

// Generates main(), which creates the application object and runs the private slots. The .moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(QtSettingsWindowTest)
#include "qt_settings_window_test.moc"
