#pragma once
// For every vertex of one mesh, the nearest vertices of another mesh and weights made from
// their distances (the proximity map of the texture tools).
//
// A vertex of the "from" mesh counts when it is nearer than the maximum tolerance; when the
// nearest one is nearer than the minimum tolerance, only those nearer than the minimum
// tolerance count. Of those, the ClosestCount nearest fill the slots, nearest first. With
// distances d of the filled slots and their sum S, a slot weighs 1 - d / S when more than one
// slot is filled and S is not 0, else 1; an empty slot has index -1 and weight 0.

#include "kovalt_max7/export/kovalt_tool_node_graph.h"

#include <cstdint>

namespace kovalt {

constexpr int32_t MaximumClosestVertices = 16;
constexpr int32_t ProximityGridCells = 20; // per axis

// Positions are three floats per vertex. The outputs hold ToCount x ClosestCount entries,
// vertex by vertex. False when ClosestCount is outside 0 to 16 or the work memory cannot be had.
bool FindClosestVertexPositions(int32_t FromCount, const float* FromPositions, int32_t ToCount,
                                const float* ToPositions, float MinimumTolerance,
                                float MaximumTolerance, int32_t ClosestCount, int32_t* Indices,
                                float* Weights);

// The same for two opened tool meshes.
bool FindClosestVertices(tool_context* Context, tool_mesh_data* From, tool_mesh_data* To,
                         float MinimumTolerance, float MaximumTolerance, int32_t ClosestCount,
                         int32_t* Indices, float* Weights);

} // namespace kovalt
