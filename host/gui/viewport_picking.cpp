/*
 * Finds the node under a pixel by testing a ray against each triangle and then each marker's
 * projected position against the pixel. Both passes share one nearest distance from the eye, so a
 * marker behind a closer surface is not picked.
 */
#include "host/gui/viewport_picking.h"

#include <cmath>
#include <limits>

namespace {
constexpr float kMarkerRadius = 4.0f; // pixels

float Dot(const Point3& a, const Point3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The distance along the ray to the triangle, or a negative value when the ray misses it.
float Hit(const ViewportRay& ray, const ViewportTriangle& triangle) {
    const Point3& a = triangle.corner[0];
    Point3 e1 = triangle.corner[1] - a, e2 = triangle.corner[2] - a;
    Point3 p = ray.direction ^ e2;
    float det = Dot(e1, p);
    // Near zero the ray runs along the triangle's plane or the triangle has no area. Either sign
    // of det is accepted, so both faces can be picked.
    if (std::fabs(det) < 1e-12f)
        return -1;
    float inv = 1.0f / det;
    Point3 s = ray.origin - a;
    float u = Dot(s, p) * inv;
    if (u < 0 || u > 1)
        return -1;
    Point3 q = s ^ e1;
    float v = Dot(ray.direction, q) * inv;
    if (v < 0 || u + v > 1)
        return -1;
    // The ray's direction has unit length, so this is a true distance and can be compared with a
    // marker's.
    return Dot(e2, q) * inv;
}
} // namespace

INode* PickNode(const ViewportScene& view, const ViewportCamera& camera, int width, int height,
                float x, float y) {
    ViewportRay ray = camera.RayThrough(x, y, width, height);
    float nearest = std::numeric_limits<float>::max();
    int picked = -1;
    for (const ViewportTriangle& triangle : view.triangles) {
        float t = Hit(ray, triangle);
        // The near plane also discards the negative result of a miss. On a tie the earlier
        // triangle stays.
        if (t > camera.nearPlane && t < nearest) {
            nearest = t;
            picked = triangle.node;
        }
    }
    for (std::size_t m = 0; m < view.markers.size(); ++m) {
        ViewportPoint s = camera.Project(view.markerPositions[m], width, height);
        float along = (view.markerPositions[m] - ray.origin).Length();
        // Nearness on screen is measured in pixels, so a marker is equally easy to hit at any
        // depth.
        if (s.depth > camera.nearPlane && std::hypot(s.x - x, s.y - y) <= kMarkerRadius &&
            along < nearest) {
            nearest = along;
            picked = view.markers[m];
        }
    }
    return picked < 0 ? nullptr : view.nodes[std::size_t(picked)];
}
