// The `scenehost info` listing of a scene.
#pragma once

#include "host/scene/scene.h"
#include "host/scene/scene_import.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// Image files that are not there are marked "(missing)". A scene read from a source file also
// lists the source's animation clips (`clips`), of which an import takes one.
void PrintSceneInfo(Scene& scene, std::ostream& out,
                    const std::vector<SourceClip>* clips = nullptr);
// The same as JSON: scene, animationRange, unitMeters, materials (with each map's file and
// whether it is missing), materialLibrary, nodes (parents before children), and for a source
// file clips (name, seconds, framesPerSecond or null, animatedNodes).
void PrintSceneInfoJson(Scene& scene, std::ostream& out,
                        const std::vector<SourceClip>* clips = nullptr);

// One clip of a source as `import --list` and `info` show it:
// `1: "Wuson_Walk"  3.600 s, 30 frames per second, 39 animated nodes`.
std::string SourceClipLine(std::size_t index, const SourceClip& clip);
