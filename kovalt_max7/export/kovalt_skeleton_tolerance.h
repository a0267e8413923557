#pragma once
// Tolerances that follow the skeleton: from one largest error at points a set distance from
// every bone, each bone's position and orientation tolerances, so that the errors of all the
// bones between a point and the root add up to no more than that error.
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The motion of a skeleton's bones relative to their parents: for each bone, SampleCount
// positions (3 reals each) and orientations (4 reals each).
struct skeleton_motion {
    const float* const* Positions;
    const float* const* Orientations;
};

// Rigid placements of every bone at every sample, in double precision: p' = R p + P.
struct skeleton_placement {
    double R[3][3];
    double P[3];
};

// The points PointDistance along the three axes of every bone (its origin for a distance of 0),
// carried into object space once by the source motion and once by a stored one: for each bone,
// the largest distance between the two over all samples. Parents as in
// DeriveSkeletonTolerances (loops and stray parents count as roots); bones without one stand in
// object space. The change of one bone's motion is measured on its subtree alone.
class skeleton_point_meter {
public:
    skeleton_point_meter(int32_t BoneCount, const int32_t* Parents, int32_t SampleCount,
                         const skeleton_motion& Source, float PointDistance);

    // Plays the stored motion back; the arrays must stay valid while the meter is used.
    void Measure(const skeleton_motion& Stored);
    // Each bone's largest point error, as last measured.
    const std::vector<double>& Errors() const { return Errors_; }
    // The bone and its descendants, parents before children.
    const std::vector<int32_t>& Subtree(int32_t Bone) const {
        return Subtrees_[static_cast<std::size_t>(Bone)];
    }
    // The bone's parent as measured (-1 for a root, loops and stray parents included).
    int32_t Parent(int32_t Bone) const { return Parents_[static_cast<std::size_t>(Bone)]; }
    // The largest point error of each bone of Subtree(Bone), in that order, were the bone's own
    // motion the one given and every other as last measured. `Serial` keeps to the calling
    // thread, for callers that measure several changes at once; the result is the same.
    std::vector<double> MeasureChange(int32_t Bone, const float* Positions,
                                      const float* Orientations, bool Serial = false) const;
    // Takes the given motion as the bone's from now on.
    void Apply(int32_t Bone, const float* Positions, const float* Orientations);

private:
    void MeasureSubtree(int32_t Bone, const float* Positions, const float* Orientations, bool Keep,
                        bool Serial, std::vector<double>& Largest);

    int32_t BoneCount_, SampleCount_;
    double PointDistance_;
    std::vector<int32_t> Parents_;
    std::vector<std::vector<int32_t>> Subtrees_;
    std::vector<int32_t> Roots_;
    std::vector<skeleton_placement> SourceWorld_, StoredWorld_; // sample by sample
    std::vector<const float*> StoredPositions_, StoredOrientations_;
    std::vector<double> Errors_;
};

} // namespace kovalt
