// The skeleton builder: parents-first order, remapping, inverse world matrices and bad links.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_skeleton_builder.h"
#include "kovalt_max7/rt/kovalt_transform_math.h"

using namespace kovalt;

namespace {

// Builds small skeletons from bones added one by one and linked by the order of adding, then reads
// the finished records back. AddPlainBone adds an unturned bone at a given X, and Build asks the
// builder for its size, provides the memory and finishes it. Links may be set only after the bones
// exist. While a captured_log lives, log messages go to its own list; its destructor puts back the
// callback that was in place before.
struct captured_log {
    std::vector<std::string> Messages;
    // Read before the constructor body installs Receive, because member initializers run first;
    // otherwise the destructor would restore the wrong callback.
    kovalt_log_callback Saved = GetLogCallback();
    captured_log() { SetLogCallback({&Receive, this}); }
    ~captured_log() { SetLogCallback(Saved); }
    static void Receive(int, int, const char* Message, void* UserData) {
        static_cast<captured_log*>(UserData)->Messages.push_back(Message);
    }
};

const float Identity9[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float NoTurn[4] = {0, 0, 0, 1};

void AddPlainBone(kovalt_skeleton_builder* Builder, float X) {
    float Position[3] = {X, 0, 0};
    AddBone(Builder, Position, NoTurn, Identity9, Position, NoTurn, Identity9);
}

// The size must be asked before BuildSkeleton, which frees the builder. Memory belongs to the
// caller and has to outlive the returned skeleton.
skeleton* Build(kovalt_skeleton_builder* Builder, std::vector<uint8_t>& Memory, int32_t* Remap) {
    Memory.assign(size_t(SkeletonBuilderResultSize(Builder)) + 16, 0);
    return BuildSkeleton(Builder, Memory.data(), Remap);
}

TEST(SkeletonBuilderTest, BonesComeOutParentsFirstWithTheirRemap) {
    kovalt_skeleton_builder* Builder = CreateSkeletonBuilder(3);
    AddPlainBone(Builder, 1); // child
    AddPlainBone(Builder, 2); // parent
    AddPlainBone(Builder, 3); // root
    // The second argument is the bone and the third its parent, so the chain runs 0 to 1 to 2, the
    // reverse of the required output.
    SetBoneParent(Builder, 0, 1);
    SetBoneParent(Builder, 1, 2);
    std::vector<uint8_t> Memory;
    // -9 is neither a bone index nor a parent mark, so an entry left unwritten fails the checks
    // below.
    int32_t Remap[3] = {-9, -9, -9};
    skeleton* Skeleton = Build(Builder, Memory, Remap);
    ASSERT_EQ(Skeleton->Bones.Count, 3);
    EXPECT_EQ(Skeleton->Bones.Items[0].ParentIndex, -1);
    EXPECT_EQ(Skeleton->Bones.Items[1].ParentIndex, 0);
    EXPECT_EQ(Skeleton->Bones.Items[2].ParentIndex, 1);
    // X is 3 for the bone added last, which shows that the root's data moved along with its index.
    EXPECT_EQ(Skeleton->Bones.Items[0].Transform.Position[0], 3);
    // Remap is indexed by the order of adding and gives the final place: the child added first
    // ends up last, at 2.
    EXPECT_EQ(Remap[0], 2);
    EXPECT_EQ(Remap[1], 1);
    EXPECT_EQ(Remap[2], 0);
}

TEST(SkeletonBuilderTest, InverseWorldUndoesTheWorldTransform) {
    kovalt_skeleton_builder* Builder = CreateSkeletonBuilder(1);
    float Position[3] = {3, -2, 7};
    float Turn[4] = {0.2f, -0.4f, 0.1f, 0.8888f};
    float Scale[9] = {2, 0.3f, 0, 0, 1.5f, 0, 0, 0, -1}; // sheared and mirrored
    AddBone(Builder, Position, Turn, Scale, Position, Turn, Scale);
    std::vector<uint8_t> Memory;
    skeleton* Skeleton = Build(Builder, Memory, nullptr);
    const bone& Bone = Skeleton->Bones.Items[0];
    float World[16];
    TransformToMatrix4(Bone.Transform, World);
    for (int Row = 0; Row < 4; ++Row) {
        for (int Column = 0; Column < 4; ++Column) {
            double Sum = 0;
            for (int K = 0; K < 4; ++K) {
                // Row by column product of the world matrix and its stored inverse, summed in
                // double to keep rounding below the tolerance.
                Sum += double(World[Row * 4 + K]) * Bone.InverseWorldTransform[K * 4 + Column];
            }
            EXPECT_NEAR(Sum, Row == Column ? 1.0 : 0.0, 1e-5) << Row << "," << Column;
        }
    }
}

TEST(SkeletonBuilderTest, CyclesAndBadIndicesAreReportedAndSurvived) {
    // Installed before the first builder call, since adding and linking bones can log as well as
    // building.
    captured_log Log;
    kovalt_skeleton_builder* Builder = CreateSkeletonBuilder(2);
    AddPlainBone(Builder, 1);
    AddPlainBone(Builder, 2);
    AddPlainBone(Builder, 3); // beyond capacity: dropped
    SetBoneParent(Builder, 0, 1);
    SetBoneParent(Builder, 1, 0);
    // With two bones held, index 5 as the bone and index 7 as the parent are both out of range;
    // neither call may disturb the links set above.
    SetBoneParent(Builder, 5, 0);
    SetBoneParent(Builder, 0, 7);
    std::vector<uint8_t> Memory;
    skeleton* Skeleton = Build(Builder, Memory, nullptr);
    ASSERT_EQ(Skeleton->Bones.Count, 2);
    int Circular = 0;
    for (const std::string& Message : Log.Messages) {
        Circular += Message.find("Circular parenting chain located at bone") != std::string::npos;
    }
    EXPECT_EQ(Circular, 1);
    // One message is the cycle; the other three match the dropped bone and the two links with a
    // bad index.
    EXPECT_EQ(Log.Messages.size(), 4u);
    // The cycle is cut at this bone, marked -2 to tell it from a true root's -1, and the other
    // bone stays its child.
    EXPECT_EQ(Skeleton->Bones.Items[0].ParentIndex, -2);
    EXPECT_EQ(Skeleton->Bones.Items[1].ParentIndex, 0);

    void* Marker = PlaceAllocationMarker();
    EXPECT_EQ(BuildSkeleton(CreateSkeletonBuilder(4), nullptr, nullptr), nullptr);
    EXPECT_TRUE(ReportUnfreedSinceMarker(Marker)); // the builder is freed on every path
}

} // namespace
