// Import of standard scene files (glTF, FBX, Collada, X, SMD, B3D, BVH, ASE, 3DS, OBJ...)
// through Assimp into a new scene.
#pragma once

#include "host/scene/scene.h"

#include <memory>
#include <string>
#include <vector>

struct ImportReport {
    std::vector<std::string> brought; // what arrived, one line per kind
    std::vector<std::string> lacking; // what the source does not hold (nothing is invented)
};

// Imports a file. Embedded textures are written as image files into `textureDir` (the
// input's folder when empty). Returns null with the reason in `error` on failure.
std::unique_ptr<Scene> ImportSceneFile(const std::string& path, ImportReport* report,
                                       std::string* error, const std::string& textureDir = "");
