#pragma once
// A uniform grid of cells over the triangles of one or more meshes, and rays cast through it.
//
// Each cell lists the (mesh, triangle) pairs that pass through it. A ray walks the cells from
// its origin's cell with two cursors, one forward along the direction and one backward, and
// keeps the best hit that the query accepts: closest or farthest, by signed or absolute
// distance, between a floor and a ceiling, optionally ignoring triangles seen from the front.
//
// Casting rays only reads the grid, so any number of threads may cast into one grid at once
// once every triangle is in.

#include "kovalt_max7/rt/kovalt_stack_allocator.h"

#include <cstdint>

namespace kovalt {

constexpr int32_t VoxelGridEntriesPerBlock = 256;

struct voxel_grid_entry {
    voxel_grid_entry* Next; // the next entry of the cell
    int32_t Triangle;
    int32_t Mesh;
};
static_assert(sizeof(voxel_grid_entry) == 16);

struct voxel_grid_cell {
    uint32_t Stamp;
    voxel_grid_entry* Head; // null when empty
};

struct voxel_grid_mesh {
    const uint32_t* TriangleIndices; // three vertex indices per triangle
    int32_t VertexStride;            // bytes; each vertex starts with its position (3 floats)
    const uint8_t* VertexBase;
    void* CallerWord;
};

struct voxel_grid {
    int32_t CellCounts[3];
    int32_t Strides[3]; // 1, nx, nx * ny
    int32_t CellCount;
    voxel_grid_cell* Cells;
    float Minimum[3]; // the box given, each side moved out by 0.001
    float Maximum[3];
    float CellSize[3];
    float InverseCellSize[3];
    float Diagonal;
    kovalt_stack_allocator EntryPool;
    int32_t MeshCapacity;
    voxel_grid_mesh* Meshes;
    int32_t MeshCount;
    uint32_t Stamp;
};

// Which hit a ray keeps.
struct voxel_grid_query {
    bool UseAbsoluteValue; // compare |t| rather than t
    float FloorDistance;   // hits need Floor <= t <= Ceiling
    float CeilingDistance;
    bool PickClosest;      // else the farthest
    bool AllowFrontFacing; // else only triangles seen from behind
};

struct voxel_grid_hit {
    float T; // signed distance along the direction, in units of its length
    float U; // barycentric weight of the triangle's corner 1
    float V; // barycentric weight of corner 2
};

// Null when the memory cannot be had or a count is not positive.
voxel_grid* CreateVoxelGrid(int32_t MeshCapacity, int32_t NX, int32_t NY, int32_t NZ,
                            const float BoxMinimum[3], const float BoxMaximum[3]);
void FreeVoxelGrid(voxel_grid* Grid); // null is ignored

// The new mesh's index, or -1 after logging when the table is full. The arrays are borrowed.
int32_t AddVoxelGridMesh(voxel_grid* Grid, const uint32_t* TriangleIndices, int32_t VertexStride,
                         const void* VertexBase, void* CallerWord);
// Lists the triangle in every cell it passes through. False when the entry pool cannot grow.
bool AddVoxelGridTriangle(voxel_grid* Grid, int32_t Mesh, int32_t Triangle);

// The entry of the best triangle hit and the hit, or null.
const voxel_grid_entry* CastVoxelGridRay(const voxel_grid* Grid, const voxel_grid_query& Query,
                                         const float Origin[3], const float Direction[3],
                                         voxel_grid_hit* Hit);

// The triangle test: the hit of the ray o + t d with triangle (A, B, C), with u the weight of B
// and v of C; points on the edges are hits. False for a miss; Behind tells whether the
// triangle is seen from behind.
bool IntersectRayTriangle(const float Origin[3], const float Direction[3], const float A[3],
                          const float B[3], const float C[3], voxel_grid_hit* Hit, bool* Behind);

// The corner positions of a triangle of a registered mesh.
void GetVoxelGridTriangle(const voxel_grid* Grid, int32_t Mesh, int32_t Triangle,
                          const float* Corners[3]);

} // namespace kovalt
