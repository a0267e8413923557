// Smoothing groups for imported meshes, derived from what the source holds: its normals where
// it has them, else the angle between neighbouring faces.
#pragma once

#include "host/sdk/mesh.h"

struct SmoothingSummary {
    bool fromNormals = false; // else by the angle threshold
    int regions = 0;          // smooth regions (faces joined by smooth corners or edges)
    int groupsUsed = 0;       // distinct groups of the 32 the mesh ended up with
    // Pairs of neighbouring regions left sharing a group: the 32 groups ran out around them.
    int sharedBoundaries = 0;
};

// Gives every face of `mesh` a smoothing group (one bit of 32). Faces that meet at a corner
// with the same normal (with specified normals), or across an edge whose faces differ by at
// most `angleDegrees` (without), form a smooth region and share a group; regions that touch
// get different groups as far as 32 allow. Vertices that lie at the same place count as
// one, so a texture seam is no boundary.
SmoothingSummary AssignSmoothingGroups(Mesh& mesh, float angleDegrees);
