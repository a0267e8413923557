// The library entry points the host looks up in every plug-in.
#include "host/sdk/plugin_api.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"

HOST_PLUGIN_EXPORT const char* LibDescription() {
    return kovalt::LibraryDescription;
}

HOST_PLUGIN_EXPORT int LibNumberClasses() {
    return 1;
}

HOST_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
    return i == 0 ? kovalt::GetKovaltExporterClassDesc() : nullptr;
}

HOST_PLUGIN_EXPORT ULONG LibVersion() {
    return HOST_SDK_VERSION;
}
