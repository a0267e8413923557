// The state behind the host's window, without a window toolkit: the open scene document, the
// loaded plug-ins and their utility panels, the selection, the recent files, the listener and
// the operations of the File menu. The window's views draw it and call these operations.
#pragma once

#include "host/gui/recent_files.h"
#include "host/scene/plugin_registry.h"
#include "host/scene/scene.h"
#include "host/scene/scene_import.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UtilityObj;

struct ExportOutcome {
    bool ok = false;
    int result = 0;      // what the exporter returned (1 success, 2 cancelled)
    std::string message; // a line for the log
};

class GuiSession : private IUtil {
public:
    explicit GuiSession(const std::string& pluginFolder);
    ~GuiSession() override;
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    Scene& GetScene() { return *scene; }
    Interface& GetInterface() { return scene->GetInterface(); }
    // The scene document's path; empty for an imported or new scene not saved yet.
    const std::string& DocumentPath() const { return scene->filePath; }
    const std::vector<std::string>& PluginProblems() const { return pluginProblems; }

    // Each replaces the scene only on success; `error` says why not.
    bool Open(const std::string& path, std::string* error);
    bool Import(const std::string& path, std::string* error, ImportReport* report = nullptr);
    bool Save(std::string* error);
    bool SaveAs(const std::string& path, std::string* error);
    // True when the scene differs from its document as last opened or saved.
    bool Modified();

    // The exporter is chosen by the extension; `selectedOnly` exports the selection.
    ExportOutcome Export(const std::string& path, bool selectedOnly, bool showPrompts);
    // Extensions of the loaded exporters, with their descriptions ("mdb", "Rhunvale").
    std::vector<std::pair<std::string, std::string>> ExportFormats() const;

    std::vector<INode*> Selection();
    // Makes these nodes the host's selection and tells the utility panels.
    void SetSelection(const std::vector<INode*>& nodes);

    // Runs one script line; returns what it printed (an error ends with "-- message").
    std::string RunListenerLine(const std::string& line, bool* ok = nullptr);

    // The windows plug-ins open their pages in (opaque handles of the window system).
    void SetWindows(HWND mainWindow, HWND commandPanel);
    // Opens (or closes) every utility panel of the loaded plug-ins on the current scene.
    void OpenUtilities();
    void CloseUtilities();
    bool UtilitiesOpen() const { return !openUtilities.empty(); }

    RecentFiles recent;
    // Called after the scene was replaced (open, import) or changed by the listener.
    std::function<void()> onSceneChanged;

private:
    void CloseUtility() override;
    void Replace(std::unique_ptr<Scene> next);
    void RememberSaved();

    PluginRegistry registry; // outlives every scene and every object its plug-ins made
    std::vector<std::string> pluginProblems;
    std::unique_ptr<Scene> scene;
    std::string savedText;
    std::vector<UtilityObj*> openUtilities;
    HWND mainWindow = nullptr;
    HWND commandPanel = nullptr;
};
