#pragma once
// Animation export: samples every included bone of every model over the animation range,
// takes root motion out where asked, fits the position, orientation and scale/shear curves of
// each bone (or keeps the raw samples), adds text tracks for note tracks and vector tracks for
// animated parameters, and registers one track group per model under an animation record.

#include "kovalt_max7/export/kovalt_scene_parser.h"

namespace kovalt {

// Settings of the skeleton-following tolerance, on the animation and its track groups: when on,
// each bone's position and orientation tolerances follow from one largest error at points a set
// distance from every bone of the skeleton, measured on the curves as stored.
constexpr int32_t SettingSkeletonTolerance = 212;
constexpr int32_t SettingSkeletonLargestError = 213;
constexpr int32_t SettingSkeletonPointDistance = 214;
// Whether the error is held at bones that end a branch without moving of their own.
constexpr int32_t SettingSkeletonBranchEnds = 224;
// A curve setting (animation, track group and bone): besides the smooth curves, try curves of
// straight pieces between chosen samples and keep the smaller within the tolerance.
constexpr int32_t SettingTryLineCurves = 215;

// The sampling grid of an animation: Frames x Oversampling intervals of Spacing seconds.
struct animation_sampling_grid {
    int32_t Oversampling; // 1..8
    int32_t SampleCount;  // Frames x Oversampling + 1
    float Spacing;        // seconds between two samples
    float Duration;       // Spacing x Frames x Oversampling
};

animation_sampling_grid AnimationSamplingGrid(int32_t FrameCount, int32_t Oversampling,
                                              float SecondsPerFrame);

// A tolerance in degrees as the quaternion measure the fitter compares against:
// 1 - cos(degrees / 2).
float QuaternionTolerance(float Degrees);

// Converts one animation of the graph into an animation record in the assembly's root, with
// the track groups of the models whose reference is included.
void ExportAnimationNode(file_assembly& Assembly, tool_animation* Animation);

} // namespace kovalt
