#pragma once
// The exporter's script commands: scripted exports, settings files, single settings by label,
// clearing stored settings, and the log file switch. Each command is a primitive of the host's
// script language (the plug-in registers them while it is loaded); they print to the listener
// and raise the host's RuntimeError and ArgCountError.
//
// KovaltCast and KovaltProxMap are the texture tools: normal-map casting and the vertex
// proximity map. Beside their documented keys KovaltCast takes "threads" ("thr"), the number of
// threads casting rays (0, the default, uses every core).
//
// Two commands serve the host's command line and are additions to the scripted set:
// KovaltShowSettings prints the settings tree with its values, and KovaltSetSetting sets one
// setting named by its tree path ("Meshes/Box01/Include tangent vectors") the way
// KovaltSetValue would with the matching key. KovaltSettingsReference prints every setting of
// every category (kovalt_settings_reference) as JSON.

#include "host/sdk/maxscript.h"

namespace kovalt {

Value* KovaltExport_cf(Value** Arguments, int Count);
Value* KovaltExportSelected_cf(Value** Arguments, int Count);
Value* KovaltLoadSettings_cf(Value** Arguments, int Count);
Value* KovaltSaveSettings_cf(Value** Arguments, int Count);
Value* KovaltSetValue_cf(Value** Arguments, int Count);
Value* KovaltStartLogging_cf(Value** Arguments, int Count);
Value* KovaltStopLogging_cf(Value** Arguments, int Count);
Value* KovaltVersion_cf(Value** Arguments, int Count);
Value* KovaltClearSettings_cf(Value** Arguments, int Count);
Value* KovaltClearAllSettings_cf(Value** Arguments, int Count);
Value* KovaltTexPack_cf(Value** Arguments, int Count);
Value* KovaltCast_cf(Value** Arguments, int Count);
Value* KovaltProxMap_cf(Value** Arguments, int Count);
Value* KovaltShowSettings_cf(Value** Arguments, int Count);
Value* KovaltSetSetting_cf(Value** Arguments, int Count);
Value* KovaltSettingsReference_cf(Value** Arguments, int Count);

} // namespace kovalt
