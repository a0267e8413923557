/*
 * Derives the eye and view axes afresh from target, distance, yaw and pitch, so moves only change
 * those few numbers. Project and RayThrough share Axes and Focal, which makes them inverses of
 * each other: what is drawn at a pixel is what a ray through it meets.
 */
#include "host/gui/viewport_camera.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kOrbitPerPixel = 0.01f;
constexpr float kZoomPerStep = 0.85f;
// At a right angle, about 1.571, the view would be parallel to z and the cross product in Axes
// would give no right axis.
constexpr float kPitchLimit = 1.55f; // just short of straight up or down

float Dot(const Point3& a, const Point3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Point3 Unit(const Point3& p) {
    float length = p.Length();
    return length > 0 ? p * (1.0f / length) : p;
}
} // namespace

void ViewportCamera::Orbit(float dx, float dy) {
    yaw -= dx * kOrbitPerPixel;
    pitch = std::clamp(pitch + dy * kOrbitPerPixel, -kPitchLimit, kPitchLimit);
}

void ViewportCamera::Pan(float dx, float dy, int viewHeight) {
    Point3 right, up, forward;
    Axes(right, up, forward);
    // A drag moves the point under the cursor with it, at the target's depth.
    float unitsPerPixel = distance / Focal(std::max(viewHeight, 1));
    // The target moves against the drag, so the scene follows it. Pixel y grows downward, hence
    // the opposite sign for up.
    target = target - right * (dx * unitsPerPixel) + up * (dy * unitsPerPixel);
}

void ViewportCamera::Zoom(float steps) {
    // One step in takes distance 300 to 255. The floor keeps the target beyond the near plane.
    distance = std::max(distance * std::pow(kZoomPerStep, steps), nearPlane * 2);
}

void ViewportCamera::Frame(const Box3& box) {
    if (box.IsEmpty())
        return;
    target = box.Center();
    float radius = std::max(box.Width().Length() * 0.5f, 1e-3f);
    // The sine puts the sphere's outline, not its centre plane, at the view's edge, with 5% to
    // spare. At the default angle a radius of 10 gives a distance of about 27.
    distance = radius / std::sin(fieldOfView * 0.5f) * 1.05f;
    nearPlane = std::max(distance * 1e-3f, 1e-4f);
}

Point3 ViewportCamera::Eye() const {
    Point3 back(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch));
    return target + back * distance;
}

void ViewportCamera::Axes(Point3& right, Point3& up, Point3& forward) const {
    forward = Unit(target - Eye());
    right = Unit(forward ^ Point3(0, 0, 1));
    up = right ^ forward;
}

float ViewportCamera::Focal(int height) const {
    return 0.5f * float(height) / std::tan(fieldOfView * 0.5f);
}

ViewportPoint ViewportCamera::Project(const Point3& p, int width, int height) const {
    Point3 right, up, forward;
    Axes(right, up, forward);
    Point3 d = p - Eye();
    ViewportPoint out;
    out.depth = Dot(d, forward);
    // Only the divisor is clamped; out.depth keeps its true value so callers can reject points
    // behind the near plane.
    float depth = std::max(out.depth, nearPlane);
    float focal = Focal(height);
    out.x = 0.5f * float(width) + Dot(d, right) * focal / depth;
    out.y = 0.5f * float(height) - Dot(d, up) * focal / depth;
    return out;
}

ViewportRay ViewportCamera::RayThrough(float x, float y, int width, int height) const {
    Point3 right, up, forward;
    Axes(right, up, forward);
    float focal = Focal(height);
    Point3 direction = forward + right * ((x - 0.5f * float(width)) / focal) -
                       up * ((y - 0.5f * float(height)) / focal);
    return {Eye(), Unit(direction)};
}
