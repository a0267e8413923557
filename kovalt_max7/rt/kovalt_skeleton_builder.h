#pragma once
// The skeleton builder: bones are added in any order with their local and world transforms and
// parent links; the built skeleton has its bones parents-first, each with the inverse of its
// world matrix.

#include <cstdint>

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

struct kovalt_skeleton_builder;

// A builder for at most BoneCapacity bones, or null when out of memory.
kovalt_skeleton_builder* CreateSkeletonBuilder(int32_t BoneCapacity);
// Appends a bone without parent. Beyond the capacity the bone is dropped and reported.
void AddBone(kovalt_skeleton_builder* Builder, const float LocalPosition[3],
             const float LocalOrientation[4], const float LocalScaleShear[9],
             const float WorldPosition[3], const float WorldOrientation[4],
             const float WorldScaleShear[9]);
// Links a bone to its parent; indices outside the capacity are reported and ignored, negative
// parents are taken as they are.
void SetBoneParent(kovalt_skeleton_builder* Builder, int32_t BoneIndex, int32_t ParentIndex);
// Bytes of the skeleton record and its bones as one block (native layout).
int64_t SkeletonBuilderResultSize(const kovalt_skeleton_builder* Builder);
// Writes the skeleton into Memory (SkeletonBuilderResultSize bytes, pointer-aligned) and frees
// the builder, also when Memory is null (then null is returned). RemapTable, when given, has one
// entry per added bone and receives each bone's final index.
skeleton* BuildSkeleton(kovalt_skeleton_builder* Builder, void* Memory, int32_t* RemapTable);
// Frees a builder without building.
void FreeSkeletonBuilder(kovalt_skeleton_builder* Builder);

} // namespace kovalt
