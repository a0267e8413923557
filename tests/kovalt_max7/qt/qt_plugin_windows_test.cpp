// The plug-in as the host loads it: an export without prompts never loads the windows module;
// one with prompts loads it, shows the settings window and the progress window through it, and
// writes the file once the user chose Export.
#include <QCheckBox>
#include <QPushButton>
#include <QtTest>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "host/scene/plugin_registry.h"
#include "host/scene/scene_document.h"
#include "kovalt2/lib/kovalt2.h"
#include "tests/kovalt_max7/qt/qt_windows_test_support.h"

using qt_windows_test::step_driver;
using qt_windows_test::TopLevel;
namespace fs = std::filesystem;

namespace {

// The path is fixed at build time and has to name the very file the plug-in loads. With another
// path the lookup below would find nothing, and the checks that the module is unloaded would pass
// without proving anything.
const char* const WindowsModule = KOVALT_PLUGIN_DIR "/kovalt_max7/qt_kovalt_max7.so";

// RTLD_NOLOAD makes dlopen return a handle only if the module is already in the process, so asking
// never loads it. A successful lookup still adds a reference, which has to be given back.
bool WindowsModuleLoaded() {
    void* Module = dlopen(WindowsModule, RTLD_NOW | RTLD_NOLOAD);
    if (Module) {
        dlclose(Module); // only the reference taken here
    }
    return Module != nullptr;
}

// Matches the exact text and skips hidden buttons, so a step can poll for a button that appears
// later. Returns null when there is no match.
QPushButton* Button(QWidget* Window, const QString& Text) {
    for (QPushButton* Candidate : Window->findChildren<QPushButton*>()) {
        if (Candidate->text() == Text && Candidate->isVisible()) {
            return Candidate;
        }
    }
    return nullptr;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one process, registry and
// scene. The export without prompts has to stay ahead of those with prompts, because the module is
// still loaded after such an export returns.
class QtPluginWindowsTest : public QObject {
    Q_OBJECT

    fs::path Folder;
    PluginRegistry Registry;
    std::unique_ptr<Scene> TheScene;

    // Returns -1 if no exporter is found for the extension, which matches neither TRUE nor FALSE,
    // so the comparison fails whichever result a test expects.
    int Export(const fs::path& Output, bool Prompts) {
        std::unique_ptr<SceneExport> Exporter = Registry.CreateExporterFor("kv2", nullptr);
        if (!Exporter) {
            return -1;
        }
        // The host's flag means "suppress prompts", the reverse of Prompts: true is passed as
        // FALSE.
        return Exporter->DoExport(Output.c_str(), &TheScene->GetExpInterface(),
                                  &TheScene->GetInterface(), Prompts ? FALSE : TRUE, 0);
    }

private slots:
    void initTestCase() {
        // The process id keeps runs at the same time from sharing a folder.
        Folder = fs::temp_directory_path() / ("kovalt-plugin-windows-" + std::to_string(getpid()));
        fs::create_directories(Folder);
        std::string Problem;
        QVERIFY2(Registry.LoadLibrary(KOVALT_PLUGIN_DIR "/kovalt_max7.so", &Problem),
                 Problem.c_str());
        std::string Error;
        TheScene = LoadSceneDocument(KOVALT_SOURCE_DIR "/examples/example.scene.json", &Error);
        QVERIFY2(TheScene, Error.c_str());
        TheScene->MakeCurrent();
    }
    void cleanupTestCase() { fs::remove_all(Folder); }

    void exportWithoutPromptsLeavesTheWindowsModuleUnloaded() {
        // Checked before the export too, so that the second check speaks for the export alone.
        QVERIFY(!WindowsModuleLoaded());
        QCOMPARE(Export(Folder / "quiet.kv2", false), TRUE);
        QVERIFY(fs::exists(Folder / "quiet.kv2"));
        QVERIFY(!WindowsModuleLoaded());
    }

    void exportWithPromptsRunsTheWindowsOfTheModule() {
        bool SawSettings = false, SawProgress = false;
        // The driver is set up before Export, which returns only after its windows are answered. A
        // step returns false while its window or button is not ready and true once it has acted.
        // Steps record what they see in flags, because QVERIFY leaves with a plain return that a
        // function returning bool cannot use.
        step_driver Driver({
            [&] {
                QWidget* Settings = TopLevel("KovaltSettingsWindow");
                if (!Settings || !QTest::qWaitForWindowExposed(Settings)) {
                    return false;
                }
                SawSettings = Settings->windowTitle() == "Kovalt Export Settings";
                QTest::mouseClick(Button(Settings, "Export"), Qt::LeftButton);
                return true;
            },
            [&] {
                QWidget* Progress = TopLevel("KovaltProgressWindow");
                QPushButton* Close = Progress ? Button(Progress, "Close") : nullptr;
                if (!Close) {
                    return false;
                }
                SawProgress = Progress->windowTitle() == "Kovalt 2.6.0.10 is Exporting a KV2 File";
                QTest::mouseClick(Close, Qt::LeftButton);
                return true;
            },
        });
        fs::path Output = Folder / "prompted.kv2";
        QCOMPARE(Export(Output, true), TRUE);
        QVERIFY(Driver.finished());
        QVERIFY(SawSettings);
        QVERIFY(SawProgress);
        QVERIFY(WindowsModuleLoaded());
        kovalt2::File* Read = KovaltReadEntireFile(Output.c_str());
        QVERIFY2(Read, KovaltGetLastError());
        QVERIFY(KovaltGetFileInfo(Read)->MeshCount > 0);
        KovaltFreeFile(Read);
    }

    // A host with windows of its own gives its main window as the handle: the exporter's
    // windows disable it while they are open and enable it again afterwards.
    void theHostWindowWaitsWhileTheExportersWindowsAreOpen() {
        QWidget Host;
        Host.setObjectName("HostMainWindow");
        Host.resize(800, 600);
        Host.show();
        TheScene->GetInterface().SetMAXHWnd(reinterpret_cast<HWND>(&Host));
        // Starts as true so that the check below fails if the step never runs.
        bool HostEnabledWhileOpen = true;
        step_driver Driver({
            [&] {
                QWidget* Settings = TopLevel("KovaltSettingsWindow");
                if (!Settings) {
                    return false;
                }
                // Read before Cancel is clicked, since closing the window enables the host again.
                HostEnabledWhileOpen = Host.isEnabled();
                QTest::mouseClick(Button(Settings, "Cancel"), Qt::LeftButton);
                return true;
            },
        });
        QCOMPARE(Export(Folder / "hosted.kv2", true), FALSE);
        // The scene outlives Host, a local of this test, so it must not keep the pointer.
        TheScene->GetInterface().SetMAXHWnd(nullptr);
        QVERIFY(Driver.finished());
        QVERIFY(!HostEnabledWhileOpen);
        QVERIFY(Host.isEnabled());
        QVERIFY(!fs::exists(Folder / "hosted.kv2"));
    }

    // "Minimize until complete" takes the host window down with the progress window; the wait
    // for "Close" brings the host back as it was.
    void minimizeUntilCompleteRestoresTheHostWindowAtTheEnd() {
        QWidget Host;
        Host.resize(800, 600);
        // Starts maximized so that coming back at normal size would show as a failure.
        Host.showMaximized();
        TheScene->GetInterface().SetMAXHWnd(reinterpret_cast<HWND>(&Host));
        bool HostMinimized = false, HostBackMaximized = false;
        step_driver Driver({
            [&] {
                QWidget* Settings = TopLevel("KovaltSettingsWindow");
                if (Settings) {
                    QTest::mouseClick(Button(Settings, "Export"), Qt::LeftButton);
                }
                return Settings != nullptr;
            },
            [&] {
                QWidget* Progress = TopLevel("KovaltProgressWindow");
                QPushButton* Minimize =
                    Progress ? Button(Progress, "Minimize until complete") : nullptr;
                // The button can be visible yet disabled, and a click would then do nothing, so
                // the step waits.
                if (!Minimize || !Minimize->isEnabled()) {
                    return false;
                }
                QTest::mouseClick(Minimize, Qt::LeftButton);
                HostMinimized = Host.isMinimized();
                return true;
            },
            [&] {
                QWidget* Progress = TopLevel("KovaltProgressWindow");
                QPushButton* Close = Progress ? Button(Progress, "Close") : nullptr;
                if (!Close) {
                    return false;
                }
                // Qt keeps window states as flags, and a minimized window can still count as
                // maximized, so both are checked.
                HostBackMaximized = Host.isMaximized() && !Host.isMinimized();
                QTest::mouseClick(Close, Qt::LeftButton);
                return true;
            },
        });
        QCOMPARE(Export(Folder / "minimized.kv2", true), TRUE);
        TheScene->GetInterface().SetMAXHWnd(nullptr);
        QVERIFY(Driver.finished());
        QVERIFY(HostMinimized);
        QVERIFY(HostBackMaximized);
        QVERIFY(Host.isEnabled());
    }
};

QTEST_MAIN(QtPluginWindowsTest)
#include "qt_plugin_windows_test.moc"
