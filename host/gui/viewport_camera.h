// The viewport's camera: it orbits, pans and zooms about a target point, frames a box, and
// maps between the scene and the viewport's pixels (projection of points, rays through pixels).
// The scene's up axis is z.
#pragma once

#include "host/sdk/geometry.h"

// A point projected into the viewport: pixel position and distance along the view direction.
struct ViewportPoint {
    float x = 0, y = 0;
    float depth = 0; // in front of the eye when positive
};

struct ViewportRay {
    Point3 origin;
    Point3 direction; // unit length
};

class ViewportCamera {
public:
    Point3 target;
    float distance = 300;
    float yaw = -1.0f;        // about the up axis, radians: the eye in front, to the right
    float pitch = 0.35f;      // above the ground plane, radians
    float fieldOfView = 0.8f; // vertical, radians
    float nearPlane = 0.1f;

    // Mouse drags in pixels; wheel steps (positive zooms in).
    void Orbit(float dx, float dy);
    void Pan(float dx, float dy, int viewHeight);
    void Zoom(float steps);
    // Aims at the box's centre from a distance at which its bounding sphere fills the view.
    void Frame(const Box3& box);

    Point3 Eye() const;
    // The unit axes of the view: right, up and forward (from the eye to the target).
    void Axes(Point3& right, Point3& up, Point3& forward) const;

    ViewportPoint Project(const Point3& p, int width, int height) const;
    ViewportRay RayThrough(float x, float y, int width, int height) const;
    // Pixels per scene unit at one unit of depth.
    float Focal(int height) const;
};
