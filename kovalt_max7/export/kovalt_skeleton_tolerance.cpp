/*
 * Measures how far points around each bone stray when a skeleton's motion is replaced by another,
 * and splits an allowed error into tolerances per bone. The meter's constructor places the source
 * motion once as the reference; Measure then takes in a whole stored motion, MeasureChange tries
 * new motion for one bone without keeping it, and Apply keeps it. These all go through
 * MeasureSubtree, which relies on the placements stored by earlier calls. DeriveSkeletonTolerances
 * needs no meter and shares only the bone ordering with it.
 */
#include "kovalt_max7/export/kovalt_skeleton_tolerance.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "kovalt_max7/rt/kovalt_parallel.h"

namespace kovalt {

namespace {

// Bones from the roots down: a parent always comes before its children. Parents that would
// form a loop, or lie outside the list, count as no parent.
std::vector<int32_t> DepthOrder(int32_t BoneCount, const skeleton_tolerance_bone* Bones,
                                std::vector<int32_t>& Depth) {
    // Depth is the number of steps up to a root. A chain without a loop has fewer than BoneCount
    // steps, so exceeding BoneCount proves a loop: with three bones where 0 and 1 are each other's
    // parent, the count reaches 4 and the depth becomes 0. Bones hanging below a loop also become
    // roots.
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
    // Sorting by depth is enough to put parents first; the stable sort keeps bones of equal depth
    // in index order.
    std::stable_sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) {
        return Depth[static_cast<size_t>(A)] < Depth[static_cast<size_t>(B)];
    });
    return Order;
}

// Depth 0 covers real roots, parents outside the list and loops alike, so a result of 0 or more
// can be used as an index.
int32_t ParentOf(const skeleton_tolerance_bone* Bones, const std::vector<int32_t>& Depth,
                 int32_t Bone) {
    const int32_t Parent = Bones[Bone].Parent;
    return Depth[static_cast<size_t>(Bone)] > 0 ? Parent : -1;
}

// Q holds X, Y, Z, W. Normalising keeps scale out of the matrix: 0, 0, 1, 1 becomes a quarter turn
// about Z, whose first column is 0, 1, 0. A zero quaternion becomes the identity.
skeleton_placement PlacementOf(const float* Position, const float* Q) {
    double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    const double Length = std::sqrt(X * X + Y * Y + Z * Z + W * W);
    if (Length > 0.0) {
        X /= Length, Y /= Length, Z /= Length, W /= Length;
    } else {
        W = 1.0;
    }
    return {{{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
             {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
             {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}},
            {Position[0], Position[1], Position[2]}};
}

// Applies B first and then A, so A is the parent's world placement and B the local one. T must
// start zeroed because the matrix products are summed into it.
skeleton_placement Compose(const skeleton_placement& A, const skeleton_placement& B) {
    skeleton_placement T{};
    for (int I = 0; I < 3; ++I) {
        T.P[I] = A.P[I];
        for (int J = 0; J < 3; ++J) {
            T.P[I] += A.R[I][J] * B.P[J];
            for (int K = 0; K < 3; ++K) {
                T.R[I][J] += A.R[I][K] * B.R[K][J];
            }
        }
    }
    return T;
}

// Largest distance between the two placements of the points `Distance` along the three axes
// (of the origin when the distance is 0).
double PointDistanceBetween(const skeleton_placement& A, const skeleton_placement& B,
                            double Distance) {
    double Largest = 0.0;
    for (int Axis = 0; Axis < (Distance > 0.0 ? 3 : 1); ++Axis) {
        double Sum = 0.0;
        for (int I = 0; I < 3; ++I) {
            // Column Axis of R is where that axis points, so this is one coordinate of the gap
            // between the two moved points. With equal origins, a quarter turn about Z and
            // Distance 2, the X point moves by 2 * sqrt(2), about 2.83.
            const double D = (A.P[I] - B.P[I]) + (A.R[I][Axis] - B.R[I][Axis]) * Distance;
            Sum += D * D;
        }
        Largest = std::max(Largest, Sum);
    }
    return std::sqrt(Largest);
}

// Samples go in blocks, each with largest errors of its own; the largest over the blocks does
// not depend on how the blocks were shared out among threads.
constexpr int32_t BlockSamples = 256;

template <typename Task> void ForEachBlock(int32_t SampleCount, bool Serial, Task&& Run) {
    // Rounds up so that a shorter last block covers the rest: 600 samples make blocks 0 to 256,
    // 256 to 512 and 512 to 600. No samples make no blocks.
    const int64_t Blocks = (int64_t(SampleCount) + BlockSamples - 1) / BlockSamples;
    ParallelFor(Blocks, Serial ? 1 : ParallelWorkerCount(Blocks), [&](int64_t Block, int) {
        Run(Block, Block * BlockSamples,
            std::min<int64_t>(SampleCount, (Block + 1) * BlockSamples));
    });
}

} // namespace

// Keeps the per-bone pointers of the source motion, not the samples, so those arrays must stay
// alive until Measure or Apply replaces them.
skeleton_point_meter::skeleton_point_meter(int32_t BoneCount, const int32_t* Parents,
                                           int32_t SampleCount, const skeleton_motion& Source,
                                           float PointDistance)
    : BoneCount_(BoneCount), SampleCount_(SampleCount), PointDistance_(PointDistance),
      Parents_(static_cast<size_t>(BoneCount), -1), Subtrees_(static_cast<size_t>(BoneCount)),
      SourceWorld_(size_t(BoneCount) * size_t(SampleCount)),
      StoredWorld_(size_t(BoneCount) * size_t(SampleCount)),
      StoredPositions_(Source.Positions, Source.Positions + BoneCount),
      StoredOrientations_(Source.Orientations, Source.Orientations + BoneCount),
      Errors_(static_cast<size_t>(BoneCount), 0.0) {
    std::vector<skeleton_tolerance_bone> Bones(static_cast<size_t>(BoneCount));
    for (int32_t Bone = 0; Bone < BoneCount; ++Bone) {
        Bones[size_t(Bone)].Parent = Parents[Bone];
    }
    std::vector<int32_t> Depth;
    const std::vector<int32_t> Order = DepthOrder(BoneCount, Bones.data(), Depth);
    // The climb below reads the ancestors' Parents_ entries, which are already set because parents
    // come first. For a chain 0, 1, 2 the subtrees become {0, 1, 2}, {1, 2} and {2}, each starting
    // with its own bone.
    for (const int32_t Bone : Order) {
        Parents_[size_t(Bone)] = ParentOf(Bones.data(), Depth, Bone);
        if (Parents_[size_t(Bone)] < 0) {
            Roots_.push_back(Bone);
        }
        // Every ancestor's subtree gains the bone after its parent: parents stay first.
        for (int32_t At = Bone; At >= 0; At = Parents_[size_t(At)]) {
            Subtrees_[size_t(At)].push_back(Bone);
        }
    }
    // The source placements are the stored ones of the source motion.
    for (const int32_t Root : Roots_) {
        // SourceWorld_ holds no real placements yet, so the errors found in this pass mean nothing
        // and are dropped; only the kept placements matter.
        std::vector<double> Unused;
        MeasureSubtree(Root, Source.Positions[Root], Source.Orientations[Root], true, false,
                       Unused);
    }
    SourceWorld_ = StoredWorld_;
}

// All pointers are replaced before the first Apply, since placing a root's subtree reads the
// motion of every bone below it. The roots' subtrees together cover each bone once, so all of
// Errors_ is renewed.
void skeleton_point_meter::Measure(const skeleton_motion& Stored) {
    StoredPositions_.assign(Stored.Positions, Stored.Positions + BoneCount_);
    StoredOrientations_.assign(Stored.Orientations, Stored.Orientations + BoneCount_);
    for (const int32_t Root : Roots_) {
        Apply(Root, StoredPositions_[size_t(Root)], StoredOrientations_[size_t(Root)]);
    }
}

// The result follows the order of Subtrees_[Bone], so element 0 belongs to Bone itself. The cast
// is allowed because MeasureSubtree writes no members when Keep is false.
std::vector<double> skeleton_point_meter::MeasureChange(int32_t Bone, const float* Positions,
                                                        const float* Orientations,
                                                        bool Serial) const {
    std::vector<double> Largest;
    const_cast<skeleton_point_meter*>(this)->MeasureSubtree(Bone, Positions, Orientations, false,
                                                            Serial, Largest);
    return Largest;
}

// Keeps the pointers, so the arrays must outlive their use here. Bones outside the subtree keep
// their placements and errors, as nothing above them changed.
void skeleton_point_meter::Apply(int32_t Bone, const float* Positions, const float* Orientations) {
    StoredPositions_[size_t(Bone)] = Positions;
    StoredOrientations_[size_t(Bone)] = Orientations;
    std::vector<double> Largest;
    MeasureSubtree(Bone, Positions, Orientations, true, false, Largest);
    const std::vector<int32_t>& Bones = Subtrees_[size_t(Bone)];
    for (size_t Slot = 0; Slot < Bones.size(); ++Slot) {
        Errors_[size_t(Bones[Slot])] = Largest[Slot];
    }
}

// Places the subtree of `Bone` at every sample with the bone's motion given, the others' as
// stored, and finds each subtree bone's largest point error; with `Keep` the placements become
// the stored ones. Each block writes only its own samples and errors.
void skeleton_point_meter::MeasureSubtree(int32_t Bone, const float* Positions,
                                          const float* Orientations, bool Keep, bool Serial,
                                          std::vector<double>& Largest) {
    const std::vector<int32_t>& Bones = Subtrees_[size_t(Bone)];
    const size_t Count = Bones.size();
    const int64_t Blocks = (int64_t(SampleCount_) + BlockSamples - 1) / BlockSamples;
    std::vector<double> BlockLargest(size_t(Blocks) * Count, 0.0);
    ForEachBlock(SampleCount_, Serial, [&](int64_t Block, int64_t Begin, int64_t End) {
        // Indexed by bone number, but only the subtree's entries are filled, parents before
        // children.
        std::vector<skeleton_placement> World(static_cast<size_t>(BoneCount_));
        double* Errors = BlockLargest.data() + size_t(Block) * Count;
        for (int64_t Sample = Begin; Sample < End; ++Sample) {
            const size_t Row = size_t(Sample) * size_t(BoneCount_);
            for (size_t Slot = 0; Slot < Count; ++Slot) {
                const int32_t At = Bones[Slot];
                const float* P = At == Bone ? Positions : StoredPositions_[size_t(At)];
                const float* Q = At == Bone ? Orientations : StoredOrientations_[size_t(At)];
                const skeleton_placement Local = PlacementOf(P + 3 * Sample, Q + 4 * Sample);
                const int32_t Parent = Parents_[size_t(At)];
                // The changed bone's parent lies outside the subtree, so its stored placement is
                // used; deeper bones take the parent just placed in World. For a root, index 0
                // only gives the reference something to bind to, and Local is used instead.
                const skeleton_placement& ParentWorld =
                    At == Bone ? StoredWorld_[Row + size_t(Parent >= 0 ? Parent : 0)]
                               : World[size_t(Parent)];
                World[size_t(At)] = Parent >= 0 ? Compose(ParentWorld, Local) : Local;
                Errors[Slot] =
                    std::max(Errors[Slot],
                             PointDistanceBetween(World[size_t(At)], SourceWorld_[Row + size_t(At)],
                                                  PointDistance_));
                // Overwriting is independent of order, because the one stored entry read for this
                // sample belongs to a bone outside the subtree.
                if (Keep) {
                    StoredWorld_[Row + size_t(At)] = World[size_t(At)];
                }
            }
        }
    });
    // Merging by maximum after the parallel part means the blocks never write to a shared result.
    Largest.assign(Count, 0.0);
    for (int64_t Block = 0; Block < Blocks; ++Block) {
        for (size_t Slot = 0; Slot < Count; ++Slot) {
            Largest[Slot] = std::max(Largest[Slot], BlockLargest[size_t(Block) * Count + Slot]);
        }
    }
}

void DeriveSkeletonTolerances(int32_t BoneCount, const skeleton_tolerance_bone* Bones,
                              float LargestError, float PointDistance, float* PositionTolerances,
                              float* OrientationDegrees) {
    // Example: three turning bones in a chain, each of Length 2, with LargestError 0.3 and
    // PointDistance 1. Every Chain is 3, so each Share is 0.1. The reaches are 5, 3 and 1 from the
    // root down, giving about 1.15 degrees for the root and 5.73 for the last bone.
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
    // Runs from the deepest bones up, so a bone's Below and Reach are final before its parent
    // takes them. Branches combine by maximum, since errors add up along one chain and not across
    // siblings.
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
        // The bone is counted in both Above and Below, so one count is taken off again. The
        // division below uses at least 1 for chains where nothing moves.
        const int32_t Chain =
            Above[static_cast<size_t>(Bone)] + Below[static_cast<size_t>(Bone)] - Moves(Bone);
        const double Share = double(LargestError) / double(std::max(Chain, 1));
        // A bone whose position moves splits its share evenly between position and turn; otherwise
        // the turn gets the whole share.
        const double PositionShare = Bones[Bone].PositionMoves ? 0.5 * Share : 0.0;
        const double TurnShare = Share - PositionShare;
        PositionTolerances[Bone] = float(Bones[Bone].PositionMoves ? PositionShare : Share);
        // A turn by a moves a point at distance R by 2 R sin(a / 2).
        const double R = Reach[static_cast<size_t>(Bone)];
        // Capping at 1 keeps asin in its domain: a share of 2 R or more allows any turn, 180
        // degrees, as does a reach of 0.
        const double Half = R > 0.0 ? std::asin(std::min(1.0, TurnShare / (2.0 * R))) : M_PI / 2;
        OrientationDegrees[Bone] = float(2.0 * Half * 180.0 / M_PI);
    }
}

} // namespace kovalt
