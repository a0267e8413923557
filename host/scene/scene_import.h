// Import of standard scene files (glTF, FBX, Collada, X, SMD, B3D, BVH, ASE, 3DS, OBJ...)
// through Assimp into a new scene.
#pragma once

#include "host/scene/scene.h"

#include <memory>
#include <string>
#include <vector>

struct ImportReport {
    std::vector<std::string> brought;  // what arrived, one line per kind
    std::vector<std::string> lacking;  // what the source does not hold (nothing is invented)
    std::vector<std::string> warnings; // what the user should know before relying on it
};

struct ImportOptions {
    // Where embedded textures are written as image files (the input's folder when empty).
    std::string textureDir;
    // False for a look at the source that writes nothing: embedded textures are then left out
    // (their maps with them), with a note.
    bool writeEmbeddedImages = true;
    // The scene's unit; every length is converted into it from the source's.
    double unitMeters = 0.01;
    // A factor on top of the unit conversion, for files that lie about their unit.
    double scale = 1.0;
    // The clip to import, by name or by index (0 is the first); the first when empty.
    std::string animation;
    // For meshes without normals: neighbouring faces whose normals part by no more than
    // this many degrees are smoothed together.
    float smoothingAngle = 30.0f;
};

// Imports a file. Returns null with the reason in `error` on failure.
std::unique_ptr<Scene> ImportSceneFile(const std::string& path, ImportReport* report,
                                       std::string* error, const ImportOptions& options);
// The same with default options, embedded textures going to `textureDir`.
std::unique_ptr<Scene> ImportSceneFile(const std::string& path, ImportReport* report,
                                       std::string* error, const std::string& textureDir = "");

struct SourceClip {
    std::string name;
    double seconds = 0;   // the clip's duration
    double frameRate = 0; // its own frames per second (0 when its keys follow none)
    int animatedNodes = 0;
};

// The animation clips a source file holds, in the order `ImportOptions::animation` counts
// them. False with the reason in `error` when the file cannot be read.
bool ListSourceClips(const std::string& path, std::vector<SourceClip>* clips, std::string* error);
