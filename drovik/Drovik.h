// The MDB exporter: the scene-export class with its export driver.
#pragma once

#include "host/sdk/plugin_api.h"

#include "drovik/Drov_File.h"

#include <cstdint>
#include <string>

class INode;
class Interface;
class ExpInterface;

struct Drov_ExportOptions;
class Drov_ProgressDialog;
class Drov_EnumProc;
class MDB_File;

// Holds the state of one export at a time: DoExport refills the members, so two exports must not
// overlap on one object.
class Drovik : public SceneExport {
public:
    Drovik() = default;
    ~Drovik() override = default;

    // A host that goes by this count asks for index 0, "MDB", only, though Ext also answers index
    // 1.
    int ExtCount() override { return 1; }
    const char* Ext(int n) override;
    const char* LongDesc() override;
    const char* ShortDesc() override { return "Rhunvale"; }
    const char* AuthorName() override { return "The Drovik team"; }
    const char* CopyrightMessage() override { return "Copyright the Drovik team"; }
    const char* OtherMessage1() override { return "Drovik 1000: OtherMessage 1"; }
    const char* OtherMessage2() override { return "Drovik 1000: OtherMessage 2"; }
    unsigned int Version() override { return 109; }
    void ShowAbout(HWND) override {}
    // 1 on success, 2 when the options dialog was cancelled, 0 otherwise.
    int DoExport(const char* name, ExpInterface* ei, Interface* i, BOOL suppressPrompts = FALSE,
                 DWORD options = 0) override;
    BOOL SupportsOptions(int ext, DWORD options) override;
    // The run options (scenehost --option NAME=on|off): the options dialog's boxes and cancel.
    int ExportOptionCount() override;
    const char* ExportOptionName(int i) override;
    const char* ExportOptionLabel(int i) override;
    const char* ExportOptionDefault(int i) override;

    // DoExport sets this from its options argument; TakeOptions then overwrites it, along with the
    // kinds and writeLog below, from the dialog or the run options.
    bool exportSelected = false;
    bool exportSkins = false;
    bool exportRigid = false;
    bool exportHooks = false;
    bool exportCollisions = false;
    bool exportHelms = false;
    bool exportHair = false;
    bool writeLog = false;
    bool suppressPrompts = false;

private:
    // Returns 1 when the files are committed and 0 when nothing was found; other outcomes are
    // thrown for DoExport to handle.
    int RunExport();
    // The options dialog: 1 for OK, 0 for Cancel.
    int RunOptionsDialog();
    void TakeOptions(const Drov_ExportOptions& options);
    void WriteLogHead();
    void RunStages(Drov_EnumProc& scene, MDB_File& file);
    void WriteSpheres(MDB_File& file);

    // The output path as the host gave it; the log's name is this plus ".log".
    std::string fileName;
    std::string baseName;
    // Both host pointers are borrowed and set anew by each DoExport.
    Interface* ip = nullptr;
    ExpInterface* ei = nullptr;
    // Points at an object owned by RunExport and is null between exports.
    Drov_ProgressDialog* progress = nullptr;
    // Null also during an export that writes no log, so it has to be tested before use.
    LOG_File* log = nullptr;
};
