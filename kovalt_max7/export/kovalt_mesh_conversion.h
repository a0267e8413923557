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

} // namespace kovalt
