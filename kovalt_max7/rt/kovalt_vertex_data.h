#pragma once
// Operations on vertex layouts, vertex data and triangle topologies: questions about a layout,
// reading and writing single vertices through another layout, exact bone-weight sums after
// quantisation, affine transforms of all vertices, winding reversal and index width changes.
//
// A vertex layout is a member list without pointers, so a vertex's native bytes are its file
// bytes. Standard members are "Position", "Normal", "Tangent", "Binormal",
// "TangentBinormalCross", "BoneWeights" and "BoneIndices"; every other member is a channel,
// named "DiffuseColor" or "TextureCoordinates" followed by its number.

#include <cstdint>

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

constexpr int32_t MaximumVertexBones = 256;
constexpr int32_t VertexChannelNameSize = 64;

// Fixed layouts used to read and write parts of vertices, with their mirroring structs.
extern const kovalt_member_definition PositionVertexLayout[];
extern const kovalt_member_definition BoneInfluenceVertexLayout[];
extern const kovalt_member_definition TangentFrameVertexLayout[];
extern const kovalt_member_definition SpatialVertexLayout[];
extern const kovalt_member_definition TangentVertexLayout[];

struct position_vertex {
    float Position[3];
};
struct bone_influence_vertex {
    float BoneWeights[MaximumVertexBones];
    uint32_t BoneIndices[MaximumVertexBones];
};
struct tangent_frame_vertex {
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
    float TangentBinormalCross[3];
};
struct spatial_vertex {
    float Position[3];
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
    float TangentBinormalCross[3];
};
struct tangent_vertex {
    float Tangent[3];
    float Binormal[3];
    float TangentBinormalCross[3];
};

// One member of a vertex layout; a width of 1 is stored as 0, like every single member.
constexpr kovalt_member_definition MakeVertexMember(kovalt_member_type Type, const char* Name,
                                                    int32_t Width) {
    kovalt_member_definition Member{};
    Member.Type = Type;
    Member.Name = Name;
    Member.ArrayWidth = Width == 1 ? 0 : Width;
    return Member;
}

enum vertex_channel_kind : int32_t {
    DiffuseColorChannel = 0,
    TextureCoordinatesChannel = 1,
};

// Members other than "BoneWeights" (0 without a layout).
int32_t GetVertexComponentCount(const kovalt_member_definition* Layout);
// Width of "BoneWeights", else of "BoneIndices", else 0.
int32_t CountVertexBones(const kovalt_member_definition* Layout);
// Members that are not standard components.
int32_t CountVertexChannels(const kovalt_member_definition* Layout);
// Exact, case-sensitive match against the seven standard names.
bool IsStandardVertexComponent(const char* Name);
// "DiffuseColor" or "TextureCoordinates" and the number, into a VertexChannelNameSize buffer.
void FormatVertexChannelName(char* Buffer, vertex_channel_kind Kind, int32_t Number);

// Vertex VertexIndex of Data converted into As (defaults for members Data's layout lacks).
// Logs and leaves Destination alone for a null layout or destination; an index out of range
// logs and fills Destination with As's defaults.
void CopyVertexAsLayout(const vertex_data& Data, int32_t VertexIndex,
                        const kovalt_member_definition* As, void* Destination);
// The same without checks, on raw vertex bytes in Layout.
void CopyRawVertexAsLayout(const kovalt_member_definition* Layout, const void* Vertices,
                           int32_t VertexIndex, const kovalt_member_definition* As,
                           void* Destination);

// Merge "Position" / "Normal" into one vertex of Layout.
void SetVertexPosition(const kovalt_member_definition* Layout, void* Vertex, float X, float Y,
                       float Z);
void SetVertexNormal(const kovalt_member_definition* Layout, void* Vertex, float X, float Y,
                     float Z);
// Merges the first three elements of the channel; the other elements keep their values.
void SetVertexChannel(const kovalt_member_definition* Layout, void* Vertex,
                      vertex_channel_kind Kind, int32_t Number, const float Values[3]);

// Makes quantised weights sum exactly to one: a shortfall is added from the first element on,
// an excess taken from the last. Real32 members are left alone.
void EnsureExactOneNorm(const kovalt_member_definition& Member, void* Bytes);

// p' = L p + t; tangent and binormal L v; normal and cross vector the row vector v N. With
// Renormalise, direction vectors are made unit length (zero when shorter than 0.00001).
void TransformVertices(int32_t Count, const kovalt_member_definition* Layout, void* Vertices,
                       const float Translation[3], const float Linear[3][3],
                       const float NormalMap[3][3], bool Renormalise);

// Swaps the first and third corner of every triangle and fixes the side numbers of
// SideToNeighborMap, so a second reversal restores the topology.
void ReverseTriangleWinding(tri_topology& Topology);

// A conversion between two vertex layouts prepared once and run per vertex: the same result as
// ConvertObject / MergeObject, without looking members up by name every time.
struct vertex_conversion_step {
    int32_t SourceOffset;
    int32_t DestinationOffset;
    kovalt_member_type SourceType;
    kovalt_member_type DestinationType;
    int32_t SourceCount;
    int32_t DestinationCount;
};
struct vertex_conversion {
    const kovalt_member_definition* Source;
    const kovalt_member_definition* Destination;
    int32_t DestinationSize;
    bool Generic; // a layout holds more than scalars: run through ConvertObject
    int32_t StepCount;
    vertex_conversion_step* Steps;
};
// False when out of memory.
bool PrepareVertexConversion(const kovalt_member_definition* Source,
                             const kovalt_member_definition* Destination,
                             vertex_conversion& Conversion);
void FreeVertexConversion(vertex_conversion& Conversion);
// Merge leaves destination members without a namesake in the source as they are.
void RunVertexConversion(const vertex_conversion& Conversion, const void* Source, void* Destination,
                         bool Merge);

// Index width conversion between 1, 2 and 4 bytes; in place from wider to narrower is allowed.
// False (after logging) for any other width.
bool ConvertIndexWidth(int32_t Count, int32_t FromBytes, const void* Source, int32_t ToBytes,
                       void* Destination);

// The mesh's index list: Indices when not empty, else Indices16. Width 4 or 2; 0 and null
// without topology.
int32_t GetMeshIndexCount(const mesh& Mesh);
const void* GetMeshIndices(const mesh& Mesh, int32_t* BytesPerIndex);

} // namespace kovalt
