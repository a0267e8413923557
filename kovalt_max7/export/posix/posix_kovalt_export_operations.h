#pragma once
// The export operation: the fixed sequence that turns the open scene into one container file.

#include "kovalt_max7/export/kovalt_tool_node_graph.h"

namespace kovalt {

// Title of the progress window of an export.
constexpr const char* ExportProgressTitle = "Kovalt 2.6.0.10 is Exporting a KV2 File";
// The file type tag of exported files.
constexpr uint32_t ExportFileTypeTag = 0x80000015;

// Builds the graph and the settings, lets the user edit them when prompts are shown, converts
// the scene and writes FileName. True when the file was written.
bool run_export_operation(tool_context* ToolContext, void* ParentWindow, const char* FileName,
                          bool ShowPrompts);

} // namespace kovalt
