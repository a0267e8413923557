#include "kovalt_max7/export/kovalt_skeleton_tolerance.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace kovalt {

namespace {

// Bones from the roots down: a parent always comes before its children. Parents that would
// form a loop, or lie outside the list, count as no parent.
std::vector<int32_t> DepthOrder(int32_t BoneCount, const skeleton_tolerance_bone* Bones,
                                std::vector<int32_t>& Depth) {
    Depth.assign(static_cast<size_t>(BoneCount), 0);
    for (int32_t Bone = 0; Bone < BoneCount; ++Bone) {
        int32_t Steps = 0;
        for (int32_t At = Bones[Bone].Parent; At >= 0 && At < BoneCount && Steps <= BoneCount;
             At = Bones[At].Parent) {
            ++Steps;
        }
        Depth[static_cast<size_t>(Bone)] = Steps > BoneCount ? 0 : Steps;
    }
    std::vector<int32_t> Order(static_cast<size_t>(BoneCount));
    std::iota(Order.begin(), Order.end(), 0);
    std::stable_sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) {
        return Depth[static_cast<size_t>(A)] < Depth[static_cast<size_t>(B)];
    });
    return Order;
}

int32_t ParentOf(const skeleton_tolerance_bone* Bones, const std::vector<int32_t>& Depth,
                 int32_t Bone) {
    const int32_t Parent = Bones[Bone].Parent;
    return Depth[static_cast<size_t>(Bone)] > 0 ? Parent : -1;
}

} // namespace

void DeriveSkeletonTolerances(int32_t BoneCount, const skeleton_tolerance_bone* Bones,
                              float LargestError, float PointDistance, float* PositionTolerances,
                              float* OrientationDegrees) {
    std::vector<int32_t> Depth;
    const std::vector<int32_t> Order = DepthOrder(BoneCount, Bones, Depth);
    auto Moves = [&](int32_t Bone) {
        return Bones[Bone].PositionMoves || Bones[Bone].OrientationMoves ? 1 : 0;
    };
    // Moving bones from a root down to each bone (Above, the bone included), and from each bone
    // down to its deepest end (Below, the bone included); the reach of each bone's subtree.
    std::vector<int32_t> Above(static_cast<size_t>(BoneCount)),
        Below(static_cast<size_t>(BoneCount));
    std::vector<double> Reach(static_cast<size_t>(BoneCount), std::max(0.0f, PointDistance));
    for (const int32_t Bone : Order) {
        const int32_t Parent = ParentOf(Bones, Depth, Bone);
        Above[static_cast<size_t>(Bone)] =
            Moves(Bone) + (Parent >= 0 ? Above[static_cast<size_t>(Parent)] : 0);
        Below[static_cast<size_t>(Bone)] = Moves(Bone);
    }
    for (auto It = Order.rbegin(); It != Order.rend(); ++It) {
        const int32_t Bone = *It;
        const int32_t Parent = ParentOf(Bones, Depth, Bone);
        if (Parent >= 0) {
            Below[static_cast<size_t>(Parent)] =
                std::max(Below[static_cast<size_t>(Parent)],
                         Moves(Parent) + Below[static_cast<size_t>(Bone)]);
            Reach[static_cast<size_t>(Parent)] =
                std::max(Reach[static_cast<size_t>(Parent)],
                         double(std::fabs(Bones[Bone].Length)) + Reach[static_cast<size_t>(Bone)]);
        }
    }
    for (int32_t Bone = 0; Bone < BoneCount; ++Bone) {
        const int32_t Chain =
            Above[static_cast<size_t>(Bone)] + Below[static_cast<size_t>(Bone)] - Moves(Bone);
        const double Share = double(LargestError) / double(std::max(Chain, 1));
        const double PositionShare = Bones[Bone].PositionMoves ? 0.5 * Share : 0.0;
        const double TurnShare = Share - PositionShare;
        PositionTolerances[Bone] = float(Bones[Bone].PositionMoves ? PositionShare : Share);
        // A turn by a moves a point at distance R by 2 R sin(a / 2).
        const double R = Reach[static_cast<size_t>(Bone)];
        const double Half = R > 0.0 ? std::asin(std::min(1.0, TurnShare / (2.0 * R))) : M_PI / 2;
        OrientationDegrees[Bone] = float(2.0 * Half * 180.0 / M_PI);
    }
}

} // namespace kovalt
