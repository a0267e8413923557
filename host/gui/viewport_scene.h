// What the viewport draws: the scene's meshes as world-space triangles at one time, each with
// its node and the diffuse colour of its material, and the markers of nodes without geometry.
#pragma once

#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <vector>

class INode;
class Scene;

struct ViewportTriangle {
    Point3 corner[3];
    Color colour;
    int node = 0; // index into ViewportScene::nodes
};

struct ViewportScene {
    std::vector<INode*> nodes;
    std::vector<ViewportTriangle> triangles;
    std::vector<int> markers; // nodes without geometry, drawn at their pivot
    std::vector<Point3> markerPositions;
    Box3 bounds; // of the triangles, or of the markers when there are none

    int IndexOf(const INode* node) const;
    // The bounds of the given nodes' triangles and markers (empty when none have any).
    Box3 BoundsOf(const std::vector<INode*>& of) const;
};

ViewportScene CollectViewportScene(Scene& scene, TimeValue t);
