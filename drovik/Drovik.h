// The MDB exporter: the node tag getters and the scene-export class with its export driver.
#pragma once

#include "host/sdk/plugin_api.h"

#include "drovik/Drov_File.h"

#include <cstdint>
#include <string>

class INode;
class Interface;
class ExpInterface;

// Node tags, read from the node's user properties. A null node raises DrovikException.
std::string GetRHUNType(INode* node);
bool GetRHUNTrans(INode* node);
bool GetRHUNAlpha(INode* node);
bool GetRHUNAdditive(INode* node);
bool GetRHUNHead(INode* node);
bool GetRHUNGlow(INode* node);
bool GetRHUNEnvironmentMapped(INode* node);
bool GetRHUNNoCastShadow(INode* node);
bool GetRHUNProjectedTexture(INode* node);
std::string GetRHUNSkel(INode* node);
int32_t GetHairHelmFlags(INode* node);

// Lower-cases the node's whole user-property text in place (keys and values).
void LowercaseUserProps(INode* node);

// A user property as text; false when the node lacks the key.
bool Drov_GetUserProp(INode* node, const char* key, std::string& value);
bool Drov_GetUserPropInt(INode* node, const char* key, int& value);
bool Drov_UserPropExists(INode* node, const char* key);
void Drov_SetUserProp(INode* node, const char* key, const std::string& value);
void Drov_SetUserPropInt(INode* node, const char* key, int value);

// Names of the export options that the host may give for a run with prompts
// (scenehost --option NAME=on|off); they stand for the boxes of the options dialog.
extern const char* const kDrovOptionSkins;      // "skins": Characters (skins)
extern const char* const kDrovOptionRigid;      // "rigid": Placeables (rigid)
extern const char* const kDrovOptionHooks;      // "hooks": Attachments (hook)
extern const char* const kDrovOptionCollisions; // "collisions": Collisions (both types)
extern const char* const kDrovOptionHelms;      // "helms": Helms (dummy obj)
extern const char* const kDrovOptionHair;       // "hair": Hair (dummy obj)
extern const char* const kDrovOptionLog;        // "log": Output LOG file
extern const char* const kDrovOptionSelected;   // "selected": Export Selected
extern const char* const kDrovOptionCancel;     // "cancel": on = press Cancel

class Drov_ProgressDialog;
class Drov_EnumProc;
class MDB_File;

class Drovik : public SceneExport {
public:
    Drovik() = default;
    ~Drovik() override = default;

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
    int RunExport();
    // The options dialog: 1 for OK, 0 for Cancel.
    int RunOptionsDialog();
    void WriteLogHead();
    void RunStages(Drov_EnumProc& scene, MDB_File& file);
    void WriteSpheres(MDB_File& file);

    std::string fileName;
    std::string baseName;
    Interface* ip = nullptr;
    ExpInterface* ei = nullptr;
    Drov_ProgressDialog* progress = nullptr;
    LOG_File* log = nullptr;
};
