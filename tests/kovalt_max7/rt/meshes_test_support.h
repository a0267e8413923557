#pragma once
// Small meshes for the vertex data, tangent frame and mesh builder tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kovalt_max7/rt/kovalt_mesh_builder.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

namespace kovalt_test {

using namespace kovalt;

struct corner {
    int32_t Vertex;
    float Normal[3];
    float Coordinates[4];
};

struct built_mesh {
    vertex_data* Data = nullptr;
    tri_topology* Topology = nullptr;
    std::vector<uint8_t> DataBlock;
    std::vector<uint8_t> TopologyBlock;
};

// Finishes a builder into blocks owned by the result, then frees the builder.
inline built_mesh FinishInto(mesh_builder* Builder) {
    built_mesh Result;
    Result.DataBlock.resize(size_t(GetBuilderVertexDataSize(Builder)) + 8);
    Result.TopologyBlock.resize(size_t(GetBuilderTopologySize(Builder)) + 8);
    // Blocks from std::vector are suitably aligned for the records.
    FinishMeshBuilder(Builder, Result.DataBlock.data(), Result.TopologyBlock.data(), &Result.Data,
                      &Result.Topology);
    FreeMeshBuilder(Builder);
    return Result;
}

// Commits positions (no weights) and triangles of corners with a normal and channel 0.
inline void AddMesh(mesh_builder* Builder, const std::vector<std::array<float, 3>>& Positions,
                    const std::vector<std::array<corner, 3>>& Triangles,
                    const std::vector<int32_t>& Materials = {}) {
    for (const auto& P : Positions) {
        SetBuilderPosition(Builder, P[0], P[1], P[2]);
        CommitBuilderVertex(Builder);
    }
    for (size_t Triangle = 0; Triangle < Triangles.size(); ++Triangle) {
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            const corner& C = Triangles[Triangle][size_t(Corner)];
            SetBuilderCornerVertex(Builder, Corner, C.Vertex);
            SetBuilderCornerNormal(Builder, Corner, C.Normal[0], C.Normal[1], C.Normal[2]);
            SetBuilderCornerChannel(Builder, Corner, 0, C.Coordinates);
        }
        SetBuilderTriangleMaterial(Builder, Materials.empty() ? 0 : Materials[Triangle]);
        CommitBuilderTriangle(Builder);
    }
}

inline const float* VertexFloats(const vertex_data& Data, int32_t Vertex, const char* Name) {
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data.Vertices.Objects) +
                           int64_t(Vertex) * TypeObjectSize(Data.Vertices.Type);
    const void* Address = nullptr;
    FindMemberByName(Data.Vertices.Type, Bytes, Name, &Address);
    return static_cast<const float*>(Address);
}

} // namespace kovalt_test
