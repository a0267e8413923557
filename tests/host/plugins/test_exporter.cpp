// A scene exporter that proves the host's plug-in path: it lists the nodes it is given.
#include "host/sdk/max.h"

#include <cstdio>

namespace {
// Writes one header line and then a node name per line, so a test can read from the file which
// nodes, prompt mode and frame rate reached the plug-in.
class ListExporter : public SceneExport {
public:
    int ExtCount() override { return 2; }
    const char* Ext(int n) override { return n == 0 ? "HTX" : n == 1 ? "htlist" : nullptr; }
    const char* LongDesc() override { return "Node list for host tests"; }
    const char* ShortDesc() override { return "Node list"; }
    const char* AuthorName() override { return "host tests"; }
    const char* CopyrightMessage() override { return ""; }
    const char* OtherMessage1() override { return ""; }
    const char* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 100; }
    void ShowAbout(HWND) override {}
    // Says yes only to exactly this value; combined with another flag it is refused, though
    // DoExport tests the single bit.
    BOOL SupportsOptions(int, DWORD options) override { return options == SCENE_EXPORT_SELECTED; }
    int ExportOptionCount() override { return 2; }
    // These names must match the ones that DoExport asks for.
    const char* ExportOptionName(int i) override { return i == 0 ? "fail" : "touch"; }

    // Returns 1 on success, and 0 when told to fail or when the file cannot be opened.
    int DoExport(const char* name, ExpInterface* ei, Interface* ip, BOOL suppressPrompts,
                 DWORD options) override {
        BOOL fail = FALSE, touch = FALSE;
        // With prompts suppressed both options stay FALSE, so "fail" and "touch" then have no
        // effect.
        if (!suppressPrompts) {
            ip->GetExportOption("fail", fail);
            ip->GetExportOption("touch", touch);
        }
        // Leaves before fopen, so a requested failure creates no file.
        if (fail)
            return 0;
        std::FILE* f = std::fopen(name, "w");
        if (!f)
            return 0;
        // A local struct cannot use the function's variables, so they are copied into its fields
        // before EnumTree runs.
        struct Lister : ITreeEnumProc {
            std::FILE* f;
            bool selectedOnly;
            bool touch;
            int callback(INode* node) override {
                // Edits the scene during the export, for unselected nodes as well.
                if (touch) {
                    MSTR props;
                    node->GetUserPropBuffer(props);
                    node->SetUserPropBuffer(props.toLower());
                }
                if (!selectedOnly || node->Selected())
                    std::fprintf(f, "%s\n", node->GetName());
                return TREE_CONTINUE;
            }
        } lister;
        lister.f = f;
        lister.selectedOnly = (options & SCENE_EXPORT_SELECTED) != 0;
        lister.touch = touch != FALSE;
        std::fprintf(f, "prompts %s, %d frames per second\n", suppressPrompts ? "off" : "on",
                     GetFrameRate());
        ei->theScene->EnumTree(&lister);
        std::fclose(f);
        return 1;
    }
};

class ListExporterDesc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    // Each call makes a new exporter and keeps no pointer to it.
    void* Create(BOOL) override { return new ListExporter; }
    const char* ClassName() override { return "Node List Exporter"; }
    SClass_ID SuperClassID() override { return SCENE_EXPORT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
    const char* Category() override { return "tests"; }
} desc;
} // namespace

HOST_PLUGIN_EXPORT const char* LibDescription() {
    return "host test exporter";
}
HOST_PLUGIN_EXPORT int LibNumberClasses() {
    return 1;
}
// Hands out a static object, which callers must not delete.
HOST_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
    return i == 0 ? &desc : nullptr;
}
HOST_PLUGIN_EXPORT ULONG LibVersion() {
#ifdef WRONG_SDK_VERSION
    // Building with WRONG_SDK_VERSION gives a library that reports this number instead of the
    // host's own.
    return 0x1B580C00;
#else
    return HOST_SDK_VERSION;
#endif
}

// A script function of the plug-in: lower-cases a node's user properties.
#include "host/sdk/maxscript.h"

namespace {
// The count is checked before args[0] is read.
Value* LowercaseProps_cf(Value** args, int count) {
    if (count != 1)
        throw ArgCountError("HostTestLowercase", 1, count);
    INode* node = args[0]->to_node();
    MSTR props;
    node->GetUserPropBuffer(props);
    node->SetUserPropBuffer(props.toLower());
    mprintf("lowered %s\n", node->GetName());
    return &true_value;
}
// Built as the library loads, which ties the script name to the function.
Primitive lowercaseProps("HostTestLowercase", LowercaseProps_cf);
} // namespace
