/*
 * Each bone proposes offset * restWorld as the bind frame, and the proposal backed by the most
 * vertex weight wins, two proposals agreeing when they move the corners of the vertex bounds to
 * nearly the same places.
 */
#include "host/scene/scene_import_skin.h"

#include <algorithm>
#include <array>

namespace {
std::array<Point3, 8> Corners(const Box3& box) {
    std::array<Point3, 8> corners;
    for (int i = 0; i < 8; ++i)
        corners[std::size_t(i)] =
            Point3(i & 1 ? box.pmax.x : box.pmin.x, i & 2 ? box.pmax.y : box.pmin.y,
                   i & 4 ? box.pmax.z : box.pmin.z);
    return corners;
}
} // namespace

float RelativeDisplacement(const Matrix3& a, const Matrix3& b, const Box3& box) {
    if (box.IsEmpty())
        return 0;
    float farthest = 0, diagonal = 0;
    for (const Point3& c : Corners(box)) {
        // The gap between the two images is affine in the point, so over the whole box it is
        // largest at a corner.
        farthest = std::max(farthest, Length(c * a - c * b));
        diagonal = std::max(diagonal, Length(c * a - box.pmin * a));
    }
    // A mesh of one point still tells frames apart by how far they move it.
    return diagonal > 0 ? farthest / diagonal : farthest;
}

Matrix3 SkinBindFrame(const std::vector<SourceBone>& bones, const Box3& vertexBounds,
                      const Matrix3& fallback, float tolerance) {
    if (bones.empty())
        return fallback;
    std::vector<Matrix3> frames;
    frames.reserve(bones.size());
    for (const SourceBone& b : bones)
        frames.push_back(b.offset * b.restWorld);
    std::size_t best = 0;
    float bestWeight = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        float weight = 0;
        for (std::size_t j = 0; j < frames.size(); ++j)
            if (RelativeDisplacement(frames[i], frames[j], vertexBounds) <= tolerance)
                weight += bones[j].weight;
        // Strictly greater keeps the earliest bone on a tie. With weights 0.5, 0.3 and 0.4 where
        // only the last two agree, the second bone's frame wins with 0.7.
        if (weight > bestWeight) {
            best = i;
            bestWeight = weight;
        }
    }
    return frames[best];
}

Matrix3 NormalMatrix(const Matrix3& m) {
    return Transpose3(Inverse(m));
}
