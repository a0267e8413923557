// The plug-in library's entry points: the exporter's and the utility's class descriptors.

#include "drovik/Drov_Format.h"
#include "drovik/Drovik.h"
#include "drovik/DrovikUtility.h"

#include "host/sdk/plugin_api.h"

namespace {

class Drov_ClassDesc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    // Makes a new exporter on each call.
    void* Create(BOOL) override { return new Drovik; }
    const char* ClassName() override { return "Drovik"; }
    SClass_ID SuperClassID() override { return SCENE_EXPORT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x4807713F, 0x3C407DAC); }
    const char* Category() override { return ""; }
};

class DrovUtil_ClassDesc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    // Hands out the one shared instance, so the caller must not delete it.
    void* Create(BOOL) override { return &DrovikUtility::Instance(); }
    const char* ClassName() override { return "Drovik Utility"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0xA43CDD07, 0x6CA0299F); }
    const char* Category() override { return ""; }
};

// These live as long as the library, since LibClassDesc gives out their addresses.
Drov_ClassDesc exporterDescriptor;
DrovUtil_ClassDesc utilityDescriptor;

} // namespace

HOST_PLUGIN_EXPORT const char* LibDescription() {
    // Static, so that the returned pointer stays valid after the call. The %02d pads the 9, giving
    // "Drovik 1.09.1647".
    static std::string text = Drov_Format("Drovik %d.%02d.%d", 1, 9, 1647);
    return text.c_str();
}

HOST_PLUGIN_EXPORT int LibNumberClasses() {
    // Must equal the number of cases in LibClassDesc; a new descriptor needs both changed.
    return 2;
}

HOST_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
    switch (i) {
    case 0:
        return &exporterDescriptor;
    case 1:
        return &utilityDescriptor;
    default:
        return nullptr;
    }
}

HOST_PLUGIN_EXPORT ULONG LibVersion() {
    // The SDK version this library was built against, for the host to compare.
    return HOST_SDK_VERSION;
}
