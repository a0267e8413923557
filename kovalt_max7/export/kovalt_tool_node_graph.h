#pragma once
// The tool node graph: an art-tool-neutral index of what an export will write (groups of
// nodes, meshes and animated parameters, materials, textures, the animation range), and the
// tool interface through which the converters question the art tool about those records.
//
// Records hold a handle to the art tool's own object (HostObject) and nothing else of the
// tool. Every list is singly linked, newest first; groups form a circular doubly linked ring
// through a sentinel. The graph owns every record and frees them together.

#include "kovalt_max7/rt/kovalt_data_type.h"

#include <cstdint>

namespace kovalt {

struct kovalt_settings_node;
struct kovalt_string_table;
struct kovalt_memory_arena;
struct skeleton;
struct bone;

struct tool_group;

struct tool_node { // becomes a bone
    kovalt_settings_node* Settings;
    void* Converter;
    int32_t BoneIndex;  // -1 until the skeleton stage numbers the group's nodes
    bone* ProducedBone; // the bone record written for this node
    tool_group* Group;
    tool_node* NextInGroup;
    tool_node* Next;  // global list
    void* HostObject; // the host node
};

struct tool_mesh {
    kovalt_settings_node* Settings;
    void* Converter;
    tool_group* Group;
    tool_mesh* NextInGroup;
    tool_mesh* Next;
    void* Stage[4];   // set by the mesh stages before use; not initialised by the graph
    void* HostObject; // the host node
};

struct tool_animated_parameter {
    kovalt_settings_node* Settings;
    int32_t Converter; // starts at -1
    tool_group* Group;
    tool_animated_parameter* NextInGroup;
    tool_animated_parameter* Next;
    int32_t Dimension; // floats per sample: 1, 3 or 4; 0 when it cannot be sampled
    void* HostNode;
    void* HostParamBlock;
    int16_t ParameterId;
};

struct tool_group { // becomes one skeleton and one model
    kovalt_settings_node* Settings;
    void* Converter[2];
    skeleton* ProducedSkeleton;
    tool_group* Previous;
    tool_group* Next;
    int32_t MeshCount;
    tool_mesh* Meshes;
    int32_t NodeCount;
    tool_node* Nodes;
    int32_t AnimatedParameterCount;
    tool_animated_parameter* AnimatedParameters;
};

struct tool_material {
    kovalt_settings_node* Settings;
    void* Converter;
    tool_material* Next;
    uint8_t TwoSided;
    void* HostObject; // the host material or texture map
};

struct tool_texture {
    kovalt_settings_node* Settings;
    char* FileName; // private copy; null for maps that are not bitmaps
    void* Converter;
    uint8_t Bump; // met in a material's "Bump" slot
    tool_texture* Next;
    void* HostObject; // the host texture map
};

struct tool_animation {
    kovalt_settings_node* Settings;
    tool_animation* Next;
    void* HostRootNode;
    int32_t StartTime; // host ticks
    int32_t EndTime;
    int32_t TicksPerFrame;
    int32_t FrameCount; // at least 1
};

struct tool_node_graph {
    int32_t MeshCount;
    tool_mesh* Meshes;
    int32_t NodeCount;
    tool_node* Nodes;
    int32_t AnimatedParameterCount;
    tool_animated_parameter* AnimatedParameters;
    int32_t MaterialCount;
    tool_material* Materials;
    int32_t TextureCount;
    tool_texture* Textures;
    int32_t GroupCount;
    tool_group GroupRing; // sentinel
    int32_t AnimationCount;
    tool_animation* Animations;
};

// Settings kinds: the category of an item's settings, and the key they are stored under.
enum tool_settings_kind : int32_t {
    ModelSettingsKind = 0,
    BoneSettingsKind = 1,
    TextureSettingsKind = 2,
    MaterialSettingsKind = 3,
    MeshSettingsKind = 4,
    AnimationSettingsKind = 5,
    RootSettingsKind = 6,
    BoneAnimationSettingsKind = 7,
    ModelAnimationSettingsKind = 8,
    FileSettingsKind = 9,
};

// ---- Graph operations ----------------------------------------------------------------------

tool_node_graph* create_tool_node_graph();
void free_tool_node_graph(tool_node_graph* Graph); // null is ignored

tool_group* add_tool_group(tool_node_graph* Graph);
// Each of these first makes a new group for the record. Null (and nothing added) on failure.
tool_node* add_tool_node(tool_node_graph* Graph);
tool_mesh* add_tool_mesh(tool_node_graph* Graph);
tool_animated_parameter* add_tool_animated_parameter(tool_node_graph* Graph);
tool_material* add_tool_material(tool_node_graph* Graph);
tool_animation* add_tool_animation(tool_node_graph* Graph);
tool_texture* add_tool_texture(tool_node_graph* Graph, const char* FileName);

// First texture whose file name equals FileName ignoring ASCII case, or null.
tool_texture* find_tool_texture_by_name(tool_node_graph* Graph, const char* FileName);

// Joins two groups into the one with more nodes plus meshes (A on a tie); frees the other.
void merge_tool_groups(tool_node_graph* Graph, tool_group* A, tool_group* B);
// Deletes a group with no mesh and one node, with its node and animated parameters.
void remove_lone_tool_group(tool_node_graph* Graph, tool_group* Group);

// ---- Iterators: a position that is null at the end ----------------------------------------

inline tool_mesh* first_tool_mesh(tool_node_graph* Graph) {
    return Graph->Meshes;
}
inline tool_mesh* next_tool_mesh(tool_mesh* Mesh) {
    return Mesh->Next;
}
inline tool_mesh* first_group_mesh(tool_group* Group) {
    return Group->Meshes;
}
inline tool_mesh* next_group_mesh(tool_mesh* Mesh) {
    return Mesh->NextInGroup;
}
inline tool_node* first_tool_node(tool_node_graph* Graph) {
    return Graph->Nodes;
}
inline tool_node* next_tool_node(tool_node* Node) {
    return Node->Next;
}
inline tool_node* first_group_node(tool_group* Group) {
    return Group->Nodes;
}
inline tool_node* next_group_node(tool_node* Node) {
    return Node->NextInGroup;
}
inline tool_animated_parameter* first_group_animated_parameter(tool_group* Group) {
    return Group->AnimatedParameters;
}
inline tool_animated_parameter* next_group_animated_parameter(tool_animated_parameter* P) {
    return P->NextInGroup;
}
inline tool_material* first_tool_material(tool_node_graph* Graph) {
    return Graph->Materials;
}
inline tool_material* next_tool_material(tool_material* Material) {
    return Material->Next;
}
inline tool_texture* first_tool_texture(tool_node_graph* Graph) {
    return Graph->Textures;
}
inline tool_texture* next_tool_texture(tool_texture* Texture) {
    return Texture->Next;
}
inline tool_animation* first_tool_animation(tool_node_graph* Graph) {
    return Graph->Animations;
}
inline tool_animation* next_tool_animation(tool_animation* Animation) {
    return Animation->Next;
}
// Groups: the ring from the sentinel's next until the sentinel, newest first.
tool_group* first_tool_group(tool_node_graph* Graph);
tool_group* next_tool_group(tool_node_graph* Graph, tool_group* Group);

// ---- Tool interface -----------------------------------------------------------------------
// Implemented by the art tool's back end; every operation takes its context first. Strings
// come back interned in the caller's string table and live as long as it does. Time-varying
// values are read at the back end's current time, which the time operations move.

struct max_tool_context;
using tool_context = max_tool_context; // the back end linked into this build

struct settings_handle;
struct tool_mesh_data;
struct tool_skin;
struct tool_material_map_list;
struct tool_texture_image;

struct tool_transform_parts {
    float Position[3];
    float Orientation[4];   // unit quaternion x, y, z, w
    float ScaleShear[3][3]; // row by row
};

enum tool_mesh_type : int32_t {
    NoMeshType = 0,
    TriangleMeshType = 1,
    PatchMeshType = 2,
    SplineMeshType = 3,
};

// Scene.
const char* tool_get_art_tool_name(tool_context* Context);
void tool_get_art_tool_version(tool_context* Context, int32_t* Major, int32_t* Minor);
void tool_get_art_tool_basis(tool_context* Context, float* UnitsPerMeter, float Right[3],
                             float Up[3], float Back[3]);
const char* tool_get_source_file_name(tool_context* Context, kovalt_string_table* Strings);

// Time.
void tool_reset_time(tool_context* Context);
int32_t tool_get_frame_count(tool_context* Context);
float tool_get_duration(tool_context* Context);
void tool_set_time_fraction(tool_context* Context, int32_t Index, int32_t Count);
void tool_set_animation_time(tool_context* Context, tool_animation* Animation, int32_t Index,
                             int32_t Count);
float tool_get_seconds_per_frame(tool_context* Context, tool_animation* Animation);
float tool_ticks_to_seconds(tool_context* Context, int32_t Ticks);

// Settings storage: one block per item and kind, kept with the scene.
settings_handle* tool_open_settings(tool_context* Context, tool_group* Group, int32_t Kind);
settings_handle* tool_open_settings(tool_context* Context, tool_node* Node, int32_t Kind);
settings_handle* tool_open_settings(tool_context* Context, tool_mesh* Mesh, int32_t Kind);
settings_handle* tool_open_settings(tool_context* Context, tool_material* Material, int32_t Kind);
settings_handle* tool_open_settings(tool_context* Context, tool_texture* Texture, int32_t Kind);
settings_handle* tool_open_settings(tool_context* Context, tool_animation* Animation, int32_t Kind);
// Root and file settings live on the scene itself.
settings_handle* tool_open_scene_settings(tool_context* Context, int32_t Kind);
// The stored block (owned by the tool) and its length, or null when there is none.
const void* tool_read_settings(tool_context* Context, settings_handle* Handle, int32_t* Length);
// Replaces the stored block; a length of 0 or null data only removes it.
void tool_write_settings(tool_context* Context, settings_handle* Handle, int32_t Length,
                         const void* Data);
void tool_close_settings(tool_context* Context, settings_handle* Handle);
// Removes every stored block of the handle's object, whatever its kind.
void tool_clear_settings(tool_context* Context, settings_handle* Handle);

// Nodes.
const char* tool_get_node_name(tool_context* Context, tool_node* Node,
                               kovalt_string_table* Strings);
tool_node* tool_get_parent_node(tool_context* Context, tool_node* Node);
int32_t tool_get_node_depth(tool_context* Context, tool_node* Node);
bool tool_is_light(tool_context* Context, tool_node* Node);
bool tool_is_camera(tool_context* Context, tool_node* Node);
// Row-major; the fourth column is (0, 0, 0, 1) and the fourth row the translation.
void tool_get_node_world_matrix(tool_context* Context, tool_node* Node, float Matrix[4][4]);
void tool_get_node_transforms(tool_context* Context, tool_node* Node, tool_transform_parts* Local,
                              tool_transform_parts* World);
// The node's art-tool data; for lights and cameras also their parameters in Second (left
// empty otherwise). False when a record could not be built.
bool tool_get_node_extended_data(tool_context* Context, tool_node* Node, kovalt_memory_arena* Arena,
                                 kovalt_string_table* Strings, kovalt_variant* Data,
                                 kovalt_variant* Second);
int32_t tool_get_note_track_count(tool_context* Context, tool_node* Node);
int32_t tool_get_note_key_count(tool_context* Context, tool_node* Node, int32_t Track);
// The key's text and its time in seconds after the animation start; false for a key outside
// the animation range.
bool tool_get_note_key(tool_context* Context, tool_node* Node, tool_animation* Animation,
                       int32_t Track, int32_t Key, kovalt_string_table* Strings, const char** Text,
                       float* Seconds);

// Groups.
tool_node* tool_get_group_root_node(tool_context* Context, tool_group* Group);
const char* tool_get_group_name(tool_context* Context, tool_group* Group,
                                kovalt_string_table* Strings);

// Meshes.
const char* tool_get_mesh_name(tool_context* Context, tool_mesh* Mesh,
                               kovalt_string_table* Strings);
int32_t tool_get_mesh_type(tool_context* Context, tool_mesh* Mesh);
tool_node* tool_get_mesh_node(tool_context* Context, tool_mesh* Mesh);
bool tool_get_mesh_extended_data(tool_context* Context, tool_mesh* Mesh, kovalt_memory_arena* Arena,
                                 kovalt_string_table* Strings, kovalt_variant* Data);
tool_mesh_data* tool_open_mesh_data(tool_context* Context, tool_mesh* Mesh);
void tool_close_mesh_data(tool_context* Context, tool_mesh_data* Data);
// The host material of the mesh's node (null if none), as an opaque handle.
void* tool_get_mesh_material(tool_context* Context, tool_mesh* Mesh);
// 0 without material, the sub-material count of a multi-material, else 1.
int32_t tool_get_mesh_material_count(tool_context* Context, tool_mesh* Mesh);
// The material record that faces with that material index use, or null.
tool_material* tool_get_material_for_index(tool_context* Context, void* HostMaterial,
                                           int32_t Index);
// The host back end never reports morph targets.
int32_t tool_get_morph_target_count(tool_context* Context, tool_mesh* Mesh);
void* tool_get_morph_target(tool_context* Context, tool_mesh* Mesh, int32_t Index);

// Mesh data of an opened mesh.
int32_t tool_get_vertex_count(tool_context* Context, tool_mesh_data* Data);
int32_t tool_get_face_count(tool_context* Context, tool_mesh_data* Data);
int32_t tool_get_sub_material_count(tool_context* Context, tool_mesh_data* Data);
void tool_get_vertex_position(tool_context* Context, tool_mesh_data* Data, int32_t Vertex,
                              float Position[3]);
struct tool_face_iterator {
    tool_mesh_data* Data;
    int32_t Face;
};
tool_face_iterator tool_open_face_iterator(tool_context* Context, tool_mesh_data* Data);
bool tool_face_iterator_valid(tool_context* Context, const tool_face_iterator* Iterator);
void tool_next_face(tool_context* Context, tool_face_iterator* Iterator);
void tool_close_face_iterator(tool_context* Context, tool_face_iterator* Iterator);
// Corner queries: corners 0 and 2 trade places when the mesh's transform mirrors.
int32_t tool_get_corner_vertex(tool_context* Context, tool_mesh_data* Data, int32_t Face,
                               int32_t Corner);
void tool_get_corner_normal(tool_context* Context, tool_mesh_data* Data, int32_t Face,
                            int32_t Corner, float Normal[3]);
int32_t tool_get_texture_channel_count(tool_context* Context, tool_mesh_data* Data);
// (u, 1 - v, w, 0); zero for a channel out of range.
void tool_get_corner_texture_coordinate(tool_context* Context, tool_mesh_data* Data, int32_t Face,
                                        int32_t Corner, int32_t Channel, float Coordinate[4]);
int32_t tool_get_colour_channel_count(tool_context* Context, tool_mesh_data* Data);
// (r, g, b, a); zero for a channel out of range.
void tool_get_corner_colour(tool_context* Context, tool_mesh_data* Data, int32_t Face,
                            int32_t Corner, int32_t Channel, float Colour[4]);
int32_t tool_get_face_material_index(tool_context* Context, tool_mesh_data* Data, int32_t Face);
bool tool_is_face_two_sided(tool_context* Context, tool_mesh_data* Data, int32_t Face);

// Skin of a mesh: null when the mesh has none or its bone count is 0.
tool_skin* tool_open_skin(tool_context* Context, tool_mesh* Mesh);
void tool_close_skin(tool_context* Context, tool_skin* Skin);
int32_t tool_get_skin_bone_count(tool_context* Context, tool_skin* Skin);
// The node record of bone i, or null when that bone is not in the graph.
tool_node* tool_get_skin_bone_node(tool_context* Context, tool_skin* Skin, int32_t Bone);
int32_t tool_get_skin_weight_count(tool_context* Context, tool_skin* Skin, int32_t Vertex);
void tool_get_skin_weight(tool_context* Context, tool_skin* Skin, int32_t Vertex, int32_t K,
                          int32_t* Bone, float* Weight);

// Animated parameters.
const char* tool_get_parameter_name(tool_context* Context, tool_animated_parameter* Parameter,
                                    kovalt_string_table* Strings);
// Writes Dimension floats.
void tool_sample_parameter(tool_context* Context, tool_animated_parameter* Parameter,
                           float* Values);

// Materials.
const char* tool_get_material_name(tool_context* Context, tool_material* Material,
                                   kovalt_string_table* Strings);
tool_texture* tool_get_material_texture(tool_context* Context, tool_material* Material);
tool_material_map_list* tool_get_material_maps(tool_context* Context, tool_material* Material,
                                               kovalt_string_table* Strings);
int32_t tool_get_material_map_count(const tool_material_map_list* List);
tool_material* tool_get_material_map_record(const tool_material_map_list* List, int32_t Index);
const char* tool_get_material_map_slot_name(const tool_material_map_list* List, int32_t Index);
void tool_free_material_maps(tool_material_map_list* List); // null is ignored
bool tool_get_material_extended_data(tool_context* Context, tool_material* Material,
                                     kovalt_memory_arena* Arena, kovalt_string_table* Strings,
                                     kovalt_variant* Data);
const char* tool_find_custom_string(tool_context* Context, tool_material* Material,
                                    const char* Name, kovalt_string_table* Strings);

// Textures.
const char* tool_get_texture_name(tool_context* Context, tool_texture* Texture,
                                  kovalt_string_table* Strings);
// The bitmap's file name, or "<unknown>" for a map that is no bitmap.
const char* tool_get_texture_file_name(tool_context* Context, tool_texture* Texture,
                                       kovalt_string_table* Strings);
// The map rendered at 8 bits per channel, RGBA, rows top to bottom; null when out of memory.
tool_texture_image* tool_read_texture_image(tool_context* Context, tool_texture* Texture);
bool tool_texture_image_has_alpha(const tool_texture_image* Image);
int32_t tool_texture_image_width(const tool_texture_image* Image);
int32_t tool_texture_image_height(const tool_texture_image* Image);
int32_t tool_texture_image_stride(const tool_texture_image* Image);
const uint8_t* tool_texture_image_pixels(const tool_texture_image* Image);
void tool_free_texture_image(tool_texture_image* Image); // null is ignored

// Building graphs: the whole scene (grouped into models). Free with free_tool_node_graph.
tool_node_graph* tool_build_scene_graph(tool_context* Context);

} // namespace kovalt
