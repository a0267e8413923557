/*
 * Holds the state behind the GUI: the current scene, the loaded plug-ins, the open utility panels
 * and the text of the scene as last saved. Open and Import both go through Replace, which closes
 * the utilities, swaps the scene and opens them again. Unsaved changes are found by writing the
 * scene to text and comparing it with the saved text, so no edit has to set a flag. Exports and
 * utilities are created from the plug-in registry when asked for.
 */
#include "host/gui/gui_session.h"

#include "host/scene/scene_document.h"
#include "host/scene/script_runner.h"
#include "host/sdk/max.h"
#include "host/sdk/maxscript.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Only collects text; RunListenerLine installs it and puts the earlier stream back.
class CapturedOutput : public CharStream {
public:
    void puts(const char* text) override { captured += text; }
    std::string captured;
};

std::string FolderOf(const std::string& path) {
    return path.empty() ? std::string() : fs::path(path).parent_path().string();
}
} // namespace

GuiSession::GuiSession(const std::string& pluginFolder) : scene(std::make_unique<Scene>()) {
    // The scene is made current before the plug-ins load, so code that runs while they load finds
    // a current scene. The saved text is taken last, so a new session starts out unmodified.
    scene->MakeCurrent();
    // Plug-ins register their script functions and install their windows as they load.
    registry.LoadDirectory(pluginFolder, &pluginProblems);
    RememberSaved();
}

GuiSession::~GuiSession() {
    // Runs before the members are destroyed, so the utilities end while the scene and the plug-in
    // registry still exist.
    CloseUtilities();
}

void GuiSession::RememberSaved() {
    savedText = SceneDocumentText(*scene, FolderOf(scene->filePath));
}

// Writes the whole scene out on each call, so the cost grows with the scene. A change that is
// undone by hand counts as unmodified again.
bool GuiSession::Modified() {
    return SceneDocumentText(*scene, FolderOf(scene->filePath)) != savedText;
}

// Assigning the new scene destroys the old one, so the utilities must be closed first, while its
// nodes still exist. They are reopened only once the new scene is current, and only if they were
// open before.
void GuiSession::Replace(std::unique_ptr<Scene> next) {
    bool utilities = UtilitiesOpen();
    CloseUtilities();
    scene = std::move(next);
    scene->MakeCurrent();
    RememberSaved();
    if (utilities)
        OpenUtilities();
    if (onSceneChanged)
        onSceneChanged();
}

bool GuiSession::Open(const std::string& path, std::string* error) {
    // Loads into a separate scene, so a file that fails to load leaves the current scene and its
    // utilities as they were.
    auto loaded = LoadSceneDocument(path, error);
    if (!loaded)
        return false;
    Replace(std::move(loaded));
    recent.Add(fs::absolute(path).string());
    return true;
}

bool GuiSession::Import(const std::string& path, std::string* error, ImportReport* report) {
    ImportReport ignored;
    auto imported = ImportSceneFile(path, report ? report : &ignored, error);
    if (!imported)
        return false;
    // An imported scene has no document until it is saved.
    imported->filePath.clear();
    Replace(std::move(imported));
    // Must follow Replace, which has just recorded the imported scene as saved. With the text
    // emptied, Modified reports the import as unsaved.
    savedText.clear(); // nothing of it is saved yet
    return true;
}

bool GuiSession::Save(std::string* error) {
    if (scene->filePath.empty()) {
        *error = "the scene has no document yet: use Save As";
        return false;
    }
    return SaveAs(scene->filePath, error);
}

// When writing fails, the saved text and the recent list stay as they were, so the scene still
// counts as modified.
bool GuiSession::SaveAs(const std::string& path, std::string* error) {
    if (!SaveSceneDocument(*scene, path, error))
        return false;
    RememberSaved();
    recent.Add(fs::absolute(path).string());
    return true;
}

ExportOutcome GuiSession::Export(const std::string& path, bool selectedOnly, bool showPrompts) {
    ExportOutcome outcome;
    std::string ext = FileExtension(path);
    int extIndex = 0;
    ClassDesc* desc = nullptr;
    std::unique_ptr<SceneExport> exporter = registry.CreateExporterFor(ext, &extIndex, &desc);
    if (!exporter) {
        outcome.message = "No loaded exporter writes ." + ext + " files";
        return outcome;
    }
    DWORD options = selectedOnly ? SCENE_EXPORT_SELECTED : 0;
    // DoExport takes the opposite sense, whether to suppress prompts, hence the swapped TRUE and
    // FALSE. It returns 1 for success and 2 for a cancelled export; other results are reported as
    // failure with their number.
    outcome.result = exporter->DoExport(path.c_str(), &scene->GetExpInterface(), &GetInterface(),
                                        showPrompts ? FALSE : TRUE, options);
    outcome.ok = outcome.result == 1;
    std::string name = desc->ClassName();
    if (outcome.ok)
        outcome.message = "Exported " + path + " with " + name;
    else if (outcome.result == 2)
        outcome.message = name + ": export cancelled";
    else
        outcome.message = name + " reported failure (" + std::to_string(outcome.result) + ")";
    return outcome;
}

// Gives one pair for each extension, so an exporter with two extensions appears twice with the
// same description.
std::vector<std::pair<std::string, std::string>> GuiSession::ExportFormats() const {
    std::vector<std::pair<std::string, std::string>> formats;
    for (ClassDesc* desc : registry.ClassesOf(SCENE_EXPORT_CLASS_ID)) {
        std::unique_ptr<SceneExport> exporter(static_cast<SceneExport*>(desc->Create(FALSE)));
        if (!exporter)
            continue;
        for (int i = 0; i < exporter->ExtCount(); ++i) {
            std::string ext = exporter->Ext(i);
            for (char& c : ext)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            formats.emplace_back(ext, exporter->ShortDesc());
        }
    }
    return formats;
}

std::vector<INode*> GuiSession::Selection() {
    std::vector<INode*> nodes;
    Interface& ip = GetInterface();
    for (int i = 0; i < ip.GetSelNodeCount(); ++i)
        nodes.push_back(ip.GetSelNode(i));
    return nodes;
}

void GuiSession::SetSelection(const std::vector<INode*>& nodes) {
    Interface& ip = GetInterface();
    ip.ClearNodeSelection();
    for (INode* node : nodes)
        ip.SelectNode(node, 0);
    // The utilities are told once, after the whole selection is in place, so they do not see it
    // half built.
    for (UtilityObj* utility : openUtilities)
        utility->SelectionSetChanged(&ip, this);
}

std::string GuiSession::RunListenerLine(const std::string& line, bool* ok) {
    CapturedOutput output;
    // The stream is local to this call, so the earlier one must be put back before returning, or
    // the listener would keep a dangling pointer.
    CharStream* previous = ListenerOutput();
    SetListenerOutput(&output);
    std::string error;
    bool ran = RunScript(*scene, line, "listener", &error);
    SetListenerOutput(previous);
    if (ok)
        *ok = ran;
    // Called even when the script failed, since it may have changed the scene before it stopped.
    if (onSceneChanged)
        onSceneChanged();
    return output.captured;
}

void GuiSession::SetWindows(HWND main, HWND panel) {
    mainWindow = main;
    commandPanel = panel;
    GetInterface().SetMAXHWnd(main);
    GetInterface().SetCommandPanelHWnd(panel);
}

// Does nothing when utilities are already open, so there is no second set. The list holds plain
// pointers, and each object in it lives until CloseUtilities calls DeleteThis.
void GuiSession::OpenUtilities() {
    if (UtilitiesOpen())
        return;
    Interface& ip = GetInterface();
    ip.SetMAXHWnd(mainWindow);
    ip.SetCommandPanelHWnd(commandPanel);
    for (ClassDesc* desc : registry.ClassesOf(UTILITY_CLASS_ID)) {
        auto* utility = static_cast<UtilityObj*>(desc->Create(FALSE));
        if (!utility)
            continue;
        openUtilities.push_back(utility);
        utility->BeginEditParams(&ip, this);
    }
}

void GuiSession::CloseUtilities() {
    std::vector<UtilityObj*> closing;
    // The list is emptied before the first EndEditParams. If a utility calls CloseUtility from
    // there, it finds nothing left to close, so no object is deleted twice and this loop is not
    // disturbed.
    closing.swap(openUtilities);
    for (UtilityObj* utility : closing) {
        utility->EndEditParams(&GetInterface(), this);
        utility->DeleteThis();
    }
}

void GuiSession::CloseUtility() {
    // Closes all open utilities, not just the one that asked.
    CloseUtilities();
}
