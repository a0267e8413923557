// Small host scenes for the exporter's tests, made through the host SDK.
#pragma once

#include "host/scene/scene.h"
#include "host/sdk/inode.h"
#include "host/sdk/material.h"
#include "host/sdk/modifier.h"
#include "host/sdk/object.h"

#include "skeleton_file.h"

#include <array>
#include <string>
#include <vector>

namespace drovik_test {

struct MeshSpec {
    std::vector<Point3> vertices;
    std::vector<std::array<int, 3>> faces;
    // Per face corner when given (3 per face): texture coordinates and vertex colours.
    std::vector<Point3> uvs;
    std::vector<Point3> colours;
    std::vector<int> materialIds; // per face
    std::vector<DWORD> smoothing; // per face; 1 when empty
};

// A triangle with texture coordinates in the xy plane (corners at 0,0 / 100,0 / 0,100).
MeshSpec Triangle();
// A quad of two triangles sharing the edge 1-2, one smoothing group, equal UVs at shared corners.
MeshSpec Quad();

// A mesh node with user properties (lines "key = value").
INode* AddMeshNode(Scene& scene, const char* name, const MeshSpec& mesh, const char* props,
                   INode* parent = nullptr);
// A node with a helper object (hooks, helms, hair), placed at position.
INode* AddPointNode(Scene& scene, const char* name, const char* props, const Point3& position,
                    INode* parent = nullptr);
// A chain of bone nodes below the scene root, each the child of the one before, or with
// the given parent indices (-1 the root bone).
std::vector<INode*> AddBones(Scene& scene, const std::vector<std::string>& names,
                             const std::vector<int>& parents = {});
// Skins node's mesh to bones; weights[v] lists (bone index, weight) of vertex v.
SkinModifier* AddSkin(Scene& scene, INode* node, const std::vector<INode*>& bones,
                      const std::vector<std::vector<SkinWeight>>& weights);
// A standard material with a diffuse bitmap (and an optional normal map).
StdMat* AddMaterial(Scene& scene, const char* diffuseFile, const char* normalFile = nullptr);

// A character with every kind the export routes: a skin "body" on bones Hero/spine/ap_hand
// (a sphere below spine), a rigid "crate", a walk "floor", a col2 "hull", a hook "hand_r", a
// helm "helm_pt" (flag 3) and a hair "hair_pt". Writes the skeleton file to skeletonPath.
bool AddCharacter(Scene& scene, const std::string& skeletonPath);

} // namespace drovik_test
