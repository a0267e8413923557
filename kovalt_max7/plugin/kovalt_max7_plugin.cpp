// The library entry points the host looks up in every plug-in, and the script primitives the
// library adds to the host's script language while it is loaded.
#include "host/sdk/maxscript.h"
#include "host/sdk/plugin_api.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/kovalt_max_scripting.h"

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

namespace {

// One static primitive per command: registered when the library is loaded, unregistered when
// it is unloaded.
Primitive KovaltPrimitives[] = {
    {"KovaltExport", kovalt::KovaltExport_cf},
    {"KovaltExportSelected", kovalt::KovaltExportSelected_cf},
    {"KovaltLoadSettings", kovalt::KovaltLoadSettings_cf},
    {"KovaltSaveSettings", kovalt::KovaltSaveSettings_cf},
    {"KovaltSetValue", kovalt::KovaltSetValue_cf},
    {"KovaltStartLogging", kovalt::KovaltStartLogging_cf},
    {"KovaltStopLogging", kovalt::KovaltStopLogging_cf},
    {"KovaltVersion", kovalt::KovaltVersion_cf},
    {"KovaltClearSettings", kovalt::KovaltClearSettings_cf},
    {"KovaltClearAllSettings", kovalt::KovaltClearAllSettings_cf},
    {"KovaltTexPack", kovalt::KovaltTexPack_cf},
    {"KovaltCast", kovalt::KovaltCast_cf},
    {"KovaltProxMap", kovalt::KovaltProxMap_cf},
    {"KovaltShowSettings", kovalt::KovaltShowSettings_cf},
    {"KovaltSetSetting", kovalt::KovaltSetSetting_cf},
    {"KovaltSettingsReference", kovalt::KovaltSettingsReference_cf},
};

} // namespace
