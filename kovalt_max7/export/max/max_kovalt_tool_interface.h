#pragma once
// The host back end of the tool interface: the walker context, node classification, the
// graph builders, settings kept as app-data chunks on scene items, and every query of the
// tool interface answered from the host scene.

#include "host/sdk/max_types.h"
#include "kovalt_max7/export/kovalt_tool_node_graph.h"

#include <cstdint>

class Animatable;
class Interface;
class INode;
class MtlBase;
class Texmap;

namespace kovalt {

struct kovalt_pointer_hash;

struct max_tool_context {
    uint8_t SelectedOnly;
    Interface* HostInterface;
    INode* SceneRoot;
    int32_t CurrentTime;              // host ticks
    tool_node* RootBone;              // null when the scene has none
    kovalt_pointer_hash* NodeMap;     // host node to tool_node
    kovalt_pointer_hash* MeshMap;     // host node to tool_mesh
    kovalt_pointer_hash* TextureMap;  // host texture map to tool_texture
    kovalt_pointer_hash* MaterialMap; // host material or map to tool_material
};

struct settings_handle {
    Animatable* HostObject;
    int32_t Kind;
};

// Settings blocks are stored as app-data chunks under the exporter's class and super class,
// with the settings kind as sub-identifier. Scenes saved earlier depend on these keys.
inline constexpr Class_ID ExporterClassId{0x528B00F8, 0x2EC43296};
inline constexpr SClass_ID ExporterSuperClassId = 0xA20;
// tool_clear_settings removes the blocks of these sub-identifiers.
constexpr int32_t SettingsSubIdLimit = 10;

// The helper object that marks nodes never to export.
inline constexpr Class_ID MarkerHelperClassId{0x3A22708B, 0x2DB14ACC};

enum host_node_kind : int32_t {
    MeshNodeKind = 0,
    CameraNodeKind = 1,
    LightNodeKind = 2,
    OtherNodeKind = 3,
    ExcludedNodeKind = 4,
};

// Null when out of memory. Uses the current scene's interface.
max_tool_context* create_max_tool_context(bool SelectedOnly);
// Frees the maps and the context, not the graphs built with it (free those first).
void destroy_max_tool_context(max_tool_context* Context);

host_node_kind classify_host_node(INode* Node);

// Adds a host node (and, through skins and parents, what it needs) to the graph; returns its
// node record, or null for an excluded node.
tool_node* add_host_node(max_tool_context* Context, INode* Node, tool_node_graph* Graph,
                         bool FromSkin);

// A graph of the given nodes, whatever the selection, with the scene library's materials; no
// root bone, grouping or animation record.
tool_node_graph* tool_build_graph_from_nodes(max_tool_context* Context, INode* const* Nodes,
                                             int32_t Count);

// Material and texture records of a material or map and everything below it.
void collect_host_material_tree(max_tool_context* Context, tool_node_graph* Graph, MtlBase* Object);
tool_texture* get_host_texture(max_tool_context* Context, tool_node_graph* Graph, Texmap* Map);

// Settings of any scene item (the scripting commands name items directly).
settings_handle* open_host_settings(Animatable* Object, int32_t Kind);
// Removes every stored settings block of the item.
void tool_clear_settings(Animatable* Object);

// While settings are loaded, texture maps naming the same file keep records of their own.
void set_settings_load_mode(bool On);
bool is_settings_load_mode();

} // namespace kovalt
