#pragma once
// Mesh conversion: one tool mesh into a mesh record with its vertex data, topology, material
// and bone bindings (bone-space boxes, per-bone triangle lists) and optional frame-by-frame
// morph targets, in the vertex layout that the mesh's settings choose.

#include <cstdint>

#include "kovalt_max7/export/kovalt_scene_parser.h"

namespace kovalt {

// Creates and registers the mesh record, fills it and stores it in Mesh->Converter so that
// models can bind it. Failures are logged and leave a partly filled record.
void ConvertMeshNode(file_assembly& Assembly, tool_mesh* Mesh);

// The frame-by-frame morph-target limit of an export with MeshCount meshes.
int32_t MorphTargetLimitFor(int64_t MeshCount);

// Channel count kept from Available channels: capped at Requested, raised to it with dummy
// channels when Insert is on; 0 when the channels are not allowed.
int32_t KeptChannelCount(bool Allowed, int32_t Requested, bool Insert, int32_t Available);

// One annotation set's values: per element (a triangle emission or a built vertex) a value in
// Layout, or none.
struct annotation_source {
    const kovalt_member_definition* Layout;
    // Writes the element's value (a native object of Layout) and returns true, or returns
    // false when the element has none.
    bool (*Read)(void* User, int32_t Element, void* Value);
    void* User;
};

// How a set's values are stored. Parallel: one value per element, defaults where an element
// has none, no indices. Indexed: distinct values once (equal bytes share one), an index per
// element (-1 for none), map flag 1. Indexed and sparse: only the elements with a value, the
// index list naming each value's element, map flag 0. The map flag of a parallel set is 0 for
// vertex sets; for triangle sets it is 1 unless the sparse setting is on.
struct annotation_storage {
    kovalt_variant_array Values;
    int32_t MapFlag;
    kovalt_array<int32_t> Indices;
};

// Stores Count elements' values into the arena, with room for Capacity values. False when out
// of memory (Storage is then empty).
bool StoreAnnotations(kovalt_memory_arena* Arena, const annotation_source& Source, int32_t Count,
                      int32_t Capacity, bool Indexed, bool Sparse, bool TriangleSet,
                      annotation_storage& Storage);

} // namespace kovalt
