// The host's interface to plug-ins: the open scene, time, units, selection, materials,
// the main window and the user-interface services plug-ins ask for.
#pragma once

#include "host/sdk/cstr.h"
#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <map>
#include <string>
#include <vector>

class INode;
class MtlBaseLib;
class Scene;

// Return values of a tree enumeration callback.
constexpr int TREE_CONTINUE = 0;
constexpr int TREE_IGNORECHILDREN = 1;
constexpr int TREE_ABORT = 2;

class ITreeEnumProc {
public:
    virtual ~ITreeEnumProc() = default;
    virtual int callback(INode* node) = 0;
};

class IScene {
public:
    virtual ~IScene() = default;
    // Visits every node but the root, parents before children, children in order.
    // Returns 0 when the callback aborted, 1 otherwise.
    virtual int EnumTree(ITreeEnumProc* proc) = 0;
};

// What an exporter receives besides the interface: the scene to enumerate.
class ExpInterface {
public:
    IScene* theScene = nullptr;
};

// What a utility panel receives to talk to its host panel.
class IUtil {
public:
    virtual ~IUtil() = default;
    virtual void CloseUtility() = 0;
};

// Units of GetMasterScale.
constexpr int UNITS_INCHES = 0;
constexpr int UNITS_FEET = 1;
constexpr int UNITS_MILES = 2;
constexpr int UNITS_MILLIMETERS = 3;
constexpr int UNITS_CENTIMETERS = 4;
constexpr int UNITS_METERS = 5;
constexpr int UNITS_KILOMETERS = 6;

constexpr int ROLLUP_CAT_STANDARD = 4000;

// A rollup page that a plug-in added to the host's panel.
struct RollupPage {
    HWND window = nullptr;
    HINSTANCE instance = nullptr;
    int dialogTemplate = 0;
    DLGPROC proc = nullptr;
    MSTR title;
    LPARAM param = 0;
    DWORD flags = 0;
    int category = ROLLUP_CAT_STANDARD;
};

// Colours of the host's user interface.
class IColorManager {
public:
    COLORREF GetColor(int colorId) const;
    HBRUSH GetBrush(int colorId) const;
};
IColorManager* GetColorManager();

class Interface {
public:
    explicit Interface(Scene& scene) : scene_(scene) {}
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    Scene& GetScene() const { return scene_; }
    INode* GetRootNode() const;
    Interval GetAnimRange() const;
    void SetAnimRange(const Interval& range);
    TimeValue GetTime() const;
    void SetTime(TimeValue t);
    // The scene document's name without folder, and its full path.
    MSTR GetCurFileName() const;
    MSTR GetCurFilePath() const;

    int GetSelNodeCount() const;
    INode* GetSelNode(int i) const;
    void SelectNode(INode* node, int clearSelection = 1);
    void DeselectNode(INode* node);
    void ClearNodeSelection();
    INode* GetINodeByName(const char* name) const;

    MtlBaseLib& GetSceneMtls() const;

    // The main window: an opaque handle, the parent of plug-in windows. A windowed host sets
    // its own window; without one the handle only stands for it.
    HWND GetMAXHWnd() const;
    void SetMAXHWnd(HWND window) { mainWindow_ = window; }
    // True when a windowed host set its main window (plug-ins may then open windows).
    bool HasMainWindow() const { return mainWindow_ != nullptr; }
    // The window utility panels show their rollup pages in; null without a window system.
    HWND GetCommandPanelHWnd() const { return commandPanel_; }
    void SetCommandPanelHWnd(HWND window) { commandPanel_ = window; }

    // Modeless windows that want the host's keyboard handling.
    void RegisterDlgWnd(HWND window);
    int UnRegisterDlgWnd(HWND window);
    bool IsDlgWndRegistered(HWND window) const;
    // Rollup pages of the command panel. Without a window system the page is recorded
    // and gets a handle of its own, so plug-in logic runs the same.
    HWND AddRollupPage(HINSTANCE instance, int dialogTemplate, DLGPROC proc, const char* title,
                       LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD);
    void DeleteRollupPage(HWND page);
    const std::vector<RollupPage>& RollupPages() const { return rollups_; }
    void RollupMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void DisableAccelerators() { accelerators_ = false; }
    void EnableAccelerators() { accelerators_ = true; }
    bool AcceleratorsEnabled() const { return accelerators_; }

    // Named on/off options given to this run of the host (scenehost --option NAME=on|off);
    // plug-ins may read them where they would otherwise ask the user.
    BOOL GetExportOption(const char* name, BOOL& value) const;
    void SetExportOption(const char* name, BOOL value);
    void ClearExportOptions() { options_.clear(); }

private:
    Scene& scene_;
    std::vector<HWND> registered_;
    std::vector<RollupPage> rollups_;
    std::map<std::string, BOOL> options_;
    std::uintptr_t nextWindow_ = 0x1000;
    HWND mainWindow_ = nullptr;
    HWND commandPanel_ = nullptr;
    bool accelerators_ = true;
};

// The interface of the current scene (see Scene::MakeCurrent); null when none is open.
Interface* GetCOREInterface();

// Time and units of the current scene.
int GetTicksPerFrame();
void SetTicksPerFrame(int ticks);
int GetFrameRate();
void SetFrameRate(int framesPerSecond);
// The length of one scene unit in the given unit.
double GetMasterScale(int type);

// Centres a window on another; nothing to do without a window system.
void CenterWindow(HWND window, HWND parent);
