/*
 * Collects bones in any order and writes them as a skeleton in which parents come before their
 * children. Bones are added, then linked by SetBoneParent; the caller then asks for the result
 * size, provides the memory and calls BuildSkeleton, which writes each bone once by recursing to
 * its parent first. BuildSkeleton also frees the builder, whether or not it succeeds.
 */
#include "kovalt_max7/rt/kovalt_skeleton_builder.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_transform_math.h"

namespace kovalt {

namespace {

constexpr int32_t NotWritten = -1;
constexpr int32_t BeingWritten = -2;

struct builder_bone {
    int32_t ParentIndex;
    kovalt_transform Local;
    kovalt_transform World;
};

} // namespace

// Bones and States are indexed in order of addition, while Written counts bones in output order.
// States links the two once a bone is written.
struct kovalt_skeleton_builder {
    int32_t Capacity;
    int32_t Count;
    builder_bone* Bones;
    int32_t* States; // NotWritten, BeingWritten, or the bone's final index
    // Used while building.
    skeleton* Output;
    int32_t Written;
    int32_t* Remap;
};

kovalt_skeleton_builder* CreateSkeletonBuilder(int32_t BoneCapacity) {
    if (BoneCapacity < 0) {
        BoneCapacity = 0;
    }
    kovalt_skeleton_builder* Builder = nullptr;
    int64_t Owner = GroupAddPiece(&Builder, sizeof(kovalt_skeleton_builder));
    // Both arrays share the builder's allocation, so FreeSkeletonBuilder needs a single call.
    GroupAddMemberPiece(Owner, offsetof(kovalt_skeleton_builder, Bones),
                        int64_t(BoneCapacity) * int64_t(sizeof(builder_bone)));
    GroupAddMemberPiece(Owner, offsetof(kovalt_skeleton_builder, States),
                        int64_t(BoneCapacity) * int64_t(sizeof(int32_t)));
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    Builder->Capacity = BoneCapacity;
    Builder->Count = 0;
    Builder->Output = nullptr;
    Builder->Written = 0;
    Builder->Remap = nullptr;
    for (int32_t Index = 0; Index < BoneCapacity; ++Index) {
        Builder->States[Index] = NotWritten;
    }
    return Builder;
}

void AddBone(kovalt_skeleton_builder* Builder, const float LocalPosition[3],
             const float LocalOrientation[4], const float LocalScaleShear[9],
             const float WorldPosition[3], const float WorldOrientation[4],
             const float WorldScaleShear[9]) {
    if (Builder->Count >= Builder->Capacity) {
        KOVALT_LOG_ERROR(LogCategorySkeleton,
                         "AddBone called after all allotted bones were already used");
        return;
    }
    builder_bone& Bone = Builder->Bones[Builder->Count++];
    // Resets the parent, so SetBoneParent for this bone must come after its AddBone.
    Bone.ParentIndex = -1;
    Bone.Local = MakeTransform(LocalPosition, LocalOrientation, LocalScaleShear);
    Bone.World = MakeTransform(WorldPosition, WorldOrientation, WorldScaleShear);
}

void SetBoneParent(kovalt_skeleton_builder* Builder, int32_t BoneIndex, int32_t ParentIndex) {
    // Checking against Capacity rather than Count lets a bone name a parent that is added later.
    if (BoneIndex < 0 || BoneIndex >= Builder->Capacity) {
        KOVALT_LOG_ERROR(LogCategorySkeleton,
                         "SetBoneParent bone index (%d) is out of specified bone domain (%d)",
                         BoneIndex, Builder->Capacity);
        return;
    }
    if (ParentIndex >= Builder->Capacity) {
        KOVALT_LOG_ERROR(LogCategorySkeleton,
                         "SetBoneParent parent index (%d) is out of specified bone domain (%d)",
                         ParentIndex, Builder->Capacity);
        return;
    }
    Builder->Bones[BoneIndex].ParentIndex = ParentIndex;
}

// Depends on the current Count, so ask after the last AddBone and before BuildSkeleton frees the
// builder. The size matches the layout there: the skeleton, then its bones.
int64_t SkeletonBuilderResultSize(const kovalt_skeleton_builder* Builder) {
    return int64_t(sizeof(skeleton)) + int64_t(Builder->Count) * int64_t(sizeof(bone));
}

static void WriteBone(kovalt_skeleton_builder* Builder, int32_t Index) {
    int32_t& State = Builder->States[Index];
    // Meeting a bone that is still being written means its parent chain leads back to itself;
    // returning here ends the recursion.
    if (State == BeingWritten) {
        KOVALT_LOG_ERROR(LogCategorySkeleton, "Circular parenting chain located at bone %d", Index);
        return;
    }
    if (State != NotWritten) {
        return;
    }
    State = BeingWritten;
    const builder_bone& Source = Builder->Bones[Index];
    int32_t ParentIndex = -1;
    // A parent outside the added bones (never added, or negative) leaves the bone a root.
    if (Source.ParentIndex >= 0 && Source.ParentIndex < Builder->Count) {
        WriteBone(Builder, Source.ParentIndex);
        ParentIndex = Builder->States[Source.ParentIndex];
    }
    // The slot is taken only after the parent is done, because the recursion advances Written.
    bone& Out = Builder->Output->Bones.Items[Builder->Written];
    Out = {};
    Out.ParentIndex = ParentIndex;
    Out.Transform = Source.Local;
    float World[16];
    TransformToMatrix4(Source.World, World);
    // A world matrix without an inverse, for example one with zero scale, gets the identity;
    // elements 0, 5, 10 and 15 are its diagonal.
    if (!InvertMatrix4(World, Out.InverseWorldTransform)) {
        for (int Element = 0; Element < 16; ++Element) {
            Out.InverseWorldTransform[Element] = Element % 5 == 0 ? 1.0f : 0.0f;
        }
    }
    if (Builder->Remap) {
        // Maps the index from AddBone to the output index, so RemapTable needs Count entries when
        // it is given.
        Builder->Remap[Index] = Builder->Written;
    }
    State = Builder->Written++;
}

skeleton* BuildSkeleton(kovalt_skeleton_builder* Builder, void* Memory, int32_t* RemapTable) {
    if (!Memory) {
        FreeSkeletonBuilder(Builder);
        return nullptr;
    }
    skeleton* Result = static_cast<skeleton*>(Memory);
    Result->Name = nullptr;
    Result->Bones.Count = Builder->Count;
    Result->Bones.Items = reinterpret_cast<bone*>(Result + 1);
    Builder->Output = Result;
    Builder->Remap = RemapTable;
    // Bones marked -1 go first and fill the leading slots. The second pass writes the rest and
    // skips finished bones. With parents 2, 0 and -1 for bones 0, 1 and 2, bone 2 is written
    // first, then 0, then 1, and the remap table becomes 1, 2, 0.
    for (int32_t Index = 0; Index < Builder->Count; ++Index) {
        if (Builder->Bones[Index].ParentIndex == -1) {
            WriteBone(Builder, Index);
        }
    }
    for (int32_t Index = 0; Index < Builder->Count; ++Index) {
        WriteBone(Builder, Index);
    }
    FreeSkeletonBuilder(Builder);
    return Result;
}

void FreeSkeletonBuilder(kovalt_skeleton_builder* Builder) {
    KOVALT_DEALLOCATE(Builder);
}

} // namespace kovalt
