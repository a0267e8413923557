// The `scenehost info` listing of a scene.
#pragma once

#include "host/scene/scene.h"

#include <ostream>

// Image files that are not there are marked "(missing)".
void PrintSceneInfo(Scene& scene, std::ostream& out);
// The same as JSON: scene, animationRange, unitMeters, materials (with each map's file and
// whether it is missing), materialLibrary, nodes (parents before children).
void PrintSceneInfoJson(Scene& scene, std::ostream& out);
