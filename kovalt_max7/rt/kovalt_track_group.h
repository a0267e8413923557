#pragma once
// The track group builder that animation export fills track by track, and the accumulation
// flags of a finished track group.
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

#include <cstdint>

namespace kovalt {

struct track_group_builder;

// AccumulationFlags: low 16 bits flags, high 16 bits an axis mask.
enum track_group_accumulation {
    AccumulationConstantMotion = 1, // constant motion extraction (LoopTranslation, PeriodicLoop)
    AccumulationDefault = 2,        // set by every builder
    AccumulationVariableDelta = 4,  // variable delta accumulation
};

track_group_builder* TrackGroupBuilderCreate(const char* name, bool includeLODErrors);
// Frees a builder that will not be finished.
void TrackGroupBuilderFree(track_group_builder* builder);

void TrackGroupBuilderAddVector(track_group_builder* builder, const char* name,
                                const kovalt_member_definition* format, int dimension, int degree,
                                int knotCount, const float* knots, const float* controls);

void TrackGroupBuilderOpenTransform(track_group_builder* builder, const char* name);
void TrackGroupBuilderSetPosition(track_group_builder* builder, int degree, int knotCount,
                                  const float* knots, const float* controls,
                                  const kovalt_member_definition* format);
void TrackGroupBuilderSetOrientation(track_group_builder* builder, int degree, int knotCount,
                                     const float* knots, const float* controls,
                                     const kovalt_member_definition* format);
void TrackGroupBuilderSetScaleShear(track_group_builder* builder, int degree, int knotCount,
                                    const float* knots, const float* controls,
                                    const kovalt_member_definition* format);
void TrackGroupBuilderCloseTransform(track_group_builder* builder);

void TrackGroupBuilderOpenText(track_group_builder* builder, const char* name);
void TrackGroupBuilderAddText(track_group_builder* builder, float timeStamp, const char* text);
void TrackGroupBuilderCloseText(track_group_builder* builder);

// Bytes of the block TrackGroupBuilderFinish writes.
int64_t TrackGroupBuilderSize(const track_group_builder* builder);
// Writes the track group into `memory` (TrackGroupBuilderSize bytes, pointer-aligned) with its
// tracks in name order, and frees the builder. Null (builder freed) when memory is null.
track_group* TrackGroupBuilderFinish(track_group_builder* builder, void* memory);

int TrackGroupAccumulationFlags(const track_group& group);
int TrackGroupAccumulationAxisMask(const track_group& group);
void SetTrackGroupAccumulation(track_group& group, int flags, int axisMask);

} // namespace kovalt
