// The `scenehost info` listing of a scene.
#pragma once

#include "host/scene/scene.h"

#include <ostream>

void PrintSceneInfo(Scene& scene, std::ostream& out);
