// Picking in the viewport: the node whose triangle a ray through the pixel meets first, or the
// node whose marker lies within a few pixels of it.
#pragma once

#include "host/gui/viewport_camera.h"
#include "host/gui/viewport_scene.h"

class INode;

// Null when the pixel shows no node.
INode* PickNode(const ViewportScene& view, const ViewportCamera& camera, int width, int height,
                float x, float y);
