// Tolerances that follow the skeleton: shares of one largest error along every chain, and the
// turn that keeps the farthest point of each subtree within its share.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kovalt_max7/export/kovalt_skeleton_tolerance.h"

using namespace kovalt;

namespace {

// The largest displacement at a point `Distance` from any bone that the tolerances allow:
// the sum over the bone and its ancestors of the position tolerance and the chord that the
// orientation tolerance turns the point through, with distances along the chain.
double WorstPointError(const std::vector<skeleton_tolerance_bone>& Bones,
                       const std::vector<float>& Position, const std::vector<float>& Degrees,
                       float Distance) {
    double Worst = 0;
    for (size_t Bone = 0; Bone < Bones.size(); ++Bone) {
        double Error = 0, Reach = Distance;
        for (int At = int(Bone); At >= 0; At = Bones[size_t(At)].Parent) {
            const auto& B = Bones[size_t(At)];
            if (B.PositionMoves) {
                Error += Position[size_t(At)];
            }
            if (B.OrientationMoves) {
                Error += 2 * Reach * std::sin(Degrees[size_t(At)] * M_PI / 360);
            }
            Reach += B.Length;
        }
        Worst = std::max(Worst, Error);
    }
    return Worst;
}

} // namespace

TEST(SkeletonTolerance, SharesAlongEveryChainStayWithinTheError) {
    // A walking root with two legs of three bones and an arm of one, plus a bone that never
    // moves (a joint the capture leaves alone).
    const std::vector<skeleton_tolerance_bone> Bones = {
        {-1, 0, true, true},   // 0 hips
        {0, 10, false, true},  // 1 left thigh
        {1, 40, false, true},  // 2 left shin
        {2, 40, false, true},  // 3 left foot
        {0, 10, false, true},  // 4 right thigh
        {4, 40, false, true},  // 5 right shin
        {5, 40, false, false}, // 6 right foot, still
        {0, 50, false, true},  // 7 head
    };
    std::vector<float> Position(Bones.size()), Degrees(Bones.size());
    const float Error = 0.05f, Distance = 3;
    DeriveSkeletonTolerances(int32_t(Bones.size()), Bones.data(), Error, Distance, Position.data(),
                             Degrees.data());
    EXPECT_LE(WorstPointError(Bones, Position, Degrees, Distance), Error * 1.0001);
    // The longest chain (hips, thigh, shin, foot) shares the error four ways; the hips give
    // half of theirs to the position.
    EXPECT_NEAR(Position[0], Error / 8, 1e-7);
    const double FootTurn = 2 * std::asin((Error / 4) / (2 * Distance)) * 180 / M_PI;
    EXPECT_NEAR(Degrees[3], FootTurn, 1e-5);
    // Farther from the ends, a bone turns less; the head on its short chain turns more than a
    // foot at the same reach would.
    EXPECT_LT(Degrees[0], Degrees[1]);
    EXPECT_LT(Degrees[1], Degrees[2]);
    EXPECT_LT(Degrees[2], Degrees[3]);
    EXPECT_GT(Degrees[7], Degrees[3]);
    // The still foot takes no share: its shin gets a third of the error, not a quarter.
    const double ShinTurn = 2 * std::asin((Error / 3) / (2 * (Distance + 40))) * 180 / M_PI;
    EXPECT_NEAR(Degrees[5], ShinTurn, 1e-5);
}

TEST(SkeletonTolerance, LoopsAndStrayParentsCountAsRoots) {
    const std::vector<skeleton_tolerance_bone> Bones = {
        {1, 5, false, true}, // 0 and 1 name each other as parents
        {0, 5, false, true},
        {7, 5, false, true}, // a parent outside the list
    };
    std::vector<float> Position(Bones.size()), Degrees(Bones.size());
    DeriveSkeletonTolerances(int32_t(Bones.size()), Bones.data(), 0.1f, 2, Position.data(),
                             Degrees.data());
    for (size_t Bone = 0; Bone < Bones.size(); ++Bone) {
        EXPECT_GT(Degrees[Bone], 0.0f) << Bone;
        EXPECT_TRUE(std::isfinite(Degrees[Bone])) << Bone;
    }
}
