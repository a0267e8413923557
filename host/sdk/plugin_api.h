// What plug-ins give the host: class descriptors, scene exporters, utility panels and the
// library entry points.
#pragma once

#include "host/sdk/cstr.h"
#include "host/sdk/interface.h"
#include "host/sdk/max_types.h"

// The version word a plug-in reports from LibVersion; the host loads only this version.
constexpr ULONG HOST_SDK_VERSION = 0x1B580D00;

class ClassDesc {
public:
    virtual ~ClassDesc() = default;
    virtual int IsPublic() = 0;
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const char* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const char* Category() = 0;
    virtual int BeginCreate(Interface*) { return 0; }
    virtual int EndCreate(Interface*) { return 0; }
    virtual BOOL OkToCreate(Interface*) { return TRUE; }
    virtual const char* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
};
using ClassDesc2 = ClassDesc;

// Option bits of DoExport.
constexpr DWORD SCENE_EXPORT_SELECTED = 1;

class SceneExport {
public:
    virtual ~SceneExport() = default;
    virtual int ExtCount() = 0;
    virtual const char* Ext(int n) = 0;
    virtual const char* LongDesc() = 0;
    virtual const char* ShortDesc() = 0;
    virtual const char* AuthorName() = 0;
    virtual const char* CopyrightMessage() = 0;
    virtual const char* OtherMessage1() = 0;
    virtual const char* OtherMessage2() = 0;
    virtual unsigned int Version() = 0;
    virtual void ShowAbout(HWND parent) = 0;
    // Returns non-zero on success.
    virtual int DoExport(const char* name, ExpInterface* ei, Interface* i,
                         BOOL suppressPrompts = FALSE, DWORD options = 0) = 0;
    virtual BOOL SupportsOptions(int, DWORD) { return FALSE; }
    // The named on/off run options the exporter reads (Interface::GetExportOption); an
    // exporter without any refuses them.
    virtual int ExportOptionCount() { return 0; }
    virtual const char* ExportOptionName(int) { return nullptr; }
    // What option i stands for in the exporter's own words (the box it ticks), or null.
    virtual const char* ExportOptionLabel(int) { return nullptr; }
    // What option i is when not given, in words ("on", "off", ...), or null.
    virtual const char* ExportOptionDefault(int) { return nullptr; }
};

class UtilityObj {
public:
    virtual ~UtilityObj() = default;
    virtual void BeginEditParams(Interface* ip, IUtil* iu) = 0;
    virtual void EndEditParams(Interface* ip, IUtil* iu) = 0;
    virtual void SelectionSetChanged(Interface*, IUtil*) {}
    virtual void DeleteThis() = 0;
    virtual void SetStartupParam(MSTR) {}
};

// The entry points every plug-in library exports with C linkage.
using LibDescriptionFunction = const char* (*)();
using LibNumberClassesFunction = int (*)();
using LibClassDescFunction = ClassDesc* (*)(int);
using LibVersionFunction = ULONG (*)();

#define HOST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
