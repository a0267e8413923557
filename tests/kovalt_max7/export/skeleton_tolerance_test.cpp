// Tolerances that follow the skeleton: shares of one largest error along every chain, and the
// turn that keeps the farthest point of each subtree within its share.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kovalt_max7/export/kovalt_skeleton_tolerance.h"
#include "kovalt_max7/rt/kovalt_parallel.h"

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

namespace {

// A chain of three bones along x (the root, a bone 10 beyond it, one 5 beyond that), standing
// still at three samples, and a stored motion that strays from it.
struct chain_motion {
    std::vector<std::vector<float>> Positions, Orientations;
    std::vector<const float*> P, Q;

    chain_motion() {
        const float Offsets[3] = {0, 10, 5};
        for (const float Offset : Offsets) {
            Positions.push_back({Offset, 0, 0, Offset, 0, 0, Offset, 0, 0});
            Orientations.push_back({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
        }
    }
    skeleton_motion Motion() {
        P.clear();
        Q.clear();
        for (size_t Bone = 0; Bone < Positions.size(); ++Bone) {
            P.push_back(Positions[Bone].data());
            Q.push_back(Orientations[Bone].data());
        }
        return {P.data(), Q.data()};
    }
    void Turn(int Bone, int Sample, double Radians) { // about z
        float* Q = Orientations[size_t(Bone)].data() + 4 * Sample;
        Q[2] = float(std::sin(Radians / 2));
        Q[3] = float(std::cos(Radians / 2));
    }
};

} // namespace

// Points near every bone of a chain, played back from a stored motion that strays: a shift or
// a turn of a bone carries the points of the bones below it, at their distance from the turn.
TEST(SkeletonPointMeter, ErrorsFollowTheChain) {
    const int32_t Parents[3] = {-1, 0, 1};
    const double Turn = 0.01, Chord = 2 * std::sin(Turn / 2);
    struct stray {
        const char* What;
        int Bone;       // the bone that strays
        bool Shift;     // by 0.1 along y, else turned by `Turn` about z
        float Distance; // of the points from each bone
        double Expected[3];
    };
    const stray Cases[] = {
        {"root shifted", 0, true, 3, {0.1, 0.1, 0.1}},
        {"root turned", 0, false, 3, {3 * Chord, 13 * Chord, 18 * Chord}},
        {"middle turned", 1, false, 3, {0, 3 * Chord, 8 * Chord}},
        {"middle turned, origins", 1, false, 0, {0, 0, 5 * Chord}},
    };
    for (const stray& Case : Cases) {
        chain_motion Source, Stored;
        if (Case.Shift) {
            Stored.Positions[size_t(Case.Bone)][3 * 1 + 1] += 0.1f;
        } else {
            Stored.Turn(Case.Bone, 2, Turn);
        }
        skeleton_point_meter Meter(3, Parents, 3, Source.Motion(), Case.Distance);
        Meter.Measure(Stored.Motion());
        for (int Bone = 0; Bone < 3; ++Bone) {
            EXPECT_NEAR(Meter.Errors()[size_t(Bone)], Case.Expected[Bone], 1e-6)
                << Case.What << ", bone " << Bone;
        }
    }
}

// A change of one bone's motion, measured on its subtree alone, gives what the whole skeleton
// played back with it gives; once applied, later changes start from it.
TEST(SkeletonPointMeter, ChangesOfOneBoneMatchTheWholeSkeleton) {
    const int32_t Parents[4] = {-1, 0, 1, 0}; // a chain and a second branch off the root
    chain_motion Source, Stored, Changed;
    for (chain_motion* Motion : {&Source, &Stored, &Changed}) {
        Motion->Positions.push_back({0, 4, 0, 0, 4, 0, 0, 4, 0});
        Motion->Orientations.push_back({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    }
    Stored.Turn(0, 1, 0.002);
    Changed.Turn(0, 1, 0.002);
    Changed.Turn(1, 2, -0.01);
    skeleton_point_meter Meter(4, Parents, 3, Source.Motion(), 3);
    Meter.Measure(Stored.Motion());
    const std::vector<double> Before = Meter.Errors();
    ASSERT_EQ(Meter.Subtree(1), (std::vector<int32_t>{1, 2}));
    const std::vector<double> Subtree =
        Meter.MeasureChange(1, Changed.Positions[1].data(), Changed.Orientations[1].data());
    EXPECT_EQ(Meter.Errors(), Before); // measuring a change keeps the errors as they were

    skeleton_point_meter Whole(4, Parents, 3, Source.Motion(), 3);
    Whole.Measure(Changed.Motion());
    EXPECT_NEAR(Subtree[0], Whole.Errors()[1], 1e-12);
    EXPECT_NEAR(Subtree[1], Whole.Errors()[2], 1e-12);
    Meter.Apply(1, Changed.Positions[1].data(), Changed.Orientations[1].data());
    for (size_t Bone = 0; Bone < 4; ++Bone) {
        EXPECT_NEAR(Meter.Errors()[Bone], Whole.Errors()[Bone], 1e-12) << Bone;
    }
    EXPECT_GT(Meter.Errors()[2], Before[2]);
    EXPECT_EQ(Meter.Errors()[3], Before[3]); // the other branch is left alone
}

// Changes measured several at once on one thread each give what the meter's own threads give
// over many blocks of samples, and a change applied on one branch leaves what a change on
// another branch measures as it was: the search reuses such measures.
TEST(SkeletonPointMeter, ChangesMeasureTheSameOnAnyThreadAndAcrossBranches) {
    constexpr int32_t Samples = 700; // several blocks of samples
    const int32_t Parents[4] = {-1, 0, 1, 0};
    auto Wobbling = [&](double Amount) {
        chain_motion Motion;
        Motion.Positions.push_back({0, 4, 0});
        Motion.Orientations.push_back({0, 0, 0, 1});
        for (size_t Bone = 0; Bone < 4; ++Bone) {
            std::vector<float> P = Motion.Positions[Bone], Q = Motion.Orientations[Bone];
            Motion.Positions[Bone].clear();
            Motion.Orientations[Bone].clear();
            for (int32_t Sample = 0; Sample < Samples; ++Sample) {
                Motion.Positions[Bone].insert(Motion.Positions[Bone].end(), P.begin(),
                                              P.begin() + 3);
                Motion.Orientations[Bone].insert(Motion.Orientations[Bone].end(), Q.begin(),
                                                 Q.begin() + 4);
            }
            for (int32_t Sample = 0; Sample < Samples; ++Sample) {
                Motion.Turn(int(Bone), Sample, Amount * std::sin(0.05 * Sample + double(Bone)));
            }
        }
        return Motion;
    };
    chain_motion Source = Wobbling(0.5), Stored = Wobbling(0.501), First = Wobbling(0.49),
                 Second = Wobbling(0.52);
    SetWorkerThreadCount(4);
    skeleton_point_meter Meter(4, Parents, Samples, Source.Motion(), 3);
    Meter.Measure(Stored.Motion());
    const std::vector<double> Branch =
        Meter.MeasureChange(3, Second.Positions[3].data(), Second.Orientations[3].data());
    EXPECT_EQ(
        Meter.MeasureChange(3, Second.Positions[3].data(), Second.Orientations[3].data(), true),
        Branch);
    const std::vector<double> Chain =
        Meter.MeasureChange(1, First.Positions[1].data(), First.Orientations[1].data(), true);
    EXPECT_EQ(Meter.MeasureChange(1, First.Positions[1].data(), First.Orientations[1].data()),
              Chain);
    Meter.Apply(1, First.Positions[1].data(), First.Orientations[1].data());
    EXPECT_EQ(Meter.MeasureChange(3, Second.Positions[3].data(), Second.Orientations[3].data()),
              Branch);
    EXPECT_EQ(Meter.Parent(2), 1);
    EXPECT_EQ(Meter.Parent(0), -1);
    SetWorkerThreadCount(0);
}
