// How the importer binds a skinned mesh: the frame its vertices were bound in, found from
// the bones' offset matrices and where the bones stand in the file's hierarchy.
//
// Formats differ in the frame a skinned mesh's vertices live in: the mesh node's own (FBX),
// the scene root's, with the mesh node's transform ignored (X, glTF), or another one the
// offsets alone say (a glTF skin whose joints stand apart from the mesh). What they share:
// a vertex bound to a bone lands at vertex * offset * boneWorld, so every bone standing in
// its bind pose places the vertices in the same frame.
#pragma once

#include "host/sdk/geometry.h"

#include <vector>

// One bone of a skinned mesh as the source gives it, in the scene's axes and lengths.
struct SourceBone {
    Matrix3 offset;    // from the mesh's vertex space into the bone's, at bind time
    Matrix3 restWorld; // the bone's world transform in the file's hierarchy
    float weight = 0;  // the sum of its vertex weights: how much of the mesh it carries
};

// The world frame the vertices were bound in: the frame offset * restWorld on which the
// bones carrying most of the weight agree (bones the file keeps away from their bind pose
// are outvoted), to `tolerance` of the diagonal of `vertexBounds`. `fallback` without bones.
Matrix3 SkinBindFrame(const std::vector<SourceBone>& bones, const Box3& vertexBounds,
                      const Matrix3& fallback, float tolerance = 1e-3f);

// The farthest two transforms move a corner of `box` apart, as a share of its diagonal (0
// for an empty or flat-to-a-point box when they agree on it).
float RelativeDisplacement(const Matrix3& a, const Matrix3& b, const Box3& box);

// What carries normals along with the transform `m` of points (the transpose of its
// inverse): VectorTransform(normal, NormalMatrix(m)), then normalised.
Matrix3 NormalMatrix(const Matrix3& m);
