#pragma once
// Tangent frames: a frame per triangle from positions and the first texture coordinate channel,
// accumulated onto vertices (split where texture handedness flips), merged across coincident
// vertices whose directions agree, and orthonormalised around each vertex normal.

#include <cstdint>

#include "kovalt_max7/rt/kovalt_data_type.h"

namespace kovalt {

struct tangent_frame { // 36 bytes: written as "Tangent", "Binormal", "TangentBinormalCross"
    float First[3];
    float Second[3];
    float Third[3];
};
static_assert(sizeof(tangent_frame) == 36);

// The vertices a tangent frame build works on. Splitting appends vertices; when Count reaches
// Capacity, Grow is asked for room (it must enlarge Vertices, Ring, Creator and Frames together
// and update the pointers and Capacity) and a false answer stops further splits.
struct vertex_conversion;

struct tangent_vertex_store {
    const kovalt_member_definition* Layout;
    int32_t Count;
    int32_t Capacity;
    uint8_t* Vertices;     // Count vertices in Layout
    int32_t* Ring;         // next vertex split from the same tool vertex
    int32_t* Creator;      // the triangle that created each vertex
    tangent_frame* Frames; // one per vertex of capacity, filled by the build
    bool (*Grow)(void* Owner, tangent_vertex_store& Store);
    void* Owner;
    const vertex_conversion* Reader; // set by the build while it runs
};

// Builds the frames of every vertex; Corners (3 per triangle) are moved to split vertices.
// TriangleFrames has room for TriangleCount frames. Degenerate texture mappings (no first
// coordinate channel, or coordinates without area) add nothing to the first two vectors.
// Returns the new vertex count.
int32_t BuildTangentFrames(int32_t TriangleCount, int32_t* Corners, tangent_frame* TriangleFrames,
                           tangent_vertex_store& Store, float MergeCosine);

} // namespace kovalt
