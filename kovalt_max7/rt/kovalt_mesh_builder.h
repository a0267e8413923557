#pragma once
// The mesh builder: turns an indexed tool mesh (a position and bone weighting per tool vertex;
// a normal and up to 256 colour or texture coordinate channels per triangle corner) into a
// vertex_data in a target layout and a tri_topology. Corners of one tool vertex that agree in
// every stored attribute weld into one vertex, the others split off into new vertices; the
// strongest bone influences are kept; triangles are grouped by material; tangent frames are
// built on request; adjacency is found through the tool vertices.
//
// Call order: CreateMeshBuilder; V times (SetBuilderPosition, AddBuilderBoneWeight...,
// CommitBuilderVertex); per triangle (corner vertex, normal, channels, material,
// CommitBuilderTriangle); optionally the tangent frames; the size queries; FinishMeshBuilder;
// FreeMeshBuilder. Component names may be set any time before finishing.

#include <cstdint>

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

struct mesh_builder;

constexpr int32_t MaximumBuilderChannels = 256;

// Null if an allocation fails (nothing stays allocated) or a count is negative. The layout is
// borrowed and must outlive the builder.
mesh_builder* CreateMeshBuilder(int32_t VertexCount, int32_t TriangleCount, int32_t MaterialCount,
                                int32_t BoneCount, const kovalt_member_definition* Layout);
void FreeMeshBuilder(mesh_builder* Builder); // null is ignored

void SetBuilderPosition(mesh_builder* Builder, float X, float Y, float Z);
void AddBuilderBoneWeight(mesh_builder* Builder, int32_t Bone, float Weight);
void CommitBuilderVertex(mesh_builder* Builder);
// Count must equal GetVertexComponentCount of the layout; the pointers are kept, not copied.
void SetBuilderComponentNames(mesh_builder* Builder, int32_t Count, const char* const* Names);

void SetBuilderCornerVertex(mesh_builder* Builder, int32_t Corner, int32_t ToolVertex);
void SetBuilderCornerNormal(mesh_builder* Builder, int32_t Corner, float X, float Y, float Z);
void SetBuilderCornerChannel(mesh_builder* Builder, int32_t Corner, int32_t Channel,
                             const float Values[4]);
void SetBuilderTriangleMaterial(mesh_builder* Builder, int32_t Material);
void CommitBuilderTriangle(mesh_builder* Builder);

void SetBuilderTangentMergeCosine(mesh_builder* Builder, float Cosine);
// Fills "Tangent", "Binormal" and "TangentBinormalCross" of every vertex; may add vertices.
// False when out of memory (the vertices then keep zero frames).
bool BuildBuilderTangentFrames(mesh_builder* Builder);

int32_t GetBuilderVertexCount(const mesh_builder* Builder);
int32_t GetBuilderTriangleCount(const mesh_builder* Builder);
// The tool vertex a built vertex was split from.
int32_t GetBuilderSourceVertex(const mesh_builder* Builder, int32_t Vertex);
// The vertices in the target layout (valid until the next call that may add vertices).
const void* GetBuilderVertices(const mesh_builder* Builder);
// Per built vertex: the next vertex split from the same tool vertex (a closed ring; -1 for an
// unused tool vertex) and the commit number of the triangle that created it (-1 if unused).
const int32_t* GetBuilderVertexRing(const mesh_builder* Builder);
const int32_t* GetBuilderVertexCreators(const mesh_builder* Builder);

// Bytes FinishMeshBuilder needs for each record.
int64_t GetBuilderVertexDataSize(const mesh_builder* Builder);
int64_t GetBuilderTopologySize(const mesh_builder* Builder);
// Writes both records into the memory given (null memory leaves that record null and skips
// the rest). Outputs are null when the builder is null.
void FinishMeshBuilder(mesh_builder* Builder, void* VertexDataMemory, void* TopologyMemory,
                       vertex_data** VertexData, tri_topology** Topology);

} // namespace kovalt
