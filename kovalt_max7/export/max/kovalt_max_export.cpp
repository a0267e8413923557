/*
 * Makes the exporter available to 3ds Max as a scene export plug-in for .kv2 files and runs the
 * export itself. The host gets the class descriptors from the two functions at the end, creates a
 * KovaltExporter through the first, and calls its DoExport. That forwards to export_scene, which
 * walks the scene through a tool context and passes it to the shared export operation. The
 * progress view is global state, changed for the length of one export and then put back.
 */
#include "kovalt_max7/export/max/kovalt_max_export.h"

#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/export/posix/posix_kovalt_export_operations.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

namespace kovalt {

namespace {

class KovaltExporter : public SceneExport {
public:
    // Must agree with Ext, which has a name for index 0 only.
    int ExtCount() override { return 1; }
    const char* Ext(int n) override { return n == 0 ? "kv2" : nullptr; }
    const char* LongDesc() override { return "Kovalt model and animation file"; }
    const char* ShortDesc() override { return "Kovalt Run-time"; }
    const char* AuthorName() override { return "The Kovalt exporter authors"; }
    const char* CopyrightMessage() override { return "(c) The Kovalt exporter authors"; }
    const char* OtherMessage1() override { return ""; }
    const char* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 200; }
    void ShowAbout(HWND) override {}
    // Turns the host's "suppress" flag into its opposite, "show", and picks the selection bit out
    // of the option mask. The interface pointers go unused because export_scene fetches the host
    // itself.
    int DoExport(const char* name, ExpInterface*, Interface*, BOOL suppressPrompts,
                 DWORD options) override {
        return export_scene(name, !suppressPrompts, (options & SCENE_EXPORT_SELECTED) != 0) ? TRUE
                                                                                            : FALSE;
    }
    // Answers for the selection bit alone, the one option DoExport acts on.
    BOOL SupportsOptions(int, DWORD options) override {
        return (options & SCENE_EXPORT_SELECTED) ? TRUE : FALSE;
    }
};

class KovaltExporterClassDesc : public ClassDesc {
public:
    int IsPublic() override { return TRUE; }
    // Each call makes a new exporter, which then belongs to the host.
    void* Create(BOOL) override { return new KovaltExporter; }
    const char* ClassName() override { return "Kovalt Exporter"; }
    SClass_ID SuperClassID() override { return SCENE_EXPORT_CLASS_ID; }
    Class_ID ClassID() override { return ExporterClassId; }
    const char* Category() override { return "Kovalt"; }
};

// Nodes carrying this helper are never exported; the walker recognises its class.
class KovaltMarkerClassDesc : public ClassDesc {
public:
    int IsPublic() override { return FALSE; }
    // Objects of this class cannot be made here; the descriptor serves to make the class known to
    // the host.
    void* Create(BOOL) override { return nullptr; }
    const char* ClassName() override { return "Kovalt"; }
    const char* InternalName() override { return "kovalt_max_object"; }
    SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
    Class_ID ClassID() override { return MarkerHelperClassId; }
    const char* Category() override { return "Kovalt"; }
};

const char* const FatalSupportSentence =
    "Please report it to the tools team of your studio and send them the scene file that "
    "caused it.";

// The host's "progress" option off (scenehost export --quiet): no progress lines for this
// export, warnings and errors only.
class progress_choice {
public:
    explicit progress_choice(Interface* Host) : Saved(GetProgressView()) {
        // Stays TRUE when the host does not know the option, so progress is hidden only on an
        // explicit "off".
        BOOL Shown = TRUE;
        if (Host && Host->GetExportOption("progress", Shown) && !Shown) {
            SetProgressView(QuietProgressView());
        }
    }
    ~progress_choice() { SetProgressView(Saved); }
    progress_choice(const progress_choice&) = delete;
    progress_choice& operator=(const progress_choice&) = delete;

private:
    // The view in force before the export; borrowed, so it is put back but not freed.
    const kovalt_progress_view* Saved;
};

} // namespace

// Returns true only when the export operation reports success; a missing context or an exception
// gives false.
bool export_scene(const char* FileName, bool ShowPrompts, bool SelectedOnly) {
    Interface* Host = GetCOREInterface();
    // Declared outside the try block, so the former view comes back after the handler has run,
    // whichever way the export ends.
    progress_choice Progress(Host);
    void* MainWindow = Host ? Host->GetMAXHWnd() : nullptr;
    bool Result = false;
    try {
        // Set before the context is created and reported after it is destroyed, so that the
        // context's own memory does not show up as unfreed.
        void* Checkpoint = PlaceAllocationMarker();
        max_tool_context* Context = create_max_tool_context(SelectedOnly);
        if (!Context) {
            KOVALT_LOG_ERROR(LogCategoryExport, "Unable to walk MAX DAG.");
        } else {
            Result = run_export_operation(Context, MainWindow, FileName, ShowPrompts);
            destroy_max_tool_context(Context);
        }
        ReportUnfreedSinceMarker(Checkpoint);
    } catch (...) {
        ShowNotification(nullptr,
                         "The Kovalt exporter reported an unexpected fatal error condition. %s",
                         FatalSupportSentence);
        // Needed because the exception may come after Result was set, while the context is
        // destroyed or the memory report is made.
        Result = false;
    }
    return Result;
}

ClassDesc* GetKovaltExporterClassDesc() {
    // Built on the first call and kept until the program ends, so callers get the same pointer
    // each time and must not delete it.
    static KovaltExporterClassDesc Descriptor;
    return &Descriptor;
}

ClassDesc* GetKovaltMarkerClassDesc() {
    static KovaltMarkerClassDesc Descriptor;
    return &Descriptor;
}

} // namespace kovalt
