#pragma once
// Scene conversion: the context of one export (settings tree, conversion arena, string table,
// tool context and graph) and the file assembly that turns the graph into run-time records,
// places them into sections and writes them into a file builder.

#include <cstdint>

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_tool_node_graph.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"

namespace kovalt {

struct scene_parse_context {
    kovalt_settings_node* SettingsRoot;
    kovalt_memory_arena* Arena;
    kovalt_string_table* Strings;
    tool_context* ToolContext;
    tool_node_graph* Graph;
};

// Builds the graph of the scene and the settings tree of the whole scene; null (after logging)
// when out of memory.
scene_parse_context* create_scene_parse_context(tool_context* ToolContext);
// Stores the settings tree in the scene.
bool commit_scene_settings(scene_parse_context* Context);
// Frees the graph, the string table, the arena and the context, not the tool context.
void destroy_scene_parse_context(scene_parse_context* Context);

// The records of one file assembly, filled stage by stage.
struct file_assembly {
    scene_parse_context* Scene;
    kovalt_settings_node* File; // the "File settings" node
    kovalt_progress_window* Progress;
    kovalt_file_data_tree* Writer;
    file_info* Root; // arrays have room for every item of the graph
    int32_t MorphTargetLimit;
    bool Cancelled;
    bool Failed; // a stage could not do its work (out of memory, over a limit): no file
};

// Registers a record in one of the root's arrays (room was reserved for it).
template <typename T> void RegisterRecord(kovalt_array<T*>& Array, T* Record) {
    Array.Items[Array.Count++] = Record;
}

// The file assembly of an export: converts, applies the coordinate system, places the record
// types, and writes the data tree into Builder. False on failure or when the user cancelled.
bool BuildExportFile(scene_parse_context* Context, kovalt_file_builder* Builder,
                     kovalt_progress_window* Progress);

// Stage helpers, shared with the mesh and animation conversions.
// Asks the progress window whether to go on; a "no", or a stage that failed, ends this and
// every later stage.
bool ContinueAssembly(file_assembly& Assembly);

// A texture side: the nearer power of two when forced (the larger on a tie), then kept within
// [1, Maximum].
int32_t TextureTargetSide(int32_t Size, bool ForcePowerOfTwo, int32_t Maximum);
// MIP levels: how often both sides can be halved while they stay at or above the minimums,
// counting the first level.
int32_t TextureMipLevelCount(int32_t Width, int32_t Height, int32_t MinimumWidth,
                             int32_t MinimumHeight);

// Art tool identification and the exporter's own.
constexpr const char* ArtToolName = "3D Studio MAX";
constexpr const char* ExporterName = "Kovalt Standard Exporter, SDK version 2.6.0.10";

} // namespace kovalt
