/*
 * Gives plug-ins access to the open scene by forwarding to the Scene that Interface holds by
 * reference. Time, animation range, file path and materials live in that scene and selection is a
 * flag on each node, so none of it is cached here. Interface itself keeps only host state such as
 * window handles, rollup records and named options. The free functions find their scene through
 * Scene::Current() on each call, and the getters use fixed fallbacks when there is none.
 */
#include "host/sdk/interface.h"

#include "host/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

COLORREF IColorManager::GetColor(int colorId) const {
    // A neutral grey ramp by identifier: light backgrounds, dark text.
    static const COLORREF palette[] = {0xC8C8C8, 0x000000, 0xFFFFFF, 0x808080,
                                       0xA0A0A0, 0x404040, 0xE0E0E0, 0x202020};
    // The sign is dropped and the identifier wraps over the eight entries: 10 and -10 both pick
    // entry 2, 0xFFFFFF.
    return palette[std::size_t(colorId < 0 ? -colorId : colorId) % std::size(palette)];
}

// Adding 1 keeps black, whose value is 0, from becoming a null handle.
HBRUSH IColorManager::GetBrush(int colorId) const {
    // Brushes are identified by their colour without a window system.
    return reinterpret_cast<HBRUSH>(std::uintptr_t(GetColor(colorId)) + 1);
}

IColorManager* GetColorManager() {
    static IColorManager manager;
    return &manager;
}

INode* Interface::GetRootNode() const {
    return scene_.GetRootNode();
}

Interval Interface::GetAnimRange() const {
    return scene_.animRange;
}

void Interface::SetAnimRange(const Interval& range) {
    scene_.animRange = range;
}

TimeValue Interface::GetTime() const {
    return scene_.currentTime;
}

void Interface::SetTime(TimeValue t) {
    scene_.currentTime = t;
}

MSTR Interface::GetCurFileName() const {
    CStr file, ext;
    // The extension keeps its dot, so joining the two parts restores "base.ext".
    SplitFilename(CStr(scene_.filePath), nullptr, &file, &ext);
    return file + ext;
}

MSTR Interface::GetCurFilePath() const {
    return MSTR(scene_.filePath);
}

int Interface::GetSelNodeCount() const {
    int n = 0;
    for (INode* node : scene_.Nodes())
        n += node->Selected();
    return n;
}

// The index counts down only at selected nodes, because the && skips the decrement for the others.
// With i = 1 the first selected node lowers it to 0 and the second is returned. A negative or too
// large index gives null.
INode* Interface::GetSelNode(int i) const {
    for (INode* node : scene_.Nodes())
        if (node->Selected() && i-- == 0)
            return node;
    return nullptr;
}

// Clearing comes first so the new node survives it; a null node with clearSelection set just
// empties the selection.
void Interface::SelectNode(INode* node, int clearSelection) {
    if (clearSelection)
        ClearNodeSelection();
    if (node)
        node->SetSelected(true);
}

void Interface::DeselectNode(INode* node) {
    if (node)
        node->SetSelected(false);
}

void Interface::ClearNodeSelection() {
    for (INode* node : scene_.Nodes())
        node->SetSelected(false);
}

INode* Interface::GetINodeByName(const char* name) const {
    return scene_.FindNode(name);
}

MtlBaseLib& Interface::GetSceneMtls() const {
    return scene_.materials;
}

HWND Interface::GetMAXHWnd() const {
    if (mainWindow_)
        return mainWindow_;
    // A stable, non-null handle standing for the main window.
    return reinterpret_cast<HWND>(const_cast<Interface*>(this));
}

void Interface::RegisterDlgWnd(HWND window) {
    if (window && !IsDlgWndRegistered(window))
        registered_.push_back(window);
}

int Interface::UnRegisterDlgWnd(HWND window) {
    auto before = registered_.size();
    // The size changes only if the window was registered, which makes the result 1 or 0.
    std::erase(registered_, window);
    return before != registered_.size();
}

bool Interface::IsDlgWndRegistered(HWND window) const {
    return std::find(registered_.begin(), registered_.end(), window) != registered_.end();
}

HWND Interface::AddRollupPage(HINSTANCE instance, int dialogTemplate, DLGPROC proc,
                              const char* title, LPARAM param, DWORD flags, int category) {
    RollupPage page;
    // Handles run 0x1000, 0x1010 and so on and are not reused after a deletion, so an old handle
    // cannot match a newer page.
    page.window = reinterpret_cast<HWND>(nextWindow_);
    nextWindow_ += 0x10;
    page.instance = instance;
    page.dialogTemplate = dialogTemplate;
    page.proc = proc;
    page.title = title;
    page.param = param;
    page.flags = flags;
    page.category = category;
    rollups_.push_back(page);
    return page.window;
}

void Interface::DeleteRollupPage(HWND page) {
    std::erase_if(rollups_, [&](const RollupPage& p) { return p.window == page; });
    // A plug-in may also have registered its page for keyboard handling, so that entry goes too.
    UnRegisterDlgWnd(page);
}

void Interface::RollupMouseMessage(HWND, UINT, WPARAM, LPARAM) {}

// When the option was not set, value stays untouched and a caller's preset default survives.
BOOL Interface::GetExportOption(const char* name, BOOL& value) const {
    auto it = options_.find(name ? name : "");
    if (it == options_.end())
        return FALSE;
    value = it->second;
    return TRUE;
}

void Interface::SetExportOption(const char* name, BOOL value) {
    options_[name ? name : ""] = value;
}

Interface* GetCOREInterface() {
    Scene* s = Scene::Current();
    return s ? &s->GetInterface() : nullptr;
}

int GetTicksPerFrame() {
    Scene* s = Scene::Current();
    return s ? s->ticksPerFrame : 160;
}

void SetTicksPerFrame(int ticks) {
    if (Scene* s = Scene::Current(); s && ticks > 0)
        s->ticksPerFrame = ticks;
}

int GetFrameRate() {
    // The lower bound of 1 prevents a division by zero.
    return TIME_TICKSPERSEC / std::max(GetTicksPerFrame(), 1);
}

void SetFrameRate(int framesPerSecond) {
    // Integer division drops the remainder, so GetFrameRate may report a different rate than the
    // one set here.
    if (framesPerSecond > 0)
        SetTicksPerFrame(std::max(TIME_TICKSPERSEC / framesPerSecond, 1));
}

double GetMasterScale(int type) {
    Scene* s = Scene::Current();
    // Without a scene one unit counts as a centimetre, so UNITS_MILLIMETERS yields 10.
    double meters = s ? s->unitMeters : 0.01;
    switch (type) {
    case UNITS_INCHES:
        return meters / 0.0254;
    case UNITS_FEET:
        return meters / 0.3048;
    case UNITS_MILES:
        return meters / 1609.344;
    case UNITS_MILLIMETERS:
        return meters * 1000.0;
    case UNITS_CENTIMETERS:
        return meters * 100.0;
    case UNITS_KILOMETERS:
        return meters / 1000.0;
    // Serves UNITS_METERS as well as unknown types.
    default:
        return meters;
    }
}

void CenterWindow(HWND, HWND) {}
