#pragma once
// The exporter as the host sees it: its class descriptor, the scene-export class and the
// export entry shared with the scripting commands.

#include "host/sdk/plugin_api.h"

namespace kovalt {

constexpr const char* LibraryDescription = "Kovalt 2.6.0.10 (c) the Kovalt exporter authors";

// Exports the open scene to FileName; true when the file was written.
bool export_scene(const char* FileName, bool ShowPrompts, bool SelectedOnly);

// The exporter's class descriptor (a static object).
ClassDesc* GetKovaltExporterClassDesc();
// The marker helper's descriptor: defined, but not offered to the host.
ClassDesc* GetKovaltMarkerClassDesc();

} // namespace kovalt
