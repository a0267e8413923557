#include "kovalt_max7/export/posix/posix_kovalt_export_operations.h"

#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/kovalt_settings_window.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"
#include "kovalt_max7/shared/kovalt_window_system.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kovalt {

namespace {

// The same count is given to BeginFile and bounds the loop in FormatSections, so the valid section
// numbers are 0 to 7.
constexpr int SectionCount = 8;
constexpr int32_t TextureSection = 5;

// Fills the %s of the fatal error notification in run_export_operation.
const char* const SupportSentence =
    "Please report it to the tools team of your studio, with the art files that caused it.";

// Maps the stored choice to the number SetSectionFormat takes. An option that is neither of the
// two Pakko choices gives 0.
uint32_t CompressionType(int32_t Option) {
    if (Option == OptionPakko0Compression) {
        return 1;
    }
    return Option == OptionPakko1Compression ? 2 : 0;
}

// Sections 1 and 3 hold vertices and take the vertex alignment; section 5 keeps its default.
void FormatSections(kovalt_file_builder* Builder, const kovalt_settings_node* File) {
    int32_t Option = GetChoice(File, SettingFileCompression);
    if (Option == OptionPakko0Compression) {
        ShowWarning(nullptr, "Pakko 0 compression is obsolete",
                    "Pakko 0 compression is now obsolete and will shortly be removed.\nPlease "
                    "change your File settings to use Pakko 1 compression.\nIf there is a "
                    "compelling reason to still use Pakko 0, please contact the tools team of "
                    "your studio.");
    }
    uint32_t Compression = CompressionType(Option);
    SetCompressionEffort(Builder, GetChoice(File, SettingCompressionEffort) == OptionBestEffort
                                      ? compression_effort::Best
                                      : compression_effort::Reference);
    int32_t Alignment = GetSettingInteger(File, SettingObjectAlignment);
    int32_t VertexAlignment = GetSettingInteger(File, SettingVertexObjectAlignment);
    for (int32_t Section = 0; Section < SectionCount; ++Section) {
        if (Section == TextureSection) {
            continue;
        }
        bool Vertices = Section == 1 || Section == 3;
        SetSectionFormat(Builder, Section, Compression, Vertices ? VertexAlignment : Alignment);
    }
}

void ShowAborted(kovalt_progress_window* Progress) {
    BeginProgressStage(Progress, "Export Aborted");
    BeginProgressStep(Progress, "");
}

// The temporary folders of exports: "KovaltExport.PID.XXXXXX", so that a later run can tell
// the folder of a run that died (killed, or crashed) from one still at work.
constexpr const char* TemporaryFolderPrefix = "KovaltExport.";

// Removes a dead run's folder with the part files in it (never following a link).
void RemoveTemporaryFolder(const char* Path) {
    if (DIR* Folder = opendir(Path)) {
        while (dirent* Entry = readdir(Folder)) {
            if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0) {
                std::string Part = std::string(Path) + "/" + Entry->d_name;
                unlink(Part.c_str());
            }
        }
        closedir(Folder);
    }
    rmdir(Path);
}

// Folders of ours in the temporary folder whose process no longer lives.
void RemoveDeadRunFolders(const char* TemporaryDirectory) {
    DIR* Folder = opendir(TemporaryDirectory);
    if (!Folder) {
        return;
    }
    std::vector<std::string> Dead;
    while (dirent* Entry = readdir(Folder)) {
        if (ProcessIsGone(TemporaryNamePid(Entry->d_name, TemporaryFolderPrefix))) {
            Dead.push_back(std::string(TemporaryDirectory) + "/" + Entry->d_name);
        }
    }
    closedir(Folder);
    for (const std::string& Path : Dead) {
        struct stat Status;
        if (lstat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode) &&
            Status.st_uid == geteuid()) {
            RemoveTemporaryFolder(Path.c_str());
        }
    }
}

kovalt_file_builder* BeginExportFile() {
    const char* TemporaryDirectory = GetTemporaryDirectory();
    RemoveDeadRunFolders(TemporaryDirectory);
    char Prefix[64];
    FormatString(int(sizeof Prefix), Prefix, "%s%d", TemporaryFolderPrefix,
                 static_cast<int>(getpid()));
    return BeginFile(SectionCount, ExportFileTypeTag, TemporaryDirectory, Prefix);
}

// The assembly into the builder; false when it failed, was cancelled, or any allocation of
// the export failed (a missing piece must not pass for a complete file).
bool AssembleExportFile(scene_parse_context* Context, kovalt_file_builder* Builder,
                        kovalt_progress_window* Progress) {
    const int64_t FailuresBefore = FailedAllocationCount();
    FormatSections(Builder, FindCategoryNode(Context->SettingsRoot, FileSettingsId));
    if (!BuildExportFile(Context, Builder, Progress) || !ProgressShouldContinue(Progress)) {
        return false;
    }
    if (FailedAllocationCount() != FailuresBefore) {
        KOVALT_LOG_ERROR(LogCategoryExport,
                         "Memory ran out during the export; no file was written.");
        return false;
    }
    return true;
}

// The packaging's steps on the progress window, its bar at the share of bytes compressed.
void ShowPackagingStep(void* Window, const char* Step, int64_t Done, int64_t Total) {
    kovalt_progress_window* Progress = static_cast<kovalt_progress_window*>(Window);
    if (Done == 0) {
        SetProgressStepCount(Progress, 100);
    }
    BeginProgressStep(Progress, Step);
    SetProgressPosition(Progress, Total > 0 ? int32_t(Done * 100 / Total) : 100);
}

// Steps 5.1 to 5.6 of an export: the builder, the assembly and the write. Whatever ends the
// export early, an exception included, discards the builder with its temporary folder.
bool WriteExportFile(scene_parse_context* Context, kovalt_progress_window* Progress,
                     const char* FileName) {
    kovalt_file_builder* Builder = BeginExportFile();
    if (!Builder) {
        KOVALT_LOG_ERROR(LogCategoryExport, "Unable to create file writing buffer.");
        ShowAborted(Progress);
        return false;
    }
    bool Assembled = false;
    try {
        Assembled = AssembleExportFile(Context, Builder, Progress);
    } catch (...) {
        AbortFile(Builder);
        ShowAborted(Progress);
        throw;
    }
    if (!Assembled) {
        AbortFile(Builder);
        ShowAborted(Progress);
        return false;
    }
    BeginProgressStage(Progress, "Packaging file");
    SetFileProgress(Builder, ShowPackagingStep, Progress);
    bool Written = EndFileToPath(Builder, FileName);
    if (!Written) {
        ShowAborted(Progress);
        return false;
    }
    BeginProgressStage(Progress, "Export Complete");
    BeginProgressStep(Progress, "");
    return true;
}

// The settings window, when prompts are shown: true to go on with the export (the settings,
// as edited, then committed into the scene); false when the user cancelled or no window can open.
bool RunPrompts(scene_parse_context* Context, void* ParentWindow, bool* AutoClose) {
    if (!RunSettingsWindow(Context->SettingsRoot, ParentWindow, AutoClose)) {
        return false;
    }
    commit_scene_settings(Context);
    return true;
}

} // namespace

bool run_export_operation(tool_context* ToolContext, void* ParentWindow, const char* FileName,
                          bool ShowPrompts) {
    if (ShowPrompts && !OpenWindowSystem()) {
        ShowFatalError(ParentWindow, "The export settings window needs a display; nothing was "
                                     "exported.");
        return false;
    }
    // Everything the export allocates comes after this marker, so that an export ended by an
    // exception (which skips every stage's own clean-up) can still free all of it.
    void* Marker = PlaceAllocationMarker();
    scene_parse_context* Context = create_scene_parse_context(ToolContext);
    if (!Context) {
        KOVALT_DEALLOCATE(Marker);
        return false;
    }
    bool AutoClose = true;
    if (ShowPrompts && !RunPrompts(Context, ParentWindow, &AutoClose)) {
        destroy_scene_parse_context(Context);
        KOVALT_DEALLOCATE(Marker);
        return false;
    }
    // With prompts the export reports in a window; otherwise where progress goes today.
    const kovalt_progress_view* SavedView = GetProgressView();
    if (ShowPrompts && WindowProgressView()) {
        SetProgressView(WindowProgressView());
    }
    kovalt_progress_window* Progress = CreateProgressWindow(ParentWindow, AutoClose);
    SetProgressTitle(Progress, ExportProgressTitle);
    bool Result = false;
    bool Thrown = false;
    try {
        Result = WriteExportFile(Context, Progress, FileName);
    } catch (...) {
        ShowNotification(nullptr,
                         "The Kovalt exporter reported an unexpected fatal error condition. %s "
                         "After saving your work, shut down the art tool and restart it to make "
                         "sure it is not left in an unstable state.",
                         SupportSentence);
        Result = false;
        Thrown = true;
    }
    WaitForProgressClose(Progress);
    DestroyProgressWindow(Progress);
    SetProgressView(SavedView);
    if (Thrown) {
        FreeAllocationsSinceMarker(Marker);
    } else {
        destroy_scene_parse_context(Context);
        KOVALT_DEALLOCATE(Marker);
    }
    return Result;
}

} // namespace kovalt
