#pragma once
// Tolerances that follow the skeleton: from one largest error at points a set distance from
// every bone, each bone's position and orientation tolerances, so that the errors of all the
// bones between a point and the root add up to no more than that error.
#include <cstdint>

namespace kovalt {

struct skeleton_tolerance_bone {
    int32_t Parent;        // index of the nearest animated ancestor, -1 for a root
    float Length;          // largest distance of the bone from its parent over the animation
    bool PositionMoves;    // whether its position changes at all
    bool OrientationMoves; // whether its orientation changes at all
};

// Each bone that moves gets an equal share of LargestError for every bone that moves on the
// longest chain through it from a root to an end; a bone whose position moves gives half its
// share to the position. The orientation share is the angle that turns a point at the bone's
// reach (the farthest point of its subtree, PointDistance beyond the farthest bone) by that
// much. Bones that do not move get the whole error (their curves are constant anyway).
// Results: position tolerances in scene units, orientation tolerances in degrees.
void DeriveSkeletonTolerances(int32_t BoneCount, const skeleton_tolerance_bone* Bones,
                              float LargestError, float PointDistance, float* PositionTolerances,
                              float* OrientationDegrees);

} // namespace kovalt
