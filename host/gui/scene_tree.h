// The rows of the window's scene tree: every node with its parent row, the kind of its object
// and the MDB type tag of its user properties.
#pragma once

#include <string>
#include <vector>

class INode;
class Scene;

struct SceneTreeRow {
    INode* node = nullptr;
    int parent = -1; // row index, -1 under the scene root
    std::string name;
    std::string kind;    // "Mesh", "Bone", "Light" ...
    std::string mdbType; // the node's "type" tag (else "rhuntype"), as stored
};

// Parents before children, children in order.
std::vector<SceneTreeRow> SceneTreeRows(Scene& scene);

std::string ObjectKindName(INode* node);
// True when a node's transform is keyed (the window then shows its time slider).
bool SceneHasAnimation(Scene& scene);
std::string MdbTypeTag(INode* node);
